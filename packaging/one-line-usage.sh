#!/usr/bin/env bash
# Runs PROGRAM ARG... and prints its output with the continuation lines of its "Usage:" line
# joined to it, the form help2man reads as the synopsis of a manual page.
#   one-line-usage.sh PROGRAM [ARG...]
"$@" | awk '
  /^Usage: / { usage = $0; next }
  usage != "" && /^ +[^ ]/ { sub(/^ +/, " "); usage = usage $0; next }
  usage != "" { print usage; usage = "" }
  { print }
  END { if (usage != "") print usage }'
exit "${PIPESTATUS[0]}"
