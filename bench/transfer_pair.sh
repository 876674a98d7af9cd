#!/usr/bin/env bash
# A 64 MB file through a real host and client session on loopback UDP (transfer_session_bench)
# beside the same file between two engines in memory (transfer_bench), the two programs run
# in turns in one invocation so that both see the same machine. Prints every round and the
# medians with the session's share of the in-memory rate, each direction.
#   bench/transfer_pair.sh [ROUNDS] [CPUS]     default 5 rounds on CPUs 5,6 (taskset -c)
# Each round runs each program with --benchmark_repetitions=1; the engines' benchmark is the
# first CPU only (one thread), the sessions' loops get both. Builds them in build/linux if needed.
set -uo pipefail
source "$(dirname "$0")/../scripts/lib/setup.sh"

rounds=${1:-5}
cpus=${2:-5,6}
first_cpu=${cpus%%,*}
bin="$OV_ROOT/build/linux/bench"

ov_build linux --target transfer_bench transfer_session_bench >/dev/null ||
  { ov_log "build failed"; exit 1; }

# The MB counter (decimal MB/s of real time) of each benchmark line whose name matches $1;
# Google Benchmark writes one of 1000 and more as "1.07k/s".
rate() {
  grep -E "^\"?$1" | sed -E 's/.*[ ,]MB=([0-9.]+k?)\/s.*/\1/; s/.*,"?([0-9.]+)"?$/\1/' |
    awk '{ v = $1; if (v ~ /k$/) { sub(/k$/, "", v); v *= 1000 } print v }'
}

engine=() toHost=() toClient=()
for ((r = 1; r <= rounds; r++)); do
  e=$(taskset -c "$first_cpu" "$bin/transfer_bench" --benchmark_filter=BM_FileTransfer64MB \
    --benchmark_repetitions=1 2>/dev/null | rate BM_FileTransfer64MB)
  s=$(taskset -c "$cpus" "$bin/transfer_session_bench" --benchmark_repetitions=1 2>/dev/null)
  h=$(rate BM_SessionFile64MBClientToHost <<<"$s")
  c=$(rate BM_SessionFile64MBHostToClient <<<"$s")
  engine+=("$e") toHost+=("$h") toClient+=("$c")
  awk -v r="$r" -v e="$e" -v h="$h" -v c="$c" 'BEGIN {
    printf "round %d: engines %.0f MB/s, sessions client->host %.0f MB/s (%.2fx), host->client %.0f MB/s (%.2fx)\n",
      r, e, h, h / e, c, c / e }'
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
me=$(median "${engine[@]}") mh=$(median "${toHost[@]}") mc=$(median "${toClient[@]}")
awk -v e="$me" -v h="$mh" -v c="$mc" -v n="$rounds" 'BEGIN {
  printf "median of %d: engines %.0f MB/s; sessions client->host %.0f MB/s (%.2fx), host->client %.0f MB/s (%.2fx)\n",
    n, e, h, h / e, c, c / e }'
