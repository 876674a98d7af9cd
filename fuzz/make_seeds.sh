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
seed packet auth_with_reports 4F560107 06 313233343536 01 52
seed packet receiver_report 4F560140 00000001 00000005 0000000000001000 0000000000000004 \
  0000000000000000 0000000000000000 0003 0000 00000000 0001 000003E8 0004 000007D0
seed packet audio_request 4F560130 03
seed packet audio_format_aac 4F560131 01 02 0000BB80 02 0400 0001F400 02 1190
seed packet audio_data 4F560132 07 00000009 0000000000000042 "$(rep FC 60)"
seed packet rate_status 4F560141 0000000000E4E1C0 0000000001312D00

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

# STUN: responses (RFC 5769 2.2's sample, MAPPED then XOR-MAPPED, IPv6 only, an overrunning
# attribute) and a Binding Request, which the responder answers.
seed stun rfc5769_ipv4_response 0101003C 2112A442 B7E7A701BC34D686FA87DFAE \
  8022000B 74657374 20766563 746F7220 00200008 0001A147 E112A643 \
  00080014 2B91F599 FD9E90C3 8C7489F9 2AF9BA53 F06BE7D7 80280004 C07D4C96
seed stun mapped_then_xor 01010018 2112A442 0102030405060708090A0B0C \
  00010008 00019C40 C6336407 00200008 0001BD53 E721C04B
seed stun ipv6_only 01010018 2112A442 0102030405060708090A0B0C \
  00200014 0002A147 "$(rep 00 16)"
seed stun overrun 0101000C 2112A442 0102030405060708090A0B0C 00200028 0001A147 E112A643
seed stun binding_request 00010000 2112A442 0102030405060708090A0B0C

# The rendezvous server: records of a control byte (sender, time step, fresh Register,
# sweep), a 16-bit length and a datagram; the host ZT0JR4QKND is registered at the start.
rec() {  # rec CONTROL HEX...: one record
  local control=$1 hex
  shift
  hex=$(printf '%s' "$*" | tr -d ' ')
  printf '%s%04X%s' "$control" $((${#hex} / 2)) "$hex"
}
host_id=5A54304A5234514B4E44  # ZT0JR4QKND, the identity of seed bytes 07
connect() { printf '4F560112%s%s01C0A801142328' "$host_id" "$1"; }  # connect TOKEN
relay() { printf '4F560115%s%s' "$1" "$2"; }                       # relay TOKEN HEX
probe=4F560116000000000000004200000000000F4240
seed rendezvous_server introduce_and_relay \
  "$(rec 01 "$(connect 0000000000000042)")" "$(rec 01 "$(relay 0000000000000042 $probe)")" \
  "$(rec 00 "$(relay 0000000000000042 $probe)")" "$(rec 03 "$(relay 0000000000000042 $probe)")" \
  "$(rec 03 "$(connect 0000000000000042)")"
seed rendezvous_server expiry_and_return \
  "$(rec 01 "$(connect 0000000000000001)")" "$(rec 19 "$(connect 0000000000000002)")" \
  "$(rec 60 "")" "$(rec 1D "$(relay 0000000000000001 $probe)")" \
  "$(rec 41 "$(connect 0000000000000003)")"
seed rendezvous_server host_moves \
  "$(rec 21 "")" "$(rec 02 "$(connect 0000000000000007)")" \
  "$(rec 00 "$(relay 0000000000000007 $probe)")" "$(rec 21 "$(relay 0000000000000007 $probe)")"
seed rendezvous_server many_tokens \
  $(for t in 1 2 3 4 5 6 7 8 9; do rec 01 "$(connect 000000000000000$t)"; rec 02 "$(connect 000000000000001$t)"; done)
seed rendezvous_server junk \
  "$(rec 01 4F5601)" "$(rec 01 4F560110 "$host_id" "$(rep 11 32)")" "$(rec 03 "$(rep FF 40)")" \
  "$(rec 01 4F560115 00000000)" "$(rec 02 "$(connect 0000000000000000)" "$(rep 00 300)")"

# The host router: byte 0 picks the source (0 the rendezvous server, 1 the handshaken peer,
# 2 the same peer with the rest sealed as its session packet, 3 and 4 strangers).
hello="4F560120$(rep 09 32)"
seed host_router stranger_hello 03 "$hello"
seed host_router peer_probe 01 4F560116 0000000000000042 00 00000000000F4240
seed host_router server_public_endpoint 00 4F560111 7F0000011F90
seed host_router server_introduce 00 4F560113 0000000000000042 00 7F0000029C40 00
seed host_router server_relayed_hello 00 4F560115 0000000000000042 "$hello"
seed host_router server_error 00 4F560114 07
# An Introduce listing 255 endpoints, and a hello with a new key from the peer after the clock
# moved 101 ms (top bit of byte 0; 101 picks the peer).
seed host_router server_introduce_255 00 4F560113 0000000000000043 00 7F0000029C40 FF \
  "$(for i in $(seq 0 254); do printf '7F%06X9C40' $((0x000100 + i)); done)"
seed host_router peer_new_key_later E5 4F560120 "$(rep 0A 32)"
seed host_router sealed_right_pin 02 4F560107 06 313233343536 01
seed host_router sealed_wrong_pin 02 4F560107 06 303030303030
seed host_router sealed_ping 02 4F560105 0000000000000007
seed host_router sealed_nack_all 02 4F560109 00000001 0000
seed host_router sealed_clipboard_offer 02 4F56010B 0000000C 01 0000000000000005 00
seed host_router garbage 01 "$(rep 5A 40)"
seed host_router sealed_audio_request 02 4F560130 01
seed host_router sealed_audio_data_from_client 02 4F560132 01 00000000 0000000000000001 FC
seed host_router sealed_right_pin_reports 02 4F560107 06 313233343536 01 52
seed host_router sealed_receiver_report 02 4F560140 00000001 00000005 0000000000001000 \
  0000000000000004 0000000000000000 0000000000000000 0003 0000 00000000 0001 000003E8 \
  0004 FFFFFFFF

# The input injector: events of kind, x, y (float bits), button, down, key, text length, text;
# a kind with bit 7 set releases everything.
ev() {  # ev KIND X Y BUTTON DOWN KEY TEXTHEX
  printf '%s%s%s%s%s%s%02X%s' "$1" "$2" "$3" "$4" "$5" "$6" $((${#7} / 2)) "$7"
}
seed input_injector move_click_release \
  "$(ev 01 3F000000 3E800000 00 00 0000 "")" "$(ev 02 3F000000 3E800000 00 01 0000 "")" \
  "$(ev 02 3F800000 3F800000 01 01 0000 "")" 80
seed input_injector wheel_steps \
  "$(ev 03 00000000 42200000 00 00 0000 "")" "$(ev 03 41200000 3F800000 00 00 0000 "")" \
  "$(ev 03 C2200000 7FC00000 00 00 0000 "")" "$(ev 03 7F800000 7F7FFFFF 00 00 0000 "")"
seed input_injector keys_held \
  "$(ev 04 00000000 00000000 00 01 0000 "")" "$(ev 04 00000000 00000000 00 01 0038 "")" \
  "$(ev 04 00000000 00000000 00 01 007B "")" "$(ev 04 00000000 00000000 00 00 0000 "")" 80
seed input_injector text \
  "$(ev 05 00000000 00000000 00 00 0000 68C3A96C6C6FF09F9880)" \
  "$(ev 05 00000000 00000000 00 00 0000 C0AFEDA080F4908080E282)"
seed input_injector odd_positions \
  "$(ev 01 7FC00000 FF800000 00 00 0000 "")" "$(ev 02 BF800000 4F000000 09 01 0000 "")" \
  "$(ev 09 00000000 00000000 00 01 0000 "")"
