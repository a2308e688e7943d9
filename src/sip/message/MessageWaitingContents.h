// application/simple-message-summary body (RFC 3842): Messages-Waiting, Message-Account
// and per class counts "new/old (urgent new/urgent old)". Used by the message-waiting
// handler. One thread per object.
#pragma once

#include <map>

#include "sip/message/Contents.h"
#include "sip/message/Uri.h"

namespace sip {

class MessageWaitingContents : public Contents {
 public:
  enum HeaderType { Voice = 0, Fax, Pager, Multimedia, Text, None, MAX_MW_TYPES };

  class Header {
   public:
    Header() = default;
    Header(unsigned newCount, unsigned oldCount) : new_(newCount), old_(oldCount) {}
    Header(unsigned newCount, unsigned oldCount, unsigned urgentNew, unsigned urgentOld)
        : new_(newCount), old_(oldCount), hasUrgent_(true), urgentNew_(urgentNew), urgentOld_(urgentOld) {}
    unsigned newCount() const { return new_; }
    unsigned oldCount() const { return old_; }
    bool urgent() const { return hasUrgent_; }
    unsigned urgentNewCount() const { return urgentNew_; }
    unsigned urgentOldCount() const { return urgentOld_; }

   private:
    unsigned new_ = 0;
    unsigned old_ = 0;
    bool hasUrgent_ = false;
    unsigned urgentNew_ = 0;
    unsigned urgentOld_ = 0;
  };

  struct AccountHeader {};
  static const AccountHeader mw_account;

  MessageWaitingContents() : Contents(getStaticType()) {}
  MessageWaitingContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<MessageWaitingContents>(*this); }
  const char* errorContext() const override { return "MessageWaitingContents"; }

  bool& hasMessages() { writable(); return hasMessages_; }
  bool hasMessages() const { checkParsed(); return hasMessages_; }
  bool exists(HeaderType t) const { checkParsed(); return valid(t) && present_[t]; }
  // Throws ParseException when the class is absent.
  const Header& header(HeaderType t) const;
  void setHeader(HeaderType t, const Header& h);
  void remove(HeaderType t);
  bool exists(const AccountHeader&) const { checkParsed(); return hasAccount_; }
  const Uri& header(const AccountHeader&) const { checkParsed(); return account_; }
  void setAccount(const Uri& uri) { writable(); account_ = uri; hasAccount_ = true; }
  // Other header lines, by name without regard to case.
  const std::map<Data, Data, DataLessNoCase>& optionalHeaders() const { checkParsed(); return optional_; }

  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  static bool valid(HeaderType t) { return t >= 0 && t < MAX_MW_TYPES; }

  bool hasMessages_ = false;
  Header headers_[MAX_MW_TYPES];
  bool present_[MAX_MW_TYPES] = {};
  bool hasAccount_ = false;
  Uri account_;
  std::map<Data, Data, DataLessNoCase> optional_;
};

}  // namespace sip
