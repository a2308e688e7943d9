#!/bin/sh
# sipparse: a good message prints its request line and exits 0; garbage prints the parse
# error and exits 1; a missing file exits 1; a SIP version other than 2.0 and a header that
# does not parse (Via forms among them) are refused with the reason.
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

# request VERSION VIA: an OPTIONS with that request-line version and top Via value.
request() {
  printf 'OPTIONS sip:bob@example.com %s\r\nVia: %s\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: c1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n' "$1" "$2"
}
good_via="SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1"

# verdict WANT PATTERN LABEL: the tool on standard input accepts it (WANT 1) or refuses it
# with a line matching PATTERN (WANT 0).
verdict() {
  out=$("$tool" -q)
  got=$?
  if [ "$1" = 1 ]; then
    [ $got = 0 ] || fail "$3 refused: $out"
  else
    [ $got = 1 ] || fail "$3 accepted: $out"
    echo "$out" | grep -q "$2" || fail "$3: no '$2': $out"
  fi
}

# version|accepted (1) or refused (0)
for row in "SIP/2.0|1" "sip/2.0|1" "SIP/3.0|0" "SIP/1.0|0" "SIP/2.1|0" "SIP/20|0" "SIP/2.0.1|0"; do
  request "${row%|*}" "$good_via" | verdict "${row#*|}" "^parse error: unsupported SIP version" "version ${row%|*}"
done

# Via value|accepted (1) or refused (0)
while IFS='|' read -r via want; do
  request "SIP/2.0" "$via" | verdict "$want" "^parse error: malformed Via header" "Via '$via'"
done <<'VIAS'
SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1|1
SIP / 2.0 / TCP host.example.com;branch=z9hG4bK1|1
SIP/2.0/TLS [2001:db8::1]:5061;branch=z9hG4bK1|1
192.0.2.1:5060;branch=z9hG4bK1|0
SIP/2.0 192.0.2.1:5060;branch=z9hG4bK1|0
SIP/2.0/ 192.0.2.1;branch=z9hG4bK1|0
SIP//UDP 192.0.2.1;branch=z9hG4bK1|0
SIP/2.0/UDP|0
SIP/2.0/UDP 192.0.2.1:99999;branch=z9hG4bK1|0
SIP/2.0/UDP [2001:db8::1;branch=z9hG4bK1|0
VIAS

# Another header the parser knows, broken: refused and named.
out=$(printf 'OPTIONS sip:bob@example.com SIP/2.0\r\nVia: %s\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Type: text\r\nContent-Length: 0\r\n\r\n' "$good_via" | "$tool" -q) && fail "broken Content-Type accepted"
echo "$out" | grep -q "^parse error: malformed Content-Type header" || fail "no Content-Type error: $out"
echo ok
