// Wire format and settings of the LAN certificate exchange; see cert_exchange_protocol.h.
#include "engine/core/cert_exchange_protocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace qtx::certx {

namespace {

constexpr std::string_view kMagic = "VCX1";
constexpr std::string_view kDiscover = "VCX1 DISCOVER ";
constexpr std::string_view kOffer = "VCX1 OFFER ";

struct Settings {
  std::mutex mutex;
  std::string key;
  std::string bindAddress;
  Settings() {
    const char* env = std::getenv("VORLAN_CERT_EXCHANGE_KEY");
    key = (env != nullptr && *env != '\0') ? env : kBuiltInPreSharedKey;
  }
};

Settings& Get() {
  static Settings s;
  return s;
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Splits "<text> <64 hex mac>" and checks the mac; the text on success.
std::optional<std::string_view> VerifiedText(const std::string& key, std::string_view datagram) {
  if (datagram.size() < 2 * kMacSize + 1) return std::nullopt;
  const std::string_view mac = datagram.substr(datagram.size() - 2 * kMacSize);
  const std::string_view text = datagram.substr(0, datagram.size() - 2 * kMacSize - 1);
  if (datagram[text.size()] != ' ' || !IsHex(mac)) return std::nullopt;
  if (!MacEquals(ToHex(Mac(key, text)), mac)) return std::nullopt;
  return text;
}

void PutLength(std::string& out, std::uint32_t n) {
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
}

}  // namespace

std::string GetDefaultPreSharedKey() {
  std::lock_guard<std::mutex> lock(Get().mutex);
  return Get().key;
}

void SetDefaultPreSharedKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(Get().mutex);
  Get().key = key.empty() ? kBuiltInPreSharedKey : key;
}

std::string GetBindAddress() {
  std::lock_guard<std::mutex> lock(Get().mutex);
  return Get().bindAddress;
}

void SetBindAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(Get().mutex);
  Get().bindAddress = address;
}

std::string Mac(const std::string& key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<const char*>(out), n);
}

bool MacEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

std::string NewNonce() {
  unsigned char b[16] = {};
  RAND_bytes(b, sizeof b);
  return ToHex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

std::string MakeDiscover(const std::string& key, const std::string& nonce) {
  const std::string text = std::string(kDiscover) + nonce;
  return text + " " + ToHex(Mac(key, text));
}

std::optional<std::string> ParseDiscover(const std::string& key, std::string_view datagram) {
  const auto text = VerifiedText(key, datagram);
  if (!text || text->substr(0, kDiscover.size()) != kDiscover) return std::nullopt;
  const std::string_view nonce = text->substr(kDiscover.size());
  if (nonce.size() != 32 || !IsHex(nonce)) return std::nullopt;
  return std::string(nonce);
}

std::string MakeOffer(const std::string& key, const std::string& nonce, int tcpPort) {
  const std::string text = std::string(kOffer) + nonce + " " + std::to_string(tcpPort);
  return text + " " + ToHex(Mac(key, text));
}

std::optional<int> ParseOffer(const std::string& key, const std::string& nonce,
                              std::string_view datagram) {
  const auto text = VerifiedText(key, datagram);
  const std::string prefix = std::string(kOffer) + nonce + " ";
  if (!text || text->substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view port = text->substr(prefix.size());
  if (port.empty() || port.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

std::string MakeFrame(const std::string& key, char type, std::string_view payload,
                      std::string_view boundMac) {
  std::string out(kMagic);
  out.push_back(type);
  PutLength(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  std::string covered = out;
  covered.append(boundMac);
  out += Mac(key, covered);
  return out;
}

FrameStatus ParseFrame(const std::string& key, std::string_view buffer, std::string_view boundMac,
                       Frame& frame, std::size_t& consumed) {
  if (buffer.size() < kFrameHeaderSize) {
    // A wrong start is refused as soon as it shows, not after a length's worth of bytes.
    if (buffer.substr(0, std::min(buffer.size(), kMagic.size())) !=
        kMagic.substr(0, std::min(buffer.size(), kMagic.size()))) {
      return FrameStatus::kInvalid;
    }
    return FrameStatus::kIncomplete;
  }
  if (buffer.substr(0, kMagic.size()) != kMagic) return FrameStatus::kInvalid;
  const char type = buffer[4];
  if (type != kRequestFrame && type != kResponseFrame) return FrameStatus::kInvalid;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::uint32_t length = (std::uint32_t{b[5]} << 24) | (std::uint32_t{b[6]} << 16) |
                               (std::uint32_t{b[7]} << 8) | std::uint32_t{b[8]};
  if (length > kMaxPayload) return FrameStatus::kInvalid;
  const std::size_t total = kFrameHeaderSize + length + kMacSize;
  if (buffer.size() < total) return FrameStatus::kIncomplete;
  std::string covered(buffer.substr(0, kFrameHeaderSize + length));
  covered.append(boundMac);
  const std::string_view mac = buffer.substr(kFrameHeaderSize + length, kMacSize);
  if (!MacEquals(Mac(key, covered), mac)) return FrameStatus::kInvalid;
  frame.type = type;
  frame.payload.assign(buffer.substr(kFrameHeaderSize, length));
  frame.mac.assign(mac);
  consumed = total;
  return FrameStatus::kComplete;
}

}  // namespace qtx::certx
