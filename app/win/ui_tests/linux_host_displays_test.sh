#!/usr/bin/env bash
# Starts a Linux orvane-host on an Xvfb of its own whose screen is split into two XRandR
# monitors ("left" 800 x 480, "right" 480 x 360, beside the whole "screen"), then runs the
# Windows viewer's display test (under Wine) against it, and checks that the choice made in
# the viewer's system menu reached the host.
#   linux_host_displays_test.sh APP_TESTS_EXE SOURCE_DIR
# Exit 77 tells CTest the test was skipped (no Linux build, no Xvfb or xrandr).
set -u
source "$(dirname "$0")/linux_host_start.sh"
tests=$1
root=$2
host="$root/build/linux/app/orvane-host"
if [ ! -x "$host" ]; then
  echo "SKIP: $host is not built (scripts/test builds the linux preset first)"
  exit 77
fi
for tool in Xvfb xrandr ss; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
hostpid=""
xvfbpid=""
holderpid=""
cleanup() {
  [ -n "$hostpid" ] && kill "$hostpid" 2>/dev/null && wait "$hostpid" 2>/dev/null
  [ -n "$holderpid" ] && kill "$holderpid" 2>/dev/null
  [ -n "$xvfbpid" ] && kill "$xvfbpid" 2>/dev/null && wait "$xvfbpid" 2>/dev/null
  echo "--- orvane-host output"
  cat "$work/host.log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The host's own screen; -noreset keeps the monitors when a client leaves.
Xvfb -displayfd 3 -screen 0 1280x480x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfbpid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
hostdisplay=":$(head -n 1 "$work/display")"
DISPLAY=$hostdisplay xrandr --setmonitor left 800/200x480/120+0+0 none || exit 1
DISPLAY=$hostdisplay xrandr --setmonitor right 480/120x360/90+800+0 none || exit 1

ov_pick_host_port || exit 1
ov_pick_host_pin

DISPLAY=$hostdisplay env -u ORVANE_SERVER "$host" --port "$port" --pin "$pin" --no-control \
  --key "$work/host-identity.key" >"$work/host.log" 2>&1 &
hostpid=$!
ov_wait_for_host "$hostpid" "$port" || exit 1

OV_LINUX_HOST="127.0.0.1:$port" OV_LINUX_HOST_PIN="$pin" \
  "$root/cmake/wine-run.sh" "$tests" --gtest_filter='LinuxHostDisplays.*' >"$work/tests.log" 2>&1
status=$?
cat "$work/tests.log"
[ $status -eq 0 ] || exit $status
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  exit 77
fi
if ! grep -q 'display 2 of 3 displays chosen: right 480x360' "$work/host.log"; then
  echo "the host never heard of the choice"
  exit 1
fi
exit 0
