// application/sdp body (RFC 4566): session, media lines with their codecs (payload type,
// name, rate, fmtp parameters, encoding parameters), connections, bandwidths, times and
// attributes in the order added. A medium not marked "write all rtpmap" leaves out the
// "a=rtpmap:" line of a codec with a static payload type (RFC 3551) and no parameters;
// "a=fmtp:" lines are never left out. Used by the call code for offers and answers, MSRP
// and RTSP. One thread per object.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "sip/message/Contents.h"

namespace sip {

// Ordered attributes: "a=key:value" or "a=key" (empty value). The first two are held in
// place (a medium usually carries a direction and one or two more).
class SdpAttributes {
 public:
  using Storage = boost::container::small_vector<std::pair<Data, Data>, 2>;
  void add(const Data& key, const Data& value = Data::Empty) { grow().emplace_back(key, value); }
  void add(Data&& key, Data&& value = Data()) { grow().emplace_back(std::move(key), std::move(value)); }
  // Builds the pair in place from text of the body being parsed.
  void addText(std::string_view key, std::string_view value) {
    grow().emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
  }
  bool exists(const Data& key) const;
  std::list<Data> getValues(const Data& key) const;
  void clear(const Data& key);
  // Drops every attribute whose key is one of `keys`, in one pass.
  void clear(std::initializer_list<std::reference_wrapper<const Data>> keys);
  void clearAll() { list_.clear(); }
  // Moves out every value whose text lives outside the Data (longer than it holds in place),
  // leaving it empty: a writer that replaces this description reuses their storage.
  void moveLongValuesTo(std::vector<Data>& out);
  void reserve(size_t n) { list_.reserve(n); }
  const Storage& all() const { return list_; }

 private:
  // Doubles the room once the place in the object is full, instead of growing by a few.
  Storage& grow() {
    if (list_.size() == list_.capacity()) list_.reserve(list_.size() * 2);
    return list_;
  }
  Storage list_;
};

class SdpContents : public Contents {
 public:
  enum AddrType { IP4 = 1, IP6 };

  class Session {
   public:
    class Origin {
     public:
      Origin() = default;
      Origin(const Data& user, uint64_t sessionId, uint64_t version, AddrType type, const Data& address)
          : user_(user), sessionId_(sessionId), version_(version), addrType_(type), address_(address) {}
      Data& user() { return user_; }
      const Data& user() const { return user_; }
      uint64_t& getSessionId() { return sessionId_; }
      uint64_t getSessionId() const { return sessionId_; }
      uint64_t& getVersion() { return version_; }
      uint64_t getVersion() const { return version_; }
      void setVersion(uint64_t v) { version_ = v; }
      AddrType getAddressType() const { return addrType_; }
      const Data& getAddress() const { return address_; }
      void setAddress(const Data& address, AddrType type = IP4) { address_ = address; addrType_ = type; }

     private:
      friend class Session;
      Data user_;
      uint64_t sessionId_ = 0;
      uint64_t version_ = 0;
      AddrType addrType_ = IP4;
      Data address_ = "0.0.0.0";
    };

    class Connection {
     public:
      Connection() = default;
      Connection(AddrType type, const Data& address, unsigned long ttl = 0)
          : addrType_(type), address_(address), ttl_(ttl) {}
      AddrType getAddressType() const { return addrType_; }
      const Data& getAddress() const { return address_; }
      void setAddress(const Data& address, AddrType type = IP4) { address_ = address; addrType_ = type; }
      unsigned long& ttl() { return ttl_; }
      unsigned long ttl() const { return ttl_; }
      unsigned long& count() { return count_; }  // multicast address count, 0 for none
      unsigned long count() const { return count_; }
      void encode(std::ostream& os) const;

     private:
      AddrType addrType_ = IP4;
      Data address_;
      unsigned long ttl_ = 0;
      unsigned long count_ = 0;
    };

    class Bandwidth {
     public:
      Bandwidth(const Data& modifier, unsigned long kbPerSecond) : modifier_(modifier), kbPerSecond_(kbPerSecond) {}
      const Data& modifier() const { return modifier_; }
      unsigned long kbPerSecond() const { return kbPerSecond_; }

     private:
      Data modifier_;
      unsigned long kbPerSecond_;
    };

    class Time {
     public:
      Time(uint64_t start, uint64_t stop) : start_(start), stop_(stop) {}
      uint64_t getStart() const { return start_; }
      uint64_t getStop() const { return stop_; }
      std::vector<Data>& repeats() { return repeats_; }  // r= lines, as text
      const std::vector<Data>& repeats() const { return repeats_; }

     private:
      uint64_t start_;
      uint64_t stop_;
      std::vector<Data> repeats_;
    };

    class Codec {
     public:
      // User-provided, so a codec made in place by emplace_back() is not cleared as a whole
      // before its members set themselves.
      Codec() {}  // NOLINT(modernize-use-equals-default)
      Codec(const Data& name, unsigned long rate, const Data& parameters = Data::Empty,
            const Data& encodingParameters = Data::Empty)
          : name_(name), rate_(rate), parameters_(parameters), encodingParameters_(encodingParameters) {}
      Codec(const Data& name, int payloadType, unsigned long rate)
          : name_(name), rate_(rate), payloadType_(payloadType) {}
      // As the constructor above, over this codec's texts (their storage is reused).
      void set(const Data& name, int payloadType, unsigned long rate) {
        name_ = name;
        payloadType_ = payloadType;
        rate_ = rate;
        parameters_.clear();
        encodingParameters_.clear();
      }

      const Data& getName() const { return name_; }
      unsigned long getRate() const { return rate_; }
      int& payloadType() { return payloadType_; }
      int payloadType() const { return payloadType_; }
      Data& parameters() { return parameters_; }  // fmtp text
      const Data& parameters() const { return parameters_; }
      Data& encodingParameters() { return encodingParameters_; }  // e.g. channel count
      const Data& encodingParameters() const { return encodingParameters_; }
      // Same name (any case) and rate.
      bool operator==(const Codec& o) const { return rate_ == o.rate_ && name_.isEqualNoCase(o.name_); }

      // RFC 3551 static payload types: 0, 3 to 18, 25, 26, 28, 31 to 34.
      static const std::map<int, Codec>& getStaticCodecs();
      static bool isStaticPayloadType(int pt) { return getStaticCodecs().count(pt) != 0; }

     private:
      friend class Session;
      Data name_;
      unsigned long rate_ = 0;
      int payloadType_ = -1;
      Data parameters_;
      Data encodingParameters_;
    };

    class Medium {
     public:
      Medium() = default;
      Medium(const Data& name, unsigned long port, unsigned long multicast, const Data& protocol)
          : name_(name), port_(port), multicast_(multicast), protocol_(protocol) {}
      // A copy taken out of a session keeps that session's attributes and connection, so
      // its session-level fall-backs still work after the session is gone.
      Medium(const Medium& o);
      Medium& operator=(const Medium& o);
      // Back to a medium as the constructor makes it (no attributes, connections,
      // bandwidths, formats or information), keeping the storage it held, for a writer that
      // rebuilds a description in place. The codecs are left as they were: the writer
      // resizes codecs() and sets each one over the old (see Codec::set).
      void rewrite(const Data& name, unsigned long port, const Data& protocol);

      const Data& name() const { return name_; }
      unsigned long port() const { return port_; }
      void setPort(unsigned long port) { port_ = port; }
      unsigned long multicast() const { return multicast_; }
      const Data& protocol() const { return protocol_; }
      Data& information() { return information_; }
      const Data& information() const { return information_; }

      // Formats that are no RTP payload types (MSRP "*", T.38 "t38", ...), in m-line order.
      const std::vector<Data>& getFormats() const { return formats_; }
      void addFormat(const Data& f) { formats_.push_back(f); }
      void clearFormats() { formats_.clear(); }
      // Codecs in m-line order; rtpmap and fmtp of received lines are folded into them.
      // Held in one block (a received m-line reserves room for all its formats at once);
      // adding or erasing a codec moves the ones behind it, as in a vector.
      using CodecContainer = std::vector<Codec>;
      const CodecContainer& codecs() const { return codecs_; }
      CodecContainer& codecs() { return codecs_; }
      void addCodec(const Codec& c) { codecs_.push_back(c); }
      void addCodec(Codec&& c) { codecs_.push_back(std::move(c)); }
      void clearCodecs() { codecs_.clear(); }

      void addConnection(const Connection& c) { connections_.push_back(c); }
      const std::list<Connection>& getMediumConnections() const { return connections_; }
      std::list<Connection>& getMediumConnections() { return connections_; }
      // The medium's connections, or the session's when it has none.
      std::list<Connection> getConnections() const;
      void addBandwidth(const Bandwidth& b) { bandwidths_.push_back(b); }
      const std::vector<Bandwidth>& bandwidths() const { return bandwidths_; }

      void addAttribute(const Data& key, const Data& value = Data::Empty) { attributes_.add(key, value); }
      void addAttribute(const Data& key, Data&& value) { attributes_.add(Data(key), std::move(value)); }
      // Room for n attributes in one allocation (a writer that knows how many it adds).
      void reserveAttributes(size_t n) { attributes_.reserve(n); }
      // See SdpAttributes::moveLongValuesTo; for a description about to be replaced.
      void moveLongAttributeValuesTo(std::vector<Data>& out) { attributes_.moveLongValuesTo(out); }
      // Attribute of the medium, or of the session when the medium has none of that key.
      bool exists(const Data& key) const;
      std::list<Data> getValues(const Data& key) const;
      void clearAttribute(const Data& key) { attributes_.clear(key); }
      void clearAttributes(std::initializer_list<std::reference_wrapper<const Data>> keys) { attributes_.clear(keys); }
      const SdpAttributes& attributes() const { return attributes_; }

      void setWriteAllRtpmap(bool all) { writeAllRtpmap_ = all; }
      bool getWriteAllRtpmap() const { return writeAllRtpmap_; }

      void encode(std::ostream& os) const;
      void encodeTo(std::string& out) const;  // appends

     private:
      friend class Session;
      size_t encodedBound() const;
      Data name_;
      unsigned long port_ = 0;
      unsigned long multicast_ = 0;  // port count after '/', 0 for none
      Data protocol_;
      Data information_;
      std::vector<Data> formats_;
      CodecContainer codecs_;
      std::list<Connection> connections_;
      std::vector<Bandwidth> bandwidths_;
      Data encryption_;
      SdpAttributes attributes_;
      bool writeAllRtpmap_ = true;
      const Session* session_ = nullptr;  // owner, for session-level fall-backs
      SdpAttributes sessionAttributes_;     // fall-backs of a medium outside a session
      std::list<Connection> sessionConnections_;
    };

    Session() = default;
    Session(const Session& o);
    Session& operator=(const Session& o);

    int& version() { return version_; }
    int version() const { return version_; }
    Origin& origin() { return origin_; }
    const Origin& origin() const { return origin_; }
    Data& name() { return name_; }
    const Data& name() const { return name_; }
    Data& information() { return information_; }
    const Data& information() const { return information_; }
    Data& uri() { return uri_; }
    const Data& uri() const { return uri_; }
    std::vector<Data>& emails() { return emails_; }
    const std::vector<Data>& emails() const { return emails_; }
    std::vector<Data>& phones() { return phones_; }
    const std::vector<Data>& phones() const { return phones_; }
    bool hasConnection() const { return hasConnection_; }
    Connection& connection() { hasConnection_ = true; return connection_; }
    const Connection& connection() const { return connection_; }
    void clearConnection() { hasConnection_ = false; connection_ = Connection(); }
    void addBandwidth(const Bandwidth& b) { bandwidths_.push_back(b); }
    const std::vector<Bandwidth>& bandwidths() const { return bandwidths_; }
    // Nearly every session has exactly one t= line, which is held in place.
    using TimeContainer = boost::container::small_vector<Time, 1>;
    void addTime(const Time& t) { times_.push_back(t); }
    TimeContainer& getTimes() { return times_; }
    const TimeContainer& getTimes() const { return times_; }

    void addAttribute(const Data& key, const Data& value = Data::Empty) { attributes_.add(key, value); }
    bool exists(const Data& key) const { return attributes_.exists(key); }
    std::list<Data> getValues(const Data& key) const { return attributes_.getValues(key); }
    void clearAttribute(const Data& key) { attributes_.clear(key); }
    const SdpAttributes& attributes() const { return attributes_; }

    void addMedium(const Medium& m);
    void clearMedium() { media_.clear(); }
    // A list: references to media stay valid while media are added or removed.
    using MediumContainer = std::list<Medium>;
    MediumContainer& media() { return media_; }
    const MediumContainer& media() const { return media_; }

    // Back to a new session's fields with `media` media lines, keeping the storage held, for
    // a writer that rebuilds the description in place: the media already there stay as they
    // are for it to rewrite one by one (Medium::rewrite), the ones added are new.
    void rewrite(size_t media);

    void parse(ParseBuffer& pb);
    void encode(std::ostream& os) const;
    void encodeTo(std::string& out) const;  // appends

   private:
    void adoptMedia();
    void reset();  // back to a default session, keeping storage

    int version_ = 0;
    Origin origin_;
    Data name_;
    Data information_;
    Data uri_;
    std::vector<Data> emails_;
    std::vector<Data> phones_;
    bool hasConnection_ = false;
    Connection connection_;
    std::vector<Bandwidth> bandwidths_;
    TimeContainer times_;
    std::vector<Data> timezones_;  // z= lines
    Data encryption_;              // k= line
    SdpAttributes attributes_;
    MediumContainer media_;
  };

  SdpContents();
  SdpContents(const HeaderFieldValue& hfv, const Mime& type);

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<SdpContents>(*this); }
  const char* errorContext() const override { return "SdpContents"; }

  Session& session() { writable(); return session_; }
  const Session& session() const { checkParsed(); return session_; }

  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;
  void encodeParsedTo(std::string& out) const override;

 private:
  Session session_;
};

}  // namespace sip
