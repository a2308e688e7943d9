// The OAuth 2.0 authorisation code flow of the web contact sources; see Authorize.h.
#include "xservice/web/Authorize.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/web/HttpRequest.h"

namespace XCommonImp {
namespace {

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit indexes into the
// alphabet. With "-" and "_" as its last two characters and no "=" padding, the result can stand
// in a URL or a form without percent-encoding.
std::string Base64Url(const unsigned char* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters, two bytes give three, and the missing low bits count
  // as zero: the single byte 0xFF makes v 0xFF0000, indexes 63 and 48, so "_w". For 32 bytes, ten
  // full groups give 40 characters and the last two bytes three more, 43 in all.
  if (i < length) {
    const uint32_t v = (bytes[i] << 16) | (i + 1 < length ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (i + 1 < length) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// RFC 7636 §4.1: 32 random octets as base64url give a 43-character verifier.
std::string NewCodeVerifier() {
  unsigned char random[32];
  // An empty string reports that no random bytes could be had; GetAuthorizationUrl then fails
  // before it changes any stored text.
  if (RAND_bytes(random, sizeof random) != 1) return std::string();
  return Base64Url(random, sizeof random);
}

// RFC 7636 §4.2: BASE64URL(SHA256(verifier)).
std::string CodeChallenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(digest, sizeof digest);
}

// A parameter the source left null becomes an empty string, as std::string must not be built from
// a null pointer.
std::string Text(const char* bytes, size_t length) { return bytes ? std::string(bytes, length) : std::string(); }

std::string Utf8(const std::u16string& text) { return ToUTF8(text.data(), text.size()); }

// Copies nothing: the result points into the given string and holds only until that string is
// changed or destroyed.
XCommon::XString View(const std::u16string& text) {
  return text.empty() ? XCommon::XString{} : XCommon::XString{text.data(), static_cast<uint32_t>(text.size())};
}

std::u16string Copy(const char16_t* text, uint32_t length) {
  return text && length ? std::u16string(text, length) : std::u16string();
}

}  // namespace

AuthorizeParameters Authorize::Parameters() {
  AuthorizeParameters parameters;
  GetParameters(&parameters);
  return parameters;
}

XError Authorize::GetAuthorizationUrl(const char16_t* redirect, uint32_t length, XCommon::XString* url) {
  if (!url) return XErrorCode::kInvalidArgument;
  const AuthorizeParameters p = Parameters();
  const std::string verifier = NewCodeVerifier();
  if (verifier.empty()) return XErrorCode::kFailed;
  // Taken only after the virtual GetParameters has run, so a source's override is not called with
  // the mutex held.
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept because the code exchange in Fetch has to repeat the redirect URI sent here. Together
  // with the verifier it belongs to the latest URL: a second call replaces both, and a code
  // obtained through the earlier URL no longer matches the stored verifier.
  redirectUri_ = redirect && length ? ToUTF8(redirect, length) : std::string();
  codeVerifier_ = verifier;
  // Every value is percent-encoded: a scope list holds blanks and a redirect URI ":" and
  // "/", which would otherwise end or split the query. The challenge binds the code to this
  // sign-in: a code that reaches the loopback listener from anyone else's fails its exchange.
  const std::string text = Text(p.authorizationEndpoint, p.authorizationEndpointLength) +
                           "?scope=" + PercentEncode(Text(p.scope, p.scopeLength)) +
                           "&response_type=code&redirect_uri=" + PercentEncode(redirectUri_) +
                           "&client_id=" + PercentEncode(Text(p.clientId, p.clientIdLength)) +
                           "&code_challenge=" + CodeChallenge(verifier) + "&code_challenge_method=S256";
  authorizationUrl_ = FromUTF8(text.data(), text.size());
  *url = View(authorizationUrl_);
  return XErrorCode::kOk;
}

XError Authorize::SetAuthorizationCode(const char16_t* text, uint32_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = Copy(text, length);
  }
  // Called after the lock's block has ended: std::mutex is not recursive, so a reaction that reads
  // or sets a token on this thread would otherwise lock it twice.
  OnAuthorized();
  return XErrorCode::kOk;
}

// Both kinds of text share token_, and this call runs OnAuthorized as well. A refresh token that
// belongs with the access token has to be set first, or a Fetch started from there finds none and
// sends the access token as a code.
XError Authorize::SetAccessToken(const char16_t* text, uint32_t length) { return SetAuthorizationCode(text, length); }

// The caller gets a view into token_, not a copy; the next token set or received ends its
// validity.
XError Authorize::GetAccessToken(XCommon::XString* token) {
  if (!token) return XErrorCode::kInvalidArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *token = View(token_);
  return XErrorCode::kOk;
}

XError Authorize::SetRefreshToken(const char16_t* text, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  refreshToken_ = Copy(text, length);
  return XErrorCode::kOk;
}

XError Authorize::GetRefreshToken(XCommon::XString* token) {
  if (!token) return XErrorCode::kInvalidArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *token = View(refreshToken_);
  return XErrorCode::kOk;
}

void Authorize::ParseTokenResponse(const Json& reply) {
  const std::string_view access = reply.Member("access_token").StringView();
  const std::string_view refresh = reply.Member("refresh_token").StringView();
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty value leaves the stored one alone, since a provider may answer a renewal without a
  // new refresh token. After the first exchange this assignment puts the access token where the
  // code was.
  if (!access.empty()) token_ = FromUTF8(access.data(), access.size());
  if (!refresh.empty()) refreshToken_ = FromUTF8(refresh.data(), refresh.size());
}

int32_t Authorize::PostToTokenEndpoint(const std::string& form) {
  const AuthorizeParameters p = Parameters();
  const std::string endpoint = Text(p.tokenEndpoint, p.tokenEndpointLength);
  HttpRequest request;
  request.Post(endpoint);
  request.SetBody(form.data(), form.size(), "application/x-www-form-urlencoded");
  const int32_t status = request.Perform();
  // On failure the reply's body is not parsed, so the stored tokens stay as they were and the
  // caller decides what to report.
  if (!HttpRequest::IsSuccess(status)) {
    XLOG_WARNING("Token request to %s failed: %d", UrlForLog(endpoint).c_str(), status);
    return status;
  }
  const std::string body = request.TakeResponse();
  ParseTokenResponse(Json::Parse(body.data(), body.size()));
  return status;
}

int32_t Authorize::GetResource(const std::string& url, std::string& body) {
  // No address yet (the organisation's comes with a token reply): as refused, so that the
  // renewal that brings it runs.
  if (url.empty()) return 401;
  std::string bearer;
  {
    // The token is copied under the lock and the request made without it, so the application's
    // calls don't wait for the network.
    std::lock_guard<std::mutex> lock(mutex_);
    bearer = "Bearer " + Utf8(token_);
  }
  HttpRequest request;
  request.Get(url);
  request.AddHeader("Authorization", bearer);
  const int32_t status = request.Perform();
  // The body is written only on success; after a failure the caller's string is unchanged.
  if (HttpRequest::IsSuccess(status)) body = request.TakeResponse();
  return status;
}

std::string Authorize::Fetch(const std::string& resourceUrl) {
  // Capturing by reference is enough, as the other overload calls the function only before it
  // returns.
  return Fetch([&resourceUrl] { return resourceUrl; });
}

std::string Authorize::Fetch(const std::function<std::string()>& resourceUrl) {
  const AuthorizeParameters p = Parameters();
  const std::string clientId = PercentEncode(Text(p.clientId, p.clientIdLength));
  const std::string clientSecret = PercentEncode(Text(p.clientSecret, p.clientSecretLength));
  std::string code, refresh, redirect, verifier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    code = Utf8(token_);
    refresh = Utf8(refreshToken_);
    redirect = redirectUri_;
    verifier = codeVerifier_;
  }
  // No refresh token is taken to mean that token_ still holds the authorisation code, which is
  // exchanged first. With one stored, token_ is used directly as the access token.
  if (refresh.empty()) {
    std::string form = "redirect_uri=" + PercentEncode(redirect) +
                       "&grant_type=authorization_code&code=" + PercentEncode(code) + "&client_id=" + clientId + "&";
    if (p.publicClient == 0) form += "client_secret=" + clientSecret + "&";
    // Sent as it is, because its base64url characters need no encoding. It is empty when no
    // authorisation URL was built.
    if (!verifier.empty()) form += "code_verifier=" + verifier + "&";
    const int32_t status = PostToTokenEndpoint(form);
    if (!HttpRequest::IsSuccess(status)) {
      OnRequestFailed(status);
      return std::string();
    }
  }
  std::string body;
  // The address is asked for only now, after a possible exchange whose reply may have supplied it.
  // Any unsuccessful status, not only 401, leads on to the renewal.
  int32_t status = GetResource(resourceUrl(), body);
  if (HttpRequest::IsSuccess(status)) return body;

  {
    // Read again, since the exchange above may have stored a refresh token after the first copy
    // was taken.
    std::lock_guard<std::mutex> lock(mutex_);
    refresh = Utf8(refreshToken_);
  }
  const std::string form = "refresh_token=" + PercentEncode(refresh) +
                           "&grant_type=refresh_token&client_id=" + clientId + "&client_secret=" + clientSecret + "&";
  const int32_t renewal = PostToTokenEndpoint(form);
  if (!HttpRequest::IsSuccess(renewal)) {
    OnRequestFailed(renewal);
    return std::string();
  }
  // The address is made afresh: one that was empty before, and so counted as 401, may have come
  // with the renewal's reply.
  status = GetResource(resourceUrl(), body);
  if (HttpRequest::IsSuccess(status)) return body;
  // One renewal per fetch: a resource that keeps refusing fresh tokens would otherwise be
  // asked for ever.
  XLOG_WARNING("%s refused the request after the token was renewed: %d", UrlForLog(resourceUrl()).c_str(), status);
  OnRequestFailed(status);
  return std::string();
}

}  // namespace XCommonImp
