#!/bin/bash
# Runs a command with a private PulseAudio daemon whose null sink is the default output, so
# Wine's PulseAudio driver gives WASAPI programs a sound device: run_with_pulseaudio.sh CMD...
# The same set-up as the Linux tests' PulseTestServer: the daemon as this user's own, in a
# fresh folder, a client holding the monitor at a 10 ms period and the sink restarted once so
# it runs at that period (a fresh null sink renders in blocks of up to 2 s). Exits 77 with a
# message when pulseaudio is not installed.
set -u
if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
  echo "run_with_pulseaudio.sh: pulseaudio or pactl is not installed: skipped" >&2
  exit 77
fi
dir=$(mktemp -d /tmp/ov-wpulse-XXXXXX)
mkdir -p "$dir/run" "$dir/home"
chmod 700 "$dir/run"
sink=orvane_test
daemon=
keeper=
cleanup() {
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null && wait "$keeper" 2>/dev/null
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home" \
  pulseaudio --daemonize=no --exit-idle-time=10 -n --use-pid-file=no --realtime=no \
  --high-priority=no --log-target=stderr \
  "--load=module-null-sink sink_name=$sink rate=${OV_TEST_SINK_RATE:-48000}" \
  "--load=module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
  </dev/null >"$dir/daemon.log" 2>&1 &
daemon=$!
export PULSE_SERVER="unix:$dir/native"
for _ in $(seq 200); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
  echo "run_with_pulseaudio.sh: pulseaudio did not start:" >&2
  cat "$dir/daemon.log" >&2
  exit 1
fi
export OV_TEST_INPUT_HEARS_OUTPUT=1  # the default source is the null sink's monitor
# Bounded, like the daemon (10 s after its last client), should this script be killed.
timeout 300 parec --latency-msec=10 -d "$sink.monitor" >/dev/null 2>&1 &
keeper=$!
sleep 0.2
pactl suspend-sink "$sink" 1 && pactl suspend-sink "$sink" 0
"$@"
