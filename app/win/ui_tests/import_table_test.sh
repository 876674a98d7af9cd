#!/usr/bin/env bash
# OrvaneRemote.exe runs on its own: every DLL in its import table is part of Windows (no
# compiler runtime, no C++ library, no thread library beside it).
#   import_table_test.sh OrvaneRemote.exe
set -u
exe=$1
system_dlls="advapi32.dll avrt.dll bcrypt.dll comctl32.dll d3d11.dll dxgi.dll gdi32.dll iphlpapi.dll
  kernel32.dll mf.dll mfplat.dll mfreadwrite.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll
  shlwapi.dll user32.dll winhttp.dll ws2_32.dll version.dll"
system_dlls=" $(echo $system_dlls) "
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || { echo "no import table read from $exe"; exit 1; }
status=0
for dll in $dlls; do
  if [[ "$system_dlls" == *" $dll "* ]]; then
    echo "system: $dll"
  else
    echo "NOT A SYSTEM DLL: $dll"
    status=1
  fi
done
# Media Foundation is loaded at run time: Windows N editions lack it, and a program that
# imported it would not start there at all.
for dll in mfplat.dll mf.dll mfreadwrite.dll; do
  if [[ " $(echo $dlls) " == *" $dll "* ]]; then
    echo "IMPORTED AT LOAD TIME, MISSING ON WINDOWS N: $dll"
    status=1
  fi
done
exit $status
