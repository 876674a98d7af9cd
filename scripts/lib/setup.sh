# Shared by the scripts: a UTF-8 locale, package installation, build presets, Xvfb and the Wine
# prefix. Sourced, not run.

OV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
OV_JOBS=${OV_JOBS:-$(nproc)}

ov_log() { printf '== %s\n' "$*" >&2; }

# Wine makes Unix file names from Windows ones through the locale's character set, and a shell
# with no locale (a fresh chroot, cron, `env -i`) cannot hold names outside ASCII: the scripts
# keep the caller's locale when it is UTF-8 and use C.UTF-8 (always present on Debian)
# otherwise, so Wine and the programs see the same names on every machine.
ov_utf8_locale() {
  [ "$(locale charmap 2>/dev/null)" = UTF-8 ] && return 0
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}
ov_utf8_locale

ov_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever Debian packages of scripts/lib/packages.txt are missing.
ov_install_packages() {
  local want missing=()
  while IFS= read -r want; do
    want=${want%%#*}
    want=$(echo "$want" | tr -d '[:space:]')
    [ -n "$want" ] || continue
    dpkg-query -W -f='${Status}' "$want" 2>/dev/null | grep -q 'install ok installed' || missing+=("$want")
  done < "$OV_ROOT/scripts/lib/packages.txt"
  if [ ${#missing[@]} -gt 0 ]; then
    ov_log "installing ${missing[*]}"
    ov_sudo apt-get update -qq
    ov_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The tests reach their loopback servers by the name "localhost" too. Debian's installer writes
# it into /etc/hosts; a bare root (debootstrap) has no /etc/hosts and leaves the name to DNS,
# which may not know it. Said before anything is built rather than as failures at the end.
ov_check_localhost() {
  local address
  address=$(getent ahostsv4 localhost 2>/dev/null | awk 'NR == 1 { print $1 }')
  case $address in
    127.*) return 0 ;;
  esac
  ov_log "\"localhost\" does not resolve to a loopback address here (${address:-no answer}), and the"
  ov_log "tests connect to it by name: add the line \"127.0.0.1 localhost\" to /etc/hosts."
  return 1
}

# Says, before a long build, when the disk is too full for it: the four build trees of
# scripts/test take about 6 GB (the sanitizer ones most), and a disk that fills halfway
# through fails in ways that name no cause (CTest cannot write its logs, Wine cannot start).
ov_check_disk_space() {  # ov_check_disk_space GB
  local need_kb=$(($1 * 1024 * 1024)) free_kb
  mkdir -p "$OV_ROOT/build"
  free_kb=$(df -Pk "$OV_ROOT/build" 2>/dev/null | awk 'NR == 2 { print $4 }')
  [ -n "$free_kb" ] && [ "$free_kb" -lt "$need_kb" ] || return 0
  ov_log "only $((free_kb / 1024)) MB free under $OV_ROOT/build; the builds and tests need about $1 GB:"
  ov_log "free some space (old build trees: rm -rf build/<preset>) if anything fails for lack of it"
}

# ov_build PRESET [targets...]
ov_build() {
  local preset=$1; shift
  cmake --preset "$preset" -S "$OV_ROOT" >/dev/null
  cmake --build "$OV_ROOT/build/$preset" -j "$OV_JOBS" "$@"
}

# ov_test_targets BUILD_DIR: the test executables (<lib>_tests) of a configured build tree,
# one a line.
ov_test_targets() {
  ninja -C "$1" -t targets | sed -n 's/^\([A-Za-z0-9_]*_tests\): phony$/\1/p'
}

# ov_folder_targets BUILD_DIR [EXCLUDED...]: the per-folder "all" targets of a configured build
# tree (<folder>/all, one a line) but those of the folders named and their subfolders.
ov_folder_targets() {
  local dir=$1; shift
  ninja -C "$dir" -t targets all | sed -n 's|^\([^:]*\)/all: phony$|\1|p' |
    grep -vE "^($(IFS='|'; echo "$*"))(/|$)" | sed 's|$|/all|'
}

# Starts a private Xvfb and exports DISPLAY; stopped by ov_cleanup.
ov_start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    OV_XVFB_PID=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$OV_XVFB_PID" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
  done
  ov_log "could not start Xvfb"
  return 1
}

# Prepares the Wine prefix inside the build tree and a persistent wineserver, so CTest's
# pipes are not inherited by Wine's background processes (which would stall every test).
ov_start_wine() {
  export WINEPREFIX="$OV_ROOT/build/windows/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    ov_log "creating Wine prefix"
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
    /usr/lib/wine/wine64 winecfg -v win10 </dev/null >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  local warm
  warm=$(find "$OV_ROOT/build/windows" -name '*_tests.exe' | head -n 1)
  [ -n "$warm" ] && /usr/lib/wine/wine64 "$warm" --gtest_list_tests </dev/null >/dev/null 2>&1 || true
}

ov_stop_wine() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
}

ov_cleanup() {
  ov_stop_wine
  [ -n "${OV_XVFB_PID:-}" ] && kill "$OV_XVFB_PID" 2>/dev/null || true
}
