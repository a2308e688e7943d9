#!/bin/sh
# sipparse: a good message prints its request line and exits 0; garbage prints the parse
# error and exits 1; a missing file exits 1.
set -u
tool="$1"
corpus="$2"
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tool" -q "$corpus/invite_sdp.txt") || fail "valid message refused"
echo "$out" | grep -q "^request: INVITE sip:bob@biloxi.com SIP/2.0" || fail "no request line: $out"
echo "$out" | grep -q "m=audio 4000 RTP/AVP 0:PCMU 101:telephone-event" || fail "no SDP summary: $out"

out=$(printf 'SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nab' | "$tool") && fail "broken message accepted"
echo "$out" | grep -q "^parse error: " || fail "no parse error text: $out"

"$tool" /nonexistent/file >/dev/null 2>&1 && fail "missing file accepted"
echo ok
