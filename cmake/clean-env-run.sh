#!/usr/bin/env bash
# Runs a command the way a new user's first shell would: an empty environment but for PATH,
# HOME and the Wine prefix, plus whatever the scripts set themselves (scripts/lib/setup.sh).
# Tests run through this fail when they lean on something a developer's shell happens to set,
# such as a UTF-8 locale.
#   clean-env-run.sh COMMAND [ARG...]
root=$(cd "$(dirname "$0")/.." && pwd)
keep=(PATH=/usr/local/bin:/usr/bin:/bin "HOME=${HOME:-/}")
[ -n "${WINEPREFIX:-}" ] && keep+=("WINEPREFIX=$WINEPREFIX")
exec env -i "${keep[@]}" bash -c 'source "$1/scripts/lib/setup.sh" && shift && exec "$@"' \
  clean-env-run "$root" "$@"
