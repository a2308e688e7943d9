// A contact as the call sees it, for the call tests: its identifier, hidden mark, name parts
// and the call phones added to it. Test thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/call/CallContact.h"
#include "app/framework/RefCount.h"

namespace calltest {

class TestCallContact : public TRefCount, public ICallContactObject {
 public:
  explicit TestCallContact(std::u16string id = u"") : id_(std::move(id)) {}
  void AddRefContact() override { AddRef(); }
  void ReleaseContact() override { Release(); }
  std::u16string GetId() const override { return id_; }
  bool IsHidden() const override { return hidden_; }
  void SetHidden(bool hidden) override { hidden_ = hidden; }
  void SetNameParts(const std::u16string& first, const std::u16string& middle, const std::u16string& last) override {
    first_ = first;
    middle_ = middle;
    last_ = last;
  }
  std::u16string GetFirstName() const override { return first_; }
  std::u16string GetMiddleName() const override { return middle_; }
  std::u16string GetLastName() const override { return last_; }
  void AddCallPhone(const std::u16string& number, const std::u16string& account) override {
    phones.emplace_back(number, account);
  }
  CVariant GetAPIValue() override { return CVariant::Make(CVariant::SCRIPTOBJECT, 0); }

  std::vector<std::pair<std::u16string, std::u16string>> phones;  // (number, account)

 private:
  std::u16string id_;
  bool hidden_ = false;
  std::u16string first_, middle_, last_;
};

inline TRefCountPtr<TestCallContact> MakeTestCallContact(std::u16string id = u"") {
  return MakeCounted<TestCallContact>(std::move(id));
}

}  // namespace calltest
