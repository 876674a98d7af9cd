#!/bin/sh
# Runs one Windows executable under Wine for CTest. scripts/test prepares the prefix, the
# display and a persistent wineserver; this only fills in defaults for a manual run.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run.sh: WINEPREFIX is not set (run the tests through scripts/test)" >&2
  exit 2
fi
export WINEPREFIX
exec /usr/lib/wine/wine64 "$@"
