// ZRTP messages (RFC 6189 section 5, version "1.10"): one class per message, each built for
// sending from its session's state or parsed from received bytes. Parsing never reads past
// the bytes it is given: every type checks its size before it reads a field. Belongs to one
// session; used under its endpoint's mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/base/Data.h"
#include "zrtp/codes.h"
#include "zrtp/zrtp.h"

namespace zrtp {

class Session;

constexpr uint64_t kHello = TypeCode("Hello   ");
constexpr uint64_t kHelloACK = TypeCode("HelloACK");
constexpr uint64_t kCommit = TypeCode("Commit  ");
constexpr uint64_t kDHPart1 = TypeCode("DHPart1 ");
constexpr uint64_t kDHPart2 = TypeCode("DHPart2 ");
constexpr uint64_t kConfirm1 = TypeCode("Confirm1");
constexpr uint64_t kConfirm2 = TypeCode("Confirm2");
constexpr uint64_t kConf2ACK = TypeCode("Conf2ACK");
constexpr uint64_t kError = TypeCode("Error   ");
constexpr uint64_t kErrorACK = TypeCode("ErrorACK");
constexpr uint64_t kGoClear = TypeCode("GoClear ");
constexpr uint64_t kClearACK = TypeCode("ClearACK");
constexpr uint64_t kSASrelay = TypeCode("SASrelay");
constexpr uint64_t kRelayACK = TypeCode("RelayACK");
constexpr uint64_t kPing = TypeCode("Ping    ");
constexpr uint64_t kPingACK = TypeCode("PingACK ");
constexpr uint64_t kUnknown = TypeCode("Unknown ");

constexpr uint32_t kVersion = FourCC("1.10");
constexpr size_t kMaxPublicValue = 384;

class Message {
 public:
  // A bare message of a type: the header alone (ACK types), or "Unknown " with no content.
  Message(uint64_t type, uint16_t length);
  // The common parse: preamble, length, type. minimum is the least size the type needs.
  Message(const sip::Data& bytes, size_t minimum);
  virtual ~Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  virtual void encode(sip::Data& out) const;
  // The bytes: as received, or encoded once on first use.
  const sip::Data& data();

  uint64_t type() const { return type_; }
  uint16_t length() const { return length_; }
  // The type block at offset 4 when it is a known type, else "Unknown ".
  static uint64_t peekType(const uint8_t* bytes, size_t length);
  static uint64_t checkType(uint64_t type);
  // Milliseconds to wait after sendCount transmissions; 0 once they are used up.
  uint32_t retransmitInterval(uint32_t sendCount) const;
  // Milliseconds to wait for an answer after the last of the repeats; 0 while repeats remain
  // or for a message that is never repeated.
  uint32_t finalWait(uint32_t sendCount) const { return maxCount_ != 0 && sendCount > maxCount_ ? cap_ : 0; }

 protected:
  void encodeHeader(sip::Data& out) const;
  void setTimer(uint32_t initial, uint32_t cap, uint32_t maxCount) {
    initial_ = initial;
    cap_ = cap;
    maxCount_ = maxCount;
  }
  const uint8_t* raw() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }

  uint32_t initial_ = 0;
  uint32_t cap_ = 0;
  uint32_t maxCount_ = 0;
  uint16_t length_ = 0;
  uint64_t type_ = kUnknown;
  sip::Data bytes_;
};

template <uint64_t Type>
class MessageACK : public Message {
 public:
  MessageACK() : Message(Type, 12) {}
  explicit MessageACK(const sip::Data& bytes) : Message(bytes, 12) {}
};

class MessageHello : public Message {
 public:
  explicit MessageHello(const Session& session);
  explicit MessageHello(const sip::Data& bytes);
  void encode(sip::Data& out) const override;

  void setHashes(const AlgorithmList& l) { setList(0, l); }
  void setCiphers(const AlgorithmList& l) { setList(1, l); }
  void setAuthTags(const AlgorithmList& l) { setList(2, l); }
  void setKeyAgreements(const AlgorithmList& l) { setList(3, l); }
  void setSASTypes(const AlgorithmList& l) { setList(4, l); }
  void addHash(uint32_t c) { addCode(0, c); }
  void addCipher(uint32_t c) { addCode(1, c); }
  void addAuthTag(uint32_t c) { addCode(2, c); }
  void addKeyAgreement(uint32_t c) { addCode(3, c); }
  void addSASType(uint32_t c) { addCode(4, c); }
  // Bits 30 (S), 29 (M) and 28 (P) of the flag word.
  void setFlags(bool signatureCapable, bool mitm, bool passive);

  uint32_t version() const { return version_; }
  const uint8_t* H3() const { return h3_; }
  const uint8_t* zid() const { return zid_; }
  uint32_t flagWord() const;
  const AlgorithmList& hashes() const { return lists_[0]; }
  const AlgorithmList& ciphers() const { return lists_[1]; }
  const AlgorithmList& authTags() const { return lists_[2]; }
  const AlgorithmList& keyAgreements() const { return lists_[3]; }
  const AlgorithmList& sasTypes() const { return lists_[4]; }
  uint64_t mac() const { return mac_; }

 private:
  void setList(int kind, const AlgorithmList& list);
  void addCode(int kind, uint32_t code);

  uint32_t version_ = kVersion;
  uint8_t macKey_[32] = {};   // H2: not on the wire
  uint8_t h3_[32] = {};
  uint8_t zid_[12] = {};
  uint32_t flags_ = 0;        // bits 31..20 of the flag word; the counts come from the lists
  AlgorithmList lists_[5];    // hash, cipher, auth tag, key agreement, SAS
  uint64_t mac_ = 0;
};

class MessageCommit : public Message {
 public:
  explicit MessageCommit(const Session& session);
  explicit MessageCommit(const sip::Data& bytes);
  void encode(sip::Data& out) const override;

  void setHVI(const uint8_t* hvi);
  void setNonce(const uint8_t* nonce);
  void setKeyID(uint64_t keyId);
  // RFC 6189 section 4.2: which Commit wins a contention.
  bool operator>(const MessageCommit& other) const;

  const uint8_t* H2() const { return h2_; }
  const uint8_t* zid() const { return zid_; }
  uint32_t hash() const { return hash_; }
  uint32_t cipher() const { return cipher_; }
  uint32_t authTag() const { return authTag_; }
  uint32_t keyAgreement() const { return keyAgreement_; }
  uint32_t sasType() const { return sas_; }
  const uint8_t* hvi() const { return hvi_; }
  const uint8_t* nonce() const { return nonce_; }
  uint64_t keyID() const { return keyId_; }

  static bool isDHType(uint32_t keyAgreement);

 private:
  uint8_t macKey_[32] = {};   // H1: not on the wire
  uint8_t h2_[32] = {};
  uint8_t zid_[12] = {};
  uint32_t hash_ = 0, cipher_ = 0, authTag_ = 0, keyAgreement_ = 0, sas_ = 0;
  uint8_t hvi_[32] = {};
  uint8_t nonce_[16] = {};
  uint64_t keyId_ = 0;
  uint64_t mac_ = 0;
};

// DHPart1 and DHPart2 share one layout.
class MessageDHBase : public Message {
 public:
  MessageDHBase(const Session& session, uint64_t type, const char* randomLabel);
  explicit MessageDHBase(const sip::Data& bytes);
  void encode(sip::Data& out) const override;

  const uint8_t* H0() const { return macKey_; }
  const uint8_t* H1() const { return h1_; }
  uint64_t Rs1ID() const { return rs1_; }
  uint64_t Rs2ID() const { return rs2_; }
  uint64_t AuxsecretID() const { return aux_; }
  uint64_t PbxsecretID() const { return pbx_; }
  const uint8_t* Pv() const { return pv_; }
  uint64_t PvLength() const { return pvLength_; }

 private:
  uint8_t macKey_[32] = {};   // H0: not on the wire
  uint8_t h1_[32] = {};
  uint64_t rs1_ = 0, rs2_ = 0, aux_ = 0, pbx_ = 0;
  uint8_t pv_[kMaxPublicValue] = {};
  uint64_t pvLength_ = 0;
  uint64_t mac_ = 0;
};

template <uint64_t Type>
class MessageDH : public MessageDHBase {
 public:
  explicit MessageDH(const Session& session)
      : MessageDHBase(session, Type, Type == kDHPart1 ? "Responder" : "Initiator") {}
  explicit MessageDH(const sip::Data& bytes) : MessageDHBase(bytes) {}
};

// Confirm1 and Confirm2: H0, the flags and the cache expiry travel encrypted.
class MessageConfirmBase : public Message {
 public:
  MessageConfirmBase(Session& session, uint64_t type);
  MessageConfirmBase(Session& session, const sip::Data& bytes);
  void encode(sip::Data& out) const override;
  // Decrypts the received block again with the session's current keys.
  void decrypt();

  const uint8_t* H0() const { return h0_; }
  bool getE() const { return e_; }
  bool getV() const { return v_; }
  bool getA() const { return a_; }
  bool getD() const { return d_; }
  void setE(bool b) { e_ = b; }
  void setV(bool b) { v_ = b; }
  void setA(bool b) { a_ = b; }
  void setD(bool b) { d_ = b; }
  uint32_t getExpiry() const { return expiry_; }
  void setExpiry(uint32_t e) { expiry_ = e; }
  uint64_t getConfirmMac() const { return confirmMac_; }
  sip::Data getEncryptedPart() const;

 private:
  Session* session_;          // not owned: encrypts, decrypts and MACs
  mutable uint64_t confirmMac_ = 0;
  uint8_t iv_[16] = {};
  uint8_t h0_[32] = {};
  bool e_ = false, v_ = false, a_ = false, d_ = false;
  uint32_t expiry_ = 0;
};

template <uint64_t Type>
class MessageConfirm : public MessageConfirmBase {
 public:
  explicit MessageConfirm(Session& session) : MessageConfirmBase(session, Type) {}
  MessageConfirm(Session& session, const sip::Data& bytes) : MessageConfirmBase(session, bytes) {}
};

class MessageError : public Message {
 public:
  explicit MessageError(const Session& session);
  explicit MessageError(const sip::Data& bytes);
  void encode(sip::Data& out) const override;
  error_code_t code() const { return code_; }

 private:
  error_code_t code_ = 0;
};

class MessagePing : public Message {
 public:
  explicit MessagePing(const Session& session);
  explicit MessagePing(const sip::Data& bytes);
  void encode(sip::Data& out) const override;
  uint64_t endpointHash() const { return endpointHash_; }

 protected:
  MessagePing(const Session& session, uint64_t type, uint16_t length);
  MessagePing(const sip::Data& bytes, size_t minimum);
  uint64_t endpointHash_ = 0;
};

class MessagePingACK : public MessagePing {
 public:
  explicit MessagePingACK(const Session& session);
  explicit MessagePingACK(const sip::Data& bytes);
  void encode(sip::Data& out) const override;
  void setPingEndpointHash(uint64_t h) { pingHash_ = h; }
  void setPingSSRC(uint32_t s) { pingSsrc_ = s; }
  uint64_t pingEndpointHash() const { return pingHash_; }
  uint32_t pingSSRC() const { return pingSsrc_; }

 private:
  uint64_t pingHash_ = 0;
  uint32_t pingSsrc_ = 0;
};

using MessageHelloACK = MessageACK<kHelloACK>;
using MessageConf2ACK = MessageACK<kConf2ACK>;
using MessageErrorACK = MessageACK<kErrorACK>;
using MessageDHPart1 = MessageDH<kDHPart1>;
using MessageDHPart2 = MessageDH<kDHPart2>;
using MessageConfirm1 = MessageConfirm<kConfirm1>;
using MessageConfirm2 = MessageConfirm<kConfirm2>;

}  // namespace zrtp
