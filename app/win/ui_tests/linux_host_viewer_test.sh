#!/usr/bin/env bash
# Starts a Linux orvane-host on loopback, with a receive folder for files, and runs a test of
# the user-interface tests (a Windows program, under Wine) against it.
#   linux_host_viewer_test.sh UI_TESTS_EXE SOURCE_DIR [GTEST_FILTER]
# The host gets an X display of its own (a private Xvfb), so its clipboard is not the one Wine
# shares with the viewer's display; xclip copies OV_LINUX_HOST_CLIPBOARD there every half
# second (the host sends each new copy; the same text again is not sent twice).
# Exit 77 tells CTest the test was skipped (no Linux build, no decoder under Wine).
set -u
source "$(dirname "$0")/linux_host_start.sh"
probe=$1
root=$2
filter=${3:-LinuxHostUiTest.*}
host="$root/build/linux/app/orvane-host"
if [ ! -x "$host" ]; then
  echo "SKIP: $host is not built (scripts/test builds the linux preset first)"
  exit 77
fi

ov_pick_host_port || exit 1
ov_pick_host_pin

work=$(mktemp -d)
hostdisplay=""
xvfbpid=""
clippid=""
if command -v Xvfb >/dev/null && command -v xclip >/dev/null; then
  # Xvfb writes its display number once it accepts connections.
  Xvfb -displayfd 5 -screen 0 640x480x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
  xvfbpid=$!
  for _ in $(seq 100); do
    [ "$(wc -l <"$work/display")" -ge 1 ] && break
    sleep 0.1
  done
  number=$(tr -dc 0-9 <"$work/display")
  [ -n "$number" ] && hostdisplay=":$number"
fi
export OV_LINUX_HOST_CLIPBOARD="from the Linux host: café
second line"
if [ -n "$hostdisplay" ]; then
  (
    while :; do
      printf '%s' "$OV_LINUX_HOST_CLIPBOARD" | DISPLAY=$hostdisplay xclip -selection clipboard -i \
        >/dev/null 2>&1
      sleep 0.5
    done
  ) &
  clippid=$!
else
  unset OV_LINUX_HOST_CLIPBOARD  # no display of its own: the clipboard test skips
fi
# A test that does not look at the picture streams the host's small private display: the
# 1080p60 pattern, decoded and painted under Wine, takes most of a two-core machine, and the
# round trips of a file transfer grow with that load.
picture=--synthetic
case $filter in
  LinuxHostUiTest.*) ;;
  *) [ -n "$hostdisplay" ] && picture="" ;;
esac
mkdir "$work/received"
DISPLAY=${hostdisplay:-${DISPLAY:-}} env -u ORVANE_SERVER "$host" $picture --port "$port" \
  --pin "$pin" --key "$work/host-identity.key" --receive-dir "$work/received" \
  >"$work/host.log" 2>&1 &
hostpid=$!
cleanup() {
  kill "$hostpid" 2>/dev/null
  wait "$hostpid" 2>/dev/null
  [ -n "$clippid" ] && kill "$clippid" 2>/dev/null && wait "$clippid" 2>/dev/null
  [ -n "$xvfbpid" ] && kill "$xvfbpid" 2>/dev/null && wait "$xvfbpid" 2>/dev/null
  echo "--- orvane-host output"
  cat "$work/host.log"
  rm -rf "$work"
}
trap cleanup EXIT

ov_wait_for_host "$hostpid" "$port" || exit 1

# Wine shows the Linux root as drive Z:.
OV_LINUX_HOST="127.0.0.1:$port" OV_LINUX_HOST_PIN="$pin" \
  OV_LINUX_HOST_RECEIVED="Z:$(printf '%s' "$work/received" | tr / '\\')" \
  "$root/cmake/wine-run.sh" "$probe" --gtest_filter="$filter" >"$work/probe.log" 2>&1
status=$?
cat "$work/probe.log"
if [ $status -eq 0 ] && grep -q '^\[  SKIPPED \]' "$work/probe.log"; then
  exit 77
fi
exit $status
