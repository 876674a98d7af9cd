#!/usr/bin/env bash
# Starts a Linux orvane-host --synthetic on loopback, with a receive folder for files, and runs
# a test of the user-interface tests (a Windows program, under Wine) against it.
#   linux_host_viewer_test.sh UI_TESTS_EXE SOURCE_DIR [GTEST_FILTER]
# Exit 77 tells CTest the test was skipped (no Linux build, no decoder under Wine).
set -u
probe=$1
root=$2
filter=${3:-LinuxHostUiTest.*}
host="$root/build/linux/app/orvane-host"
if [ ! -x "$host" ]; then
  echo "SKIP: $host is not built (scripts/test builds the linux preset first)"
  exit 77
fi

# A free UDP port: orvane-host would quietly take another one if this one were in use.
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 30000))
  if ! ss -Huln "sport = :$candidate" | grep -q .; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || { echo "no free UDP port"; exit 1; }
pin=$(printf '%06d' $(((RANDOM << 15 | RANDOM) % 1000000)))

work=$(mktemp -d)
mkdir "$work/received"
env -u ORVANE_SERVER "$host" --synthetic --port "$port" --pin "$pin" --key "$work/host-identity.key" \
  --receive-dir "$work/received" >"$work/host.log" 2>&1 &
hostpid=$!
cleanup() {
  kill "$hostpid" 2>/dev/null
  wait "$hostpid" 2>/dev/null
  echo "--- orvane-host output"
  cat "$work/host.log"
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 100); do
  ss -Huln "sport = :$port" | grep -q . && break
  kill -0 "$hostpid" 2>/dev/null || { echo "orvane-host ended early"; exit 1; }
  sleep 0.1
done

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
