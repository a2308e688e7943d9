// Digest access authentication as a client (RFC 2617, RFC 7616, RFC 3261 §22): reads a
// WWW-Authenticate or Proxy-Authenticate challenge and computes the Authorization or
// Proxy-Authorization answer for a request (MD5, MD5-sess, SHA-256, SHA-256-sess; qop
// auth and auth-int, or none for RFC 2069 servers; userhash). Pure functions over
// messages; used by ClientAuthManager on the SIP thread, any thread otherwise.
#pragma once

#include <cstdint>
#include <optional>

#include "sip/base/Data.h"
#include "sip/message/ValueCategories.h"

namespace sip {

class SipMessage;

enum class DigestAlgorithm { MD5, MD5Sess, SHA256, SHA256Sess };

// The fields of one challenge, unquoted.
struct DigestChallenge {
  Data realm;
  Data nonce;
  Data opaque;
  bool hasOpaque = false;
  DigestAlgorithm algorithm = DigestAlgorithm::MD5;
  bool algorithmGiven = false;  // echo "algorithm" only when the server named one
  bool qopAuth = false;         // "auth" offered
  bool qopAuthInt = false;      // "auth-int" offered
  bool qopGiven = false;        // a qop parameter was present
  bool stale = false;
  bool userhash = false;

  // Null when the challenge is not Digest, lacks realm or nonce, names an algorithm we do
  // not know, or offers only qop values we do not know: such a challenge cannot be answered.
  static std::optional<DigestChallenge> parse(const Auth& challenge);
  // Higher for the stronger algorithm: a server may offer one challenge per algorithm.
  int strength() const;
  // Whether the answer carries a client nonce (a qop is answered, or the algorithm is -sess).
  bool needsCnonce() const;
};

// What is needed besides the challenge.
struct DigestAnswerInput {
  Data user;
  Data password;              // plain, or the hex of H(user:realm:password) when isA1Hash
  bool isA1Hash = false;
  Data method;                // request method text
  Data uri;                   // digest-uri: the Request-URI as written
  Data body;                  // entity body, for qop auth-int
  uint32_t nonceCount = 1;
  Data cnonce;                // client nonce; required with qop or a -sess algorithm
};

const char* digestAlgorithmName(DigestAlgorithm algorithm);
// Lower-case hex hash of a text with the challenge's algorithm family.
Data digestHash(DigestAlgorithm algorithm, const Data& text);
// The "response" value (RFC 7616 §3.4.1). qop is "auth", "auth-int" or empty.
Data digestResponse(const DigestChallenge& challenge, const DigestAnswerInput& input, const Data& qop);
// The qop this client answers with: "auth" when offered, else "auth-int", else empty.
Data chooseQop(const DigestChallenge& challenge);
// The complete credentials header value ("Digest username=..., response=...").
Auth makeDigestCredentials(const DigestChallenge& challenge, const DigestAnswerInput& input);
// Fills method, uri and body of an input from a request.
void fillFromRequest(DigestAnswerInput& input, const SipMessage& request);
// A fresh client nonce (32 hex digits from the system's random source).
Data makeCnonce();

}  // namespace sip
