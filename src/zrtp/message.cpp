// Encoding and parsing of the ZRTP messages (message.h), RFC 6189 section 5.
#include "zrtp/message.h"

#include <cstring>

#include "zrtp/crypto.h"
#include "zrtp/crypto_ctx.h"
#include "zrtp/session.h"

namespace zrtp {
namespace {

const char kClientId[] = "ZRTP v0.1 (c)QTX";

[[noreturn]] void WrongSize() { ZRTP_THROW(ParseError, "Wrong ZRTP message size!"); }

uint64_t Mac(const sip::Data& bytesSoFar, size_t start, const uint8_t* key) {
  uint8_t mac[32];
  Crypto::hmacSha256(mac, Bytes(bytesSoFar) + start, bytesSoFar.size() - start, key, 32);
  return ReadU64(mac);
}

// Writes the MAC of what this message has written so far, or the one it was parsed with.
void AppendMac(sip::Data& out, size_t start, uint64_t mac, const uint8_t* key) {
  AppendU64(out, mac != 0 ? mac : Mac(out, start, key));
}

// Ping's endpoint hash: the first 8 bytes of our ZID, byte 7 first.
uint64_t EndpointHash(const uint8_t* zid) {
  uint64_t h = 0;
  for (int i = 7; i >= 0; --i) h = (h << 8) | zid[i];
  return h;
}

}  // namespace

// --- Message -----------------------------------------------------------------------------

Message::Message(uint64_t type, uint16_t length) : length_(length), type_(type) {}

Message::Message(const sip::Data& bytes, size_t minimum) : bytes_(bytes) {
  if (bytes.size() < 12) WrongSize();
  const uint8_t* p = raw();
  if (p[0] != 0x50 || p[1] != 0x5A) ZRTP_THROW(ParseError, "Wrong ZRTP message preamble!");
  length_ = static_cast<uint16_t>(ReadU16(p + 2) * 4);
  if (length_ != bytes.size()) WrongSize();
  type_ = checkType(ReadU64(p + 4));
  if (type_ == kUnknown) ZRTP_THROW(ParseError, "Wrong ZRTP message type!");
  if (bytes.size() < minimum) WrongSize();
}

void Message::encodeHeader(sip::Data& out) const {
  out += 'P';
  out += 'Z';
  AppendU16(out, static_cast<uint16_t>(length_ / 4));
  AppendU64(out, type_);
}

void Message::encode(sip::Data& out) const { encodeHeader(out); }

const sip::Data& Message::data() {
  if (bytes_.empty()) {
    bytes_.reserve(length_);
    encode(bytes_);
  }
  return bytes_;
}

uint64_t Message::checkType(uint64_t type) {
  switch (type) {
    case kHello: case kHelloACK: case kCommit: case kDHPart1: case kDHPart2: case kConfirm1:
    case kConfirm2: case kConf2ACK: case kError: case kErrorACK: case kGoClear: case kClearACK:
    case kSASrelay: case kRelayACK: case kPing: case kPingACK:
      return type;
    default:
      return kUnknown;
  }
}

uint64_t Message::peekType(const uint8_t* bytes, size_t length) {
  if (length < 12) return kUnknown;
  return checkType(ReadU64(bytes + 4));
}

uint32_t Message::retransmitInterval(uint32_t sendCount) const {
  if (sendCount > maxCount_) return 0;
  const uint64_t shifted = sendCount >= 32 ? UINT64_MAX : static_cast<uint64_t>(initial_) << sendCount;
  return static_cast<uint32_t>(shifted < cap_ ? shifted : cap_);
}

// --- Hello -------------------------------------------------------------------------------

MessageHello::MessageHello(const Session& session) : Message(kHello, 88) {
  std::memcpy(macKey_, session.chain().H2, 32);
  std::memcpy(h3_, session.chain().H3, 32);
  std::memcpy(zid_, session.ownZid(), 12);
  setTimer(50, 200, 20);
}

MessageHello::MessageHello(const sip::Data& bytes) : Message(bytes, 88) {
  const uint8_t* p = raw();
  version_ = ReadU32(p + 12);
  std::memcpy(h3_, p + 32, 32);
  std::memcpy(zid_, p + 64, 12);
  const uint32_t word = ReadU32(p + 76);
  flags_ = word & 0xFFF00000u;
  const unsigned counts[5] = {(word >> 16) & 0xf, (word >> 12) & 0xf, (word >> 8) & 0xf, (word >> 4) & 0xf,
                              word & 0xf};
  size_t total = 0;
  for (unsigned c : counts) total += c;
  // The counts come from the wire: the codes they announce must lie inside the message.
  if (88 + 4 * total > bytes.size()) WrongSize();
  size_t at = 80;
  for (int kind = 0; kind < 5; ++kind)
    for (unsigned i = 0; i < counts[kind]; ++i, at += 4) lists_[kind].Add(ReadU32(p + at));
  mac_ = ReadU64(p + bytes.size() - 8);
}

void MessageHello::setFlags(bool signatureCapable, bool mitm, bool passive) {
  flags_ &= ~0x70000000u;
  if (signatureCapable) flags_ |= 1u << 30;
  if (mitm) flags_ |= 1u << 29;
  if (passive) flags_ |= 1u << 28;
}

uint32_t MessageHello::flagWord() const {
  auto count = [this](int k) { return static_cast<uint32_t>(lists_[k].Size() & 0xf); };
  return flags_ | (count(0) << 16) | (count(1) << 12) | (count(2) << 8) | (count(3) << 4) | count(4);
}

void MessageHello::setList(int kind, const AlgorithmList& list) {
  length_ = static_cast<uint16_t>(length_ + 4 * list.Size() - 4 * lists_[kind].Size());
  lists_[kind] = list;
}

void MessageHello::addCode(int kind, uint32_t code) {
  static const char* const kTexts[5] = {"Hash Algorithms list length exceeded", "Cipher Algorithms list length exceeded",
                                        "Auth Tag list length exceeded", "Key Agreement list length exceeded",
                                        "SAS list length exceeded"};
  if (lists_[kind].Size() >= 8) ZRTP_THROW(RuntimeError, kTexts[kind]);
  const size_t before = lists_[kind].Size();
  lists_[kind].Add(code);
  if (lists_[kind].Size() > before) length_ = static_cast<uint16_t>(length_ + 4);
}

void MessageHello::encode(sip::Data& out) const {
  const size_t start = out.size();
  encodeHeader(out);
  AppendU32(out, version_);
  out.append(kClientId, 16);
  AppendBytes(out, h3_, 32);
  AppendBytes(out, zid_, 12);
  AppendU32(out, flagWord());
  for (const auto& list : lists_)
    for (uint32_t code : list) AppendU32(out, code);
  AppendMac(out, start, mac_, macKey_);
}

// --- Commit ------------------------------------------------------------------------------

bool MessageCommit::isDHType(uint32_t ka) {
  return ka == FourCC("DH2k") || ka == FourCC("DH3k") || ka == FourCC("EC25") || ka == FourCC("EC38") ||
         ka == FourCC("EC52");
}

MessageCommit::MessageCommit(const Session& session) : Message(kCommit, 84) {
  std::memcpy(macKey_, session.chain().H1, 32);
  std::memcpy(h2_, session.chain().H2, 32);
  std::memcpy(zid_, session.ownZid(), 12);
  hash_ = session.negotiatedHash();
  cipher_ = session.negotiatedCipher();
  authTag_ = session.negotiatedAuthTag();
  keyAgreement_ = session.negotiatedKeyAgreement();
  sas_ = session.negotiatedSas();
  setTimer(150, 1200, 10);
}

MessageCommit::MessageCommit(const sip::Data& bytes) : Message(bytes, 84) {
  const uint8_t* p = raw();
  std::memcpy(h2_, p + 12, 32);
  std::memcpy(zid_, p + 44, 12);
  hash_ = ReadU32(p + 56);
  cipher_ = ReadU32(p + 60);
  authTag_ = ReadU32(p + 64);
  keyAgreement_ = ReadU32(p + 68);
  sas_ = ReadU32(p + 72);
  if (isDHType(keyAgreement_)) {
    if (bytes.size() < 116) WrongSize();
    std::memcpy(hvi_, p + 76, 32);
  } else if (keyAgreement_ == FourCC("Mult")) {
    if (bytes.size() < 100) WrongSize();
    std::memcpy(nonce_, p + 76, 16);
  } else if (keyAgreement_ == FourCC("Prsh")) {
    if (bytes.size() < 108) WrongSize();
    std::memcpy(nonce_, p + 76, 16);
    keyId_ = ReadU64(p + 92);
  } else {
    ZRTP_THROW(RuntimeError, "Unknown key agreement type");
  }
  mac_ = ReadU64(p + bytes.size() - 8);
}

void MessageCommit::setHVI(const uint8_t* hvi) {
  if (!isDHType(keyAgreement_)) ZRTP_THROW(RuntimeError, "HVI not applicable here");
  std::memcpy(hvi_, hvi, 32);
  length_ = 116;
}

void MessageCommit::setNonce(const uint8_t* nonce) {
  if (keyAgreement_ != FourCC("Mult") && keyAgreement_ != FourCC("Prsh"))
    ZRTP_THROW(RuntimeError, "Nonce not applicable here");
  std::memcpy(nonce_, nonce, 16);
  length_ = keyAgreement_ == FourCC("Prsh") ? 108 : 100;
}

void MessageCommit::setKeyID(uint64_t keyId) {
  if (keyAgreement_ != FourCC("Prsh")) ZRTP_THROW(RuntimeError, "Key ID not applicable here");
  keyId_ = keyId;
  length_ = 108;
}

bool MessageCommit::operator>(const MessageCommit& other) const {
  const uint32_t a = keyAgreement_, b = other.keyAgreement_;
  if ((a == FourCC("Mult") && b == a) || (a == FourCC("Prsh") && b == a))
    return std::memcmp(nonce_, other.nonce_, 16) > 0;
  if (a != b) {
    const bool dhA = isDHType(a), dhB = isDHType(b);
    if (dhA != dhB) return dhA;
    if (!dhA) return false;
  }
  return std::memcmp(hvi_, other.hvi_, 32) > 0;
}

void MessageCommit::encode(sip::Data& out) const {
  const size_t start = out.size();
  encodeHeader(out);
  AppendBytes(out, h2_, 32);
  AppendBytes(out, zid_, 12);
  for (uint32_t code : {hash_, cipher_, authTag_, keyAgreement_, sas_}) AppendU32(out, code);
  if (isDHType(keyAgreement_)) {
    AppendBytes(out, hvi_, 32);
  } else if (keyAgreement_ == FourCC("Mult")) {
    AppendBytes(out, nonce_, 16);
  } else if (keyAgreement_ == FourCC("Prsh")) {
    AppendBytes(out, nonce_, 16);
    AppendU64(out, keyId_);
  } else {
    ZRTP_THROW(RuntimeError, "Unknown key agreement type");
  }
  AppendMac(out, start, mac_, macKey_);
}

// --- DHPart1, DHPart2 ------------------------------------------------------------------------

MessageDHBase::MessageDHBase(const Session& session, uint64_t type, const char* randomLabel)
    : Message(type, 84) {
  std::memcpy(macKey_, session.chain().H0, 32);
  std::memcpy(h1_, session.chain().H1, 32);
  const CryptoCtx& ctx = session.crypto();
  const uint32_t hash = session.negotiatedHash();
  rs1_ = ctx.rs1ID != 0 ? ctx.rs1ID : Crypto::randomId(hash, randomLabel);
  rs2_ = ctx.rs2ID != 0 ? ctx.rs2ID : Crypto::randomId(hash, randomLabel);
  aux_ = ctx.auxsecretID != 0 ? ctx.auxsecretID : Crypto::randomId(hash, randomLabel);
  pbx_ = ctx.pbxsecretID != 0 ? ctx.pbxsecretID : Crypto::randomId(hash, randomLabel);
  ZRTP_DEBUG("RS1ID: " << HexId(rs1_));
  ZRTP_DEBUG("RS2ID: " << HexId(rs2_));
  ZRTP_DEBUG("AuxSecretID: " << HexId(aux_));
  ZRTP_DEBUG("PBXSecretID: " << HexId(pbx_));
  session.getPublicValue(pv_, pvLength_);
  length_ = static_cast<uint16_t>(84 + pvLength_);
  if (type == kDHPart2) setTimer(150, 1200, 10);
}

MessageDHBase::MessageDHBase(const sip::Data& bytes) : Message(bytes, 84) {
  // The public value fills the message up to its MAC; it holds at most 384 bytes.
  if (bytes.size() > 84 + kMaxPublicValue) WrongSize();
  const uint8_t* p = raw();
  std::memcpy(h1_, p + 12, 32);
  rs1_ = ReadU64(p + 44);
  rs2_ = ReadU64(p + 52);
  aux_ = ReadU64(p + 60);
  pbx_ = ReadU64(p + 68);
  pvLength_ = bytes.size() - 84;
  std::memcpy(pv_, p + 76, pvLength_);
  mac_ = ReadU64(p + bytes.size() - 8);
}

void MessageDHBase::encode(sip::Data& out) const {
  const size_t start = out.size();
  encodeHeader(out);
  AppendBytes(out, h1_, 32);
  for (uint64_t id : {rs1_, rs2_, aux_, pbx_}) AppendU64(out, id);
  AppendBytes(out, pv_, pvLength_);
  AppendMac(out, start, mac_, macKey_);
}

// --- Confirm1, Confirm2 ---------------------------------------------------------------------

MessageConfirmBase::MessageConfirmBase(Session& session, uint64_t type) : Message(type, 76), session_(&session) {
  std::memcpy(h0_, session.chain().H0, 32);
  Crypto::randomBytes(iv_, 16);
  if (type == kConfirm2) setTimer(150, 1200, 10);
}

MessageConfirmBase::MessageConfirmBase(Session& session, const sip::Data& bytes)
    : Message(bytes, 76), session_(&session) {
  const uint8_t* p = raw();
  confirmMac_ = ReadU64(p + 12);
  std::memcpy(iv_, p + 20, 16);
  decrypt();
}

sip::Data MessageConfirmBase::getEncryptedPart() const {
  return sip::Data(bytes_.data() + 36, bytes_.size() - 36);
}

void MessageConfirmBase::decrypt() {
  const sip::Data plain = session_->decrypt_confirm(getEncryptedPart(), iv_);
  if (plain.size() < 40) WrongSize();
  const uint8_t* p = Bytes(plain);
  std::memcpy(h0_, p, 32);
  const uint32_t flags = ReadU32(p + 32);
  e_ = (flags & 8) != 0;
  v_ = (flags & 4) != 0;
  a_ = (flags & 2) != 0;
  d_ = (flags & 1) != 0;
  expiry_ = ReadU32(p + 36);
}

void MessageConfirmBase::encode(sip::Data& out) const {
  sip::Data plain;
  AppendBytes(plain, h0_, 32);
  AppendU32(plain, (e_ ? 8u : 0u) | (v_ ? 4u : 0u) | (a_ ? 2u : 0u) | (d_ ? 1u : 0u));
  AppendU32(plain, expiry_);
  const sip::Data cipher = session_->encrypt_confirm(plain, iv_);
  Crypto::secureWipe(plain);
  confirmMac_ = session_->calc_confirm_mac(cipher, session_->crypto().confirmMacKey);
  encodeHeader(out);
  AppendU64(out, confirmMac_);
  AppendBytes(out, iv_, 16);
  out += cipher;
}

// --- Error, Ping, PingACK ------------------------------------------------------------------

MessageError::MessageError(const Session& session) : Message(kError, 16) {
  code_ = session.localErrorCode() != 0 ? session.localErrorCode() : session.peerErrorCode();
}

MessageError::MessageError(const sip::Data& bytes) : Message(bytes, 16) { code_ = ReadU32(raw() + 12); }

void MessageError::encode(sip::Data& out) const {
  encodeHeader(out);
  AppendU32(out, code_);
}

MessagePing::MessagePing(const Session& session) : MessagePing(session, kPing, 24) {}

MessagePing::MessagePing(const Session& session, uint64_t type, uint16_t length) : Message(type, length) {
  endpointHash_ = EndpointHash(session.ownZid());
}

MessagePing::MessagePing(const sip::Data& bytes) : MessagePing(bytes, 24) {}

MessagePing::MessagePing(const sip::Data& bytes, size_t minimum) : Message(bytes, minimum) {
  endpointHash_ = ReadU64(raw() + 16);
}

void MessagePing::encode(sip::Data& out) const {
  encodeHeader(out);
  AppendU32(out, kVersion);
  AppendU64(out, endpointHash_);
}

MessagePingACK::MessagePingACK(const Session& session) : MessagePing(session, kPingACK, 36) {}

MessagePingACK::MessagePingACK(const sip::Data& bytes) : MessagePing(bytes, 36) {
  pingHash_ = ReadU64(raw() + 24);
  pingSsrc_ = ReadU32(raw() + 32);
}

void MessagePingACK::encode(sip::Data& out) const {
  encodeHeader(out);
  AppendU32(out, kVersion);
  AppendU64(out, endpointHash_);
  AppendU64(out, pingHash_);
  AppendU32(out, pingSsrc_);
}

}  // namespace zrtp
