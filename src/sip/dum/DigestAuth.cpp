// Digest answers. Pure functions; any thread.
#include "sip/dum/DigestAuth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>

#include "sip/message/SipMessage.h"

namespace sip {

namespace {

// Quoted values arrive with their backslash escapes; the hash is over the plain text.
Data unescapeQuoted(const Data& v) {
  // Most values hold no backslash and come back unchanged.
  if (v.find('\\') == Data::npos) return v;
  Data out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

// The inverse step for the answer: challenge values are stored plain, so a quote or backslash must
// be escaped again before it goes inside a quoted parameter. a"b becomes a\"b.
Data escapeQuoted(const Data& v) {
  Data out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '"' || v[i] == '\\') out += '\\';
    out += v[i];
  }
  return out;
}

bool isSess(DigestAlgorithm a) { return a == DigestAlgorithm::MD5Sess || a == DigestAlgorithm::SHA256Sess; }

}  // namespace

const char* digestAlgorithmName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5: return "MD5";
    case DigestAlgorithm::MD5Sess: return "MD5-sess";
    case DigestAlgorithm::SHA256: return "SHA-256";
    case DigestAlgorithm::SHA256Sess: return "SHA-256-sess";
  }
  // Reached only by a value outside the enumeration.
  return "MD5";
}

std::optional<DigestChallenge> DigestChallenge::parse(const Auth& header) {
  if (!header.isWellFormed() || !header.scheme().isEqualNoCase("Digest")) return std::nullopt;
  DigestChallenge c;
  if (!header.exists("realm") || !header.exists("nonce")) return std::nullopt;
  c.realm = unescapeQuoted(header.param("realm"));
  c.nonce = unescapeQuoted(header.param("nonce"));
  if (header.exists("opaque")) {
    c.opaque = unescapeQuoted(header.param("opaque"));
    c.hasOpaque = true;
  }
  // With no algorithm parameter the defaults stand: MD5, with algorithmGiven false.
  if (header.exists("algorithm")) {
    c.algorithmGiven = true;
    const Data& a = header.param("algorithm");
    if (a.isEqualNoCase("MD5")) c.algorithm = DigestAlgorithm::MD5;
    else if (a.isEqualNoCase("MD5-sess")) c.algorithm = DigestAlgorithm::MD5Sess;
    else if (a.isEqualNoCase("SHA-256")) c.algorithm = DigestAlgorithm::SHA256;
    else if (a.isEqualNoCase("SHA-256-sess")) c.algorithm = DigestAlgorithm::SHA256Sess;
    else return std::nullopt;
  }
  if (header.exists("qop")) {
    c.qopGiven = true;
    const Data q = header.param("qop");
    size_t start = 0;
    // Walks the comma-separated list. For "auth,auth-int" the first comma is at 4, so start moves
    // to 5 and the last item runs to the end. After a trailing comma start equals the size, giving
    // one empty item that matches nothing.
    while (start <= q.size()) {
      size_t comma = q.find(',', start);
      Data item = q.substr(start, comma == Data::npos ? Data::npos : comma - start).trimmed();
      if (item.isEqualNoCase("auth")) c.qopAuth = true;
      if (item.isEqualNoCase("auth-int")) c.qopAuthInt = true;
      if (comma == Data::npos) break;
      start = comma + 1;
    }
    // An empty qop value is refused here too, since it sets neither flag.
    if (!c.qopAuth && !c.qopAuthInt) return std::nullopt;
  }
  c.stale = header.exists("stale") && header.param("stale").isEqualNoCase("true");
  c.userhash = header.exists("userhash") && header.param("userhash").isEqualNoCase("true");
  return c;
}

// The -sess variants rank equal to their base algorithm.
int DigestChallenge::strength() const {
  return (algorithm == DigestAlgorithm::SHA256 || algorithm == DigestAlgorithm::SHA256Sess) ? 2 : 1;
}

bool DigestChallenge::needsCnonce() const { return qopAuth || qopAuthInt || isSess(algorithm); }

Data digestHash(DigestAlgorithm algorithm, const Data& text) {
  // Fetched once: EVP_md5() and EVP_sha256() look the implementation up in the providers
  // again on every digest, which costs more than hashing these short texts.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  // Both fetched objects are kept for the life of the process and never freed. A failed fetch
  // leaves null, and the choice of md below then falls back to the built-in getter.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  const bool sha = algorithm == DigestAlgorithm::SHA256 || algorithm == DigestAlgorithm::SHA256Sess;
  const EVP_MD* md = sha ? (sha256 ? sha256 : EVP_sha256()) : (md5 ? md5 : EVP_md5());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest yields an empty text, not an exception.
  if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) return Data();
  return Data(reinterpret_cast<const char*>(out), len).hex();
}

Data chooseQop(const DigestChallenge& c) {
  if (c.qopAuth) return "auth";
  if (c.qopAuthInt) return "auth-int";
  return Data();
}

Data digestResponse(const DigestChallenge& c, const DigestAnswerInput& in, const Data& qop) {
  const DigestAlgorithm alg = c.algorithm;
  // A stored hash is lower-cased because its hex digits are themselves hashed as text, so
  // upper-case digits would give another response.
  Data ha1 = in.isA1Hash ? in.password.lowercased() : digestHash(alg, in.user + ":" + c.realm + ":" + in.password);
  // The -sess step applies to a stored hash as well, so that hash must be the plain
  // H(user:realm:password), without nonce or cnonce.
  if (isSess(alg)) ha1 = digestHash(alg, ha1 + ":" + c.nonce + ":" + in.cnonce);
  Data a2 = in.method + ":" + in.uri;
  // An empty body still adds its part: the hash of the empty text.
  if (qop == "auth-int") a2 += ":" + digestHash(alg, in.body);
  const Data ha2 = digestHash(alg, a2);
  // The form without qop leaves out the count and the cnonce, though for a -sess algorithm the
  // cnonce has already entered through ha1.
  if (qop.empty()) return digestHash(alg, ha1 + ":" + c.nonce + ":" + ha2);
  // Eight hex digits and the terminating zero: a count of 26 gives "0000001a", and the largest
  // 32-bit value still fits.
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", in.nonceCount);
  return digestHash(alg, ha1 + ":" + c.nonce + ":" + nc + ":" + in.cnonce + ":" + qop + ":" + ha2);
}

// The caller sets cnonce and nonceCount first. The same input feeds both the hash and the
// parameters sent, so the server can recompute the response from what it reads.
Auth makeDigestCredentials(const DigestChallenge& c, const DigestAnswerInput& in) {
  const Data qop = chooseQop(c);
  Auth a;
  a.scheme() = "Digest";
  if (c.userhash) {
    // Only the name sent is hashed; digestResponse still works from the plain user.
    a.setParam("username", digestHash(c.algorithm, in.user + ":" + c.realm), true);
  } else {
    a.setParam("username", escapeQuoted(in.user), true);
  }
  a.setParam("realm", escapeQuoted(c.realm), true);
  a.setParam("nonce", escapeQuoted(c.nonce), true);
  a.setParam("uri", escapeQuoted(in.uri), true);
  a.setParam("response", digestResponse(c, in, qop), true);
  // A challenge built without parse may hold another algorithm with algorithmGiven unset; it is
  // named even so, as a server would otherwise assume MD5.
  if (c.algorithmGiven || c.algorithm != DigestAlgorithm::MD5) a.setParam("algorithm", digestAlgorithmName(c.algorithm));
  if (!qop.empty() || isSess(c.algorithm)) a.setParam("cnonce", escapeQuoted(in.cnonce), true);
  if (c.hasOpaque) a.setParam("opaque", escapeQuoted(c.opaque), true);
  if (!qop.empty()) {
    a.setParam("qop", qop);
    char nc[9];
    // Must keep the format used in digestResponse, since the hash covers this exact text.
    std::snprintf(nc, sizeof nc, "%08x", in.nonceCount);
    a.setParam("nc", nc);
  }
  if (c.userhash) a.setParam("userhash", "true");
  return a;
}

// Leaves user, password, nonceCount and cnonce alone. Call it once the body is final, because
// auth-int hashes the body.
void fillFromRequest(DigestAnswerInput& in, const SipMessage& request) {
  in.method = request.methodStr();
  in.uri = request.header(h_RequestLine).uri().toString();
  in.body = request.getBodyData();
}

Data makeCnonce() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // Without the random source a predictable cnonce would weaken qop; fail loudly instead.
    throw BaseException("no random source for the client nonce", __FILE__, __LINE__);
  }
  // Hex digits need no escaping, so the text sent equals the text hashed.
  return Data(reinterpret_cast<const char*>(b), sizeof b).hex();
}

}  // namespace sip
