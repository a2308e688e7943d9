// application/pidf+xml presence document (RFC 3863): entity, tuples with id, basic status
// open/closed, contact with priority, note and timestamp, and presence-level notes. All
// texts are XML-escaped when written. Used by presence publication and served presence
// subscriptions. One thread per object.
#pragma once

#include <vector>

#include "sip/message/Contents.h"
#include "sip/message/Uri.h"

namespace sip {

class Pidf : public Contents {
 public:
  class Tuple {
   public:
    bool status = false;  // basic: open (true) or closed
    Data id;
    Data contact;
    Data contactPriority;  // as written, e.g. "0.8"; empty for none
    Data note;
    Data timeStamp;
  };

  Pidf() : Contents(getStaticType()) {}
  Pidf(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<Pidf>(*this); }
  const char* errorContext() const override { return "Pidf"; }

  void setEntity(const Uri& entity) { writable(); entity_ = entity; }
  const Uri& getEntity() const { checkParsed(); return entity_; }
  std::vector<Tuple>& getTuples() { writable(); return tuples_; }
  const std::vector<Tuple>& getTuples() const { checkParsed(); return tuples_; }
  size_t getNumTuples() const { return getTuples().size(); }
  std::vector<Data>& notes() { writable(); return notes_; }
  const std::vector<Data>& notes() const { checkParsed(); return notes_; }

  // One tuple with this id (replacing all others).
  void setSimpleId(const Data& id);
  void setSimpleStatus(bool online, const Data& note = Data::Empty, const Data& contact = Data::Empty);
  // Status of the first tuple (false without tuples); its note into *note when given.
  bool getSimpleStatus(Data* note = nullptr) const;

  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  Uri entity_;
  std::vector<Tuple> tuples_;
  std::vector<Data> notes_;
};

}  // namespace sip
