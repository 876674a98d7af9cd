#!/usr/bin/env bash
# The synthetic 1080p60 session through a bottleneck link on loopback: orvane-host --synthetic,
# orvane-fault-proxy with a link rate, a 100 ms drop-tail queue and 10 ms one way, and a headless
# orvane-view, one row per link: 2, 5, 10, 20 and 50 Mbit/s, the step 20 -> 4 -> 20 Mbit/s,
# and 2 % random loss (each way) on a 50 Mbit/s link. Prints one table and the goals.
#   bench/constrained_link.sh [SECONDS]     default 15 s a row, the step row twice as long
# Columns: delivered fps after the first 3 s (mean of the statistics lines), end-to-end p50 /
# p95 from the viewer's summary, mean target rate (from the host, on the statistics lines
# after 3 s) over the link rate, the bit rate the viewer received (video, parity, headers:
# the summary's "delivered") over the mean link rate, keyframe requests, give-ups, and for
# the step the seconds
# from each change until a statistics line shows >= 50 fps again (0: it never fell below).
# Builds the programs in build/linux if needed.
set -uo pipefail
source "$(dirname "$0")/../scripts/lib/setup.sh"

seconds=${1:-15}
one_way_ms=10
bin="$OV_ROOT/build/linux"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

ov_build linux --target orvane-host orvane-view orvane-fault-proxy >/dev/null ||
  { ov_log "build failed"; exit 1; }

# run NAME SECONDS PROXY-ARGS...: one session; leaves $work/NAME.view (timestamped lines) and
# $work/NAME.start (when the proxy's link schedule began).
run() {
  local name=$1 secs=$2
  shift 2
  local port=$((20000 + RANDOM % 40000))
  DISPLAY= "$bin/app/orvane-host" --synthetic --port "$port" --pin 424242 \
    --key "$work/host.key" >"$work/$name.host" 2>"$work/$name.hostlog" &
  local host=$!
  pids+=("$host")
  for _ in $(seq 100); do grep -q '^Host ID' "$work/$name.host" 2>/dev/null && break; sleep 0.05; done
  "$bin/tests/support/orvane-fault-proxy" --upstream "127.0.0.1:$port" --listen $((port + 1)) \
    --queue-ms 100 --delay "$one_way_ms" "$@" >"$work/$name.proxy" 2>&1 &
  local proxy=$!
  pids+=("$proxy")
  date +%s.%N >"$work/$name.start"
  DISPLAY= ORVANE_SERVER= timeout $((secs + 20)) "$bin/app/orvane-view" "127.0.0.1:$((port + 1))" \
    --pin 424242 --headless --seconds "$secs" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$work/$name.view"
  kill "$proxy" "$host" 2>/dev/null
  wait "$proxy" "$host" 2>/dev/null
  pids=()
}

# row NAME LABEL LINK-SCHEDULE ("MBIT" or "S:MBIT,S:MBIT,...") [CHANGES...]
row() {
  local name=$1 label=$2 links=$3
  shift 3
  awk -v start="$(cat "$work/$name.start")" -v links="$links" -v label="$label" \
      -v changes="$*" '
    function linkAt(t,   i, r) {  # the link rate (Mbit/s) at t seconds after the start
      r = rate[1]
      for (i = 1; i <= nsteps; ++i) if (t >= at[i]) r = rate[i]
      return r
    }
    BEGIN {
      nsteps = split(links, steps, ",")
      for (i = 1; i <= nsteps; ++i) {
        if (split(steps[i], p, ":") == 2) { at[i] = p[1]; rate[i] = p[2] } else { at[i] = 0; rate[i] = p[1] }
      }
      nchanges = split(changes, change, " ")
    }
    $3 == "fps" {
      t = $1 - start
      ++lines
      time[lines] = t; fps[lines] = $2
      for (i = 3; i <= NF; ++i) if ($i == "rate") { split($(i + 1), tr, "/"); target[lines] = tr[1] }
    }
    $2 == "end-to-end" { p50 = $6; p95 = $8 }
    $2 == "FEC" { gaveUp = $15; keyframes = $19 }
    $2 == "delivered" { delivered = $3 }
    END {
      first = lines ? time[1] : 0
      n = 0; sum = 0; share = 0; ns = 0; meanLink = 0
      for (i = 1; i <= lines; ++i) meanLink += linkAt(time[i]) / lines
      for (i = 1; i <= lines; ++i) if (time[i] - first >= 3) {
        sum += fps[i]; ++n
        if (target[i] != "") { share += target[i] / linkAt(time[i]); ++ns }
      }
      recovery = ""
      for (c = 1; c <= nchanges; ++c) {
        low = 0; back = -1
        for (i = 1; i <= lines; ++i) {
          if (time[i] - 1 < change[c]) continue       # the line covers the second before it
          if (c < nchanges && time[i] - 1 >= change[c + 1]) break
          if (fps[i] < 50) low = 1
          else if (back < 0) { back = low ? time[i] - change[c] : 0; if (!low) break }
          if (low && fps[i] >= 50) { back = time[i] - change[c]; break }
        }
        recovery = recovery (c > 1 ? " / " : "") (back < 0 ? "never" : sprintf("%.1f", back))
      }
      printf "%-22s | %5.1f | %6.1f / %-6.1f | %6.2f | %6.2f | %5d | %5d | %s\n", label,
        n ? sum / n : 0, p50, p95, ns ? share / ns : 0, meanLink ? delivered / meanLink : 0,
        keyframes, gaveUp, recovery == "" ? "-" : recovery
      # What the goals below read.
      printf "%s\t%.2f\t%.2f\t%.2f\t%d\t%d\t%s\n", label, n ? sum / n : 0, p95, ns ? share / ns : 0, keyframes, gaveUp, recovery > "/dev/stderr"
    }' "$work/$name.view"
}

printf '%-22s | %5s | %-15s | %6s | %6s | %5s | %5s | %s\n' "link" "fps" "e2e p50 / p95 ms" \
  "tgt/ln" "wire/ln" "key" "gave" "s to >= 50 fps after each change"
printf '%s\n' "-----------------------+-------+-----------------+--------+--------+-------+-------+------------------"
: >"$work/goals"
for mbit in 2 5 10 20 50; do
  run "link$mbit" "$seconds" --rate-mbit "$mbit"
  row "link$mbit" "$mbit Mbit/s" "$mbit" 2>>"$work/goals"
done
step=$((seconds * 2))
third=$((step / 3))
run step "$step" --rate-schedule "0:20,$third:4,$((2 * third)):20"
row step "20 -> 4 -> 20 Mbit/s" "0:20,$third:4,$((2 * third)):20" "$third" "$((2 * third))" 2>>"$work/goals"
run loss "$seconds" --rate-mbit 50 --loss 2
row loss "50 Mbit/s, 2 % loss" 50 2>>"$work/goals"

echo
echo "Goals (ceiling 15 Mbit/s, one way $one_way_ms ms):"
awk -F '\t' -v limit=$((2 * one_way_ms + 60)) '
  { label = $1; fps = $2; p95 = $3; share = $4; key = $5; rec = $7 }
  label ~ /->/ {
    n = split(rec, r, " / "); fast = 1
    for (i = 1; i <= n; ++i) if (r[i] == "never" || r[i] + 0 > 3) fast = 0
    ok = fast && key <= 2 && p95 <= limit
    printf "  %-22s %s  (>= 50 fps within 3 s of each change: %s s; keyframe requests %d for 2 changes; p95 %.1f <= %d ms)\n", label, ok ? "met   " : "MISSED", rec, key, p95, limit
    next
  }
  label ~ /loss/ {
    ok = share * 50 >= 0.8 * 15
    printf "  %-22s %s  (target %.1f Mbit/s >= 80 %% of the 15 Mbit/s ceiling)\n", label, ok ? "met   " : "MISSED", share * 50
    next
  }
  {
    rate = label + 0
    ok = fps >= 55 && p95 <= limit
    use = rate < 15
    if (use) ok = ok && share >= 0.6 && share <= 0.95
    printf "  %-22s %s  (fps %.1f >= 55; p95 %.1f <= %d ms%s)\n", label, ok ? "met   " : "MISSED", fps, p95, limit, use ? sprintf("; target %.0f %% of the link, 60-95 %%", share * 100) : "; the ceiling binds"
  }
' "$work/goals"
