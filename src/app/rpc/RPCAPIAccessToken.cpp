// Access tokens: generation from the system's cryptographic generator, persistence of one
// token and of the list, and the token check.
#include "app/rpc/RPCAPIAccessToken.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/framework/AppLog.h"

namespace {
constexpr const char* kSource = "RPCAPIAccessToken";
constexpr size_t kTokenBytes = 16;
}  // namespace

std::u16string GenerateAccessToken() {
  // A token is the only guard of the server (on every local address by default), so it comes
  // from getrandom: a generator seeded from one 32-bit value would leave 2^32 candidates.
  uint8_t bytes[kTokenBytes];
  size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Failed to generate an access token: ", UTF8ToU16(std::strerror(errno))));
      return {};
    }
    have += static_cast<size_t>(n);
  }
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string text = u"V";
  for (uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0f];
  }
  return text;
}

CRPCAPIAccessToken::CRPCAPIAccessToken(const std::u16string& tokenName)
    : name(tokenName), token(GenerateAccessToken()) {}

void CRPCAPIAccessToken::Persist(PropertyBag& bag, bool save) {
  name.Persist(bag, u"name", save, false);
  token.Persist(bag, u"token", save, false);
  if (!save && token.GetValue().empty()) token = CPropertyIdent(GenerateAccessToken());
  CPersistent::Persist(bag, save);
}

void CRPCAPIAccessToken::Reset() {
  name = CPropertyString();
  token = CPropertyIdent(GenerateAccessToken());
}

void CRPCAPIAccessTokens::Persist(PropertyBag& bag, bool save) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a present element replaces the list: a provisioning document without tokens applied
  // on top of the options keeps those the user connects with.
  if (!save && bag.IsValid() && !IsLoadDisabled()) Clear();
  PersistItems(bag, u"access_token", save, [](PropertyBag&) {
    auto* item = new CRPCAPIAccessToken();
    item->AddRef();
    return TRefCountPtr<CRPCAPIAccessToken>::Adopt(item);
  });
  if (!save && IsEmpty()) {
    auto* fallback = new CRPCAPIAccessToken(u"default");
    fallback->AddRef();
    Append(TRefCountPtr<CRPCAPIAccessToken>::Adopt(fallback));
    madeDefault_ = true;
  }
}

namespace {

// Compares every character whatever the first difference, so that the time a remote client
// waits for its answer tells it nothing about how much of a token it guessed.
bool SameToken(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  char16_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<char16_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

bool CRPCAPIAccessTokens::Accepts(const std::u16string& presented) const {
  if (presented.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  bool accepted = false;
  for (const TRefCountPtr<CRPCAPIAccessToken>& entry : *this) accepted |= SameToken(entry->token.GetValue(), presented);
  return accepted;
}
