# Sourced by the scripts that run a Windows test against a Linux orvane-host on loopback: a
# free port and a PIN for the host, and the wait until it listens.

# Sets port to a free UDP port: orvane-host would quietly take another one if this one were
# in use. Returns 1 when none of 50 tries was free.
ov_pick_host_port() {
  port=""
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 30000))
    if ! ss -Huln "sport = :$candidate" | grep -q .; then
      port=$candidate
      return 0
    fi
  done
  echo "no free UDP port"
  return 1
}

# Sets pin to six random digits.
ov_pick_host_pin() {
  pin=$(printf '%06d' $(((RANDOM << 15 | RANDOM) % 1000000)))
}

# Waits up to 10 s until the host (process PID) listens on PORT; returns 1 when it ended.
ov_wait_for_host() {
  local pid=$1 listen=$2
  for _ in $(seq 100); do
    ss -Huln "sport = :$listen" | grep -q . && return 0
    kill -0 "$pid" 2>/dev/null || { echo "orvane-host ended early"; return 1; }
    sleep 0.1
  done
  return 0
}
