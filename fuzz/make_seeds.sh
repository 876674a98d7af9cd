#!/usr/bin/env bash
# Writes the seed corpora of the wire fuzzers: a few valid datagrams of each kind, as binary
# files. Run by hand when the layouts change; the outputs are committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

seed() {  # seed CORPUS NAME HEX...
  local dir="$here/corpus/$1" name=$2 hex
  shift 2
  hex=$(printf '%s' "$*" | tr -d ' ')
  mkdir -p "$dir"
  printf %b "$(printf %s "$hex" | sed "s/../\\\\x&/g")" >"$dir/$name"
}
rep() { printf "%0.s$1" $(seq "$2"); }  # rep HEX COUNT

# Session packets.
seed packet video_fragment 4F560102 00000007 000B 000A 01 01 08 0000000000000011 \
  0000000000000022 0000000000000033 "$(rep AB 48)"
seed packet input_button 4F560103 02 01 01 3E800000 3F800000
seed packet input_key 4F560103 04 0041 01 0000000000000005
seed packet input_text 4F560103 05 0005 68656C6C6F
seed packet auth 4F560107 06 313233343536 01
seed packet pong 4F560106 0000000000000001 0000000000000002
seed packet nack 4F560109 00000009 0003 0001 0004 0009
seed packet bye 4F56010A 02
seed packet transfer_offer 4F56010B 0000000C 02 0000000000000400 05 612E747874
seed packet display_list 4F56010F 00000001 02 00000010 0780 0438 01 41 00000011 0500 02D0 00
seed packet wake_info 4F560112 001122334455 02 C0A80101 0A000001
seed packet device_proof 4F560115 "$(rep 11 32)" "$(rep 22 64)" 01 03 706331
seed packet window_list 4F560118 02 00000042 01 54 02 6170 00000043 00 00

# Envelope datagrams.
seed wire_message register 4F560110 41424344454647484A4B "$(rep 11 32)" 0000018D2A3B4C5D \
  "$(rep 22 64)" 02 C0A801142328 CB007105527C
seed wire_message public_endpoint 4F560111 CB007105527C
seed wire_message connect 4F560112 41424320202020202020 00000000000000FF 01 C0A801142328
seed wire_message introduce 4F560113 7FFFFFFFFFFFFFFF 00 CB007105527C 01 C0A801142328
seed wire_message server_error 4F560114 01
seed wire_message relay_probe 4F560115 0000000000000002 4F560116 0000000000000002 00 \
  00000000000F4240
seed wire_message probe 4F560116 0000000000000003 01 00000000000F4240
seed wire_message handshake_hello 4F560120 "$(rep 33 32)"
seed wire_message handshake_reply 4F560121 "$(rep 33 32)" "$(rep 44 32)" "$(rep 55 64)"
seed wire_message sealed 4F560122 0000000000000009 "$(rep A5 40)"
