#!/usr/bin/env bash
# Glass-to-glass figures of the synthetic 1080p60 session on loopback: orvane-host --synthetic
# and orvane-view --headless by LAN address, once per simulated loss rate. For each it prints
# end-to-end, encode and network p50/p95 from the viewer's summary, the host's CPU time per
# frame (user + system, over the viewer's run, per frame of the 60 fps pace), the delivered
# frame rate (median of the statistics lines after the first) and the repair counters.
#   bench/glass_to_glass.sh [SECONDS] [LOSS%...]     defaults: 20 s; 0 5 20
# Builds the two programs in build/linux if needed. Pin with taskset for steadier figures.
set -uo pipefail
source "$(dirname "$0")/../scripts/lib/setup.sh"

seconds=${1:-20}
shift || true
losses=("$@")
[ ${#losses[@]} -gt 0 ] || losses=(0 5 20)

bin="$OV_ROOT/build/linux/app"
work=$(mktemp -d)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ov_build linux --target orvane-host orvane-view >/dev/null || { ov_log "build failed"; exit 1; }

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# series LABEL FILE: "p50 p95" of one summary line
series() { awk -v l="$1" '$1 == l { print $5, $7 }' "$2"; }

printf '%-6s | %-15s | %-15s | %-15s | %-12s | %-9s | %s\n' \
  "loss" "e2e p50/p95 ms" "enc p50/p95 ms" "net p50/p95 ms" "host CPU/fr" "fps" "fec/nack/skip"
printf '%s\n' "-------+-----------------+-----------------+-----------------+--------------+-----------+--------------"

for loss in "${losses[@]}"; do
  port=$((20000 + RANDOM % 40000))
  DISPLAY= "$bin/orvane-host" --synthetic --port "$port" --pin 424242 --key "$work/host.key" \
    >"$work/host.log" 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 100); do grep -q '^Host ID' "$work/host.log" 2>/dev/null && break; sleep 0.05; done

  start=$(cpu_ticks "$host_pid")
  t0=$(date +%s.%N)
  DISPLAY= ORVANE_SERVER= "$bin/orvane-view" "127.0.0.1:$port" --pin 424242 --headless \
    --seconds "$seconds" --loss "$loss" >"$work/view.log" 2>&1
  view_status=$?
  end=$(cpu_ticks "$host_pid")
  t1=$(date +%s.%N)
  kill "$host_pid"; wait "$host_pid" 2>/dev/null; host_pid=""
  if [ "$view_status" -ne 0 ]; then
    ov_log "viewer failed at $loss % loss:"; cat "$work/view.log" >&2; continue
  fi

  read -r e50 e95 <<<"$(series end-to-end "$work/view.log")"
  read -r c50 c95 <<<"$(series encode "$work/view.log")"
  read -r n50 n95 <<<"$(series network "$work/view.log")"
  fps=$(awk '$2 == "fps" { print $1 }' "$work/view.log" | tail -n +2 | sort -n |
        awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)]; else print 0 }')
  cpu_ms=$(awk -v s="$start" -v e="$end" -v t="$ticks" -v a="$t0" -v b="$t1" \
    'BEGIN { printf "%.2f ms", (e - s) * 1000 / t / ((b - a) * 60) }')
  repairs=$(awk '/^FEC repairs/ { print $3 "/" $6 "/" $9 }' "$work/view.log")
  printf '%-6s | %6s / %-6s | %6s / %-6s | %6s / %-6s | %-12s | %-9s | %s\n' \
    "$loss %" "$e50" "$e95" "$c50" "$c95" "$n50" "$n95" "$cpu_ms" "$fps" "$repairs"
done
