// The RFC 3312 precondition set of one media stream ("qos" and any type a peer names). Each
// audio and video stream holds one; the SIP call decodes the peer's attributes into it and
// encodes its own. Only the set's construction lives here so far; the call's side adds the rest.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace qtx {

class CPreconditions {
 public:
  class CPreconditionType {
   public:
    explicit CPreconditionType(std::string name) : name_(std::move(name)) {}
    virtual ~CPreconditionType() = default;
    const std::string& Name() const { return name_; }

   private:
    std::string name_;
  };

  // A set with one type of that name and no statuses.
  explicit CPreconditions(const std::string& type) { types_[type] = std::make_shared<CPreconditionType>(type); }
  virtual ~CPreconditions() = default;

  bool HasType(const std::string& type) const { return types_.count(type) != 0; }

 private:
  std::map<std::string, std::shared_ptr<CPreconditionType>> types_;  // by name, byte order
  bool unknownMandatory_ = false;  // the peer demanded a type not known before
};

}  // namespace qtx
