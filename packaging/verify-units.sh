#!/usr/bin/env bash
# Checks the servers' systemd units with systemd-analyze verify, which must accept them without
# a single remark (unknown keys and bad values are only warnings to it).
#   verify-units.sh UNIT_DIR SIGNAL_PROGRAM RENDEZVOUS_PROGRAM
# The units name their installed programs; a copy names the given ones instead, so a build
# tree or an unpacked package is checked without installing it. Exits 77 without
# systemd-analyze.
set -uo pipefail
units=$1
signal=$(realpath -m "$2")
rendezvous=$(realpath -m "$3")
command -v systemd-analyze >/dev/null || { echo "skipped: systemd-analyze is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for server in signal rendezvous; do
  unit=orvane-$server.service
  program=$signal
  [ $server = rendezvous ] && program=$rendezvous
  [ -f "$units/$unit" ] || { echo "FAILED: no $units/$unit"; exit 1; }
  [ -x "$program" ] || { echo "FAILED: $program is not a program"; exit 1; }
  sed -E "s|^ExecStart=[^ ]*/orvane-$server |ExecStart=$program |" "$units/$unit" >"$work/$unit"
  grep -q "^ExecStart=$program " "$work/$unit" || { echo "FAILED: $unit has no ExecStart"; exit 1; }
  out=$(systemd-analyze verify --man=no "$work/$unit" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "FAILED: systemd-analyze verify $unit (exit $rc):"
    echo "$out"
    status=1
  else
    echo "$unit: accepted"
  fi
done
exit $status
