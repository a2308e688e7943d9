// A writer for the crash row: opens the history store on the file given and records call
// rows in a loop, each with five events (one save each), the last holding an error; after
// each finished row it writes the row's ID to standard output. Every seventh row it also
// records an account row and deletes every account row again. It runs until it is killed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestContext.h"
#include "app/base/DetailedError.h"
#include "app/framework/Variant.h"
#include "app/history/HistoryDeleteFilter.h"
#include "app/history/HistoryService.h"
#include "xservice/common/Text.h"
#include "xservice/history/XHistory.h"

namespace {

class Call : public IHistoryCall {
 public:
  explicit Call(long n)
      : number_(u"+4420794" + XCommonImp::FromUTF8(std::to_string(n).data(), std::to_string(n).size())) {}
  ~Call() {
    if (row_) row_->Release();
  }
  bool IsAutoRejected() const override { return false; }
  std::u16string GetHistoryNumber() const override { return number_; }
  std::u16string GetHistoryAccount() const override { return u"writer"; }
  std::u16string GetHistoryContact() const override { return u""; }
  std::u16string GetHistoryProvider() const override { return u""; }
  std::u16string GetHistoryCreationTime() const override { return CHistoryService::Now(); }
  XHistory::History* GetHistoryRow() const override { return row_; }
  void KeepHistoryRow(XHistory::History* row) override {
    if (row_) row_->Release();
    row_ = row;
  }

 private:
  std::u16string number_;
  XHistory::History* row_ = nullptr;
};

class Account : public IHistoryAccount {
 public:
  ~Account() {
    if (row_) row_->Release();
  }
  XHistory::History* GetHistoryRow() const override { return row_; }
  void KeepHistoryRow(XHistory::History* row) override {
    if (row_) row_->Release();
    row_ = row;
  }

 private:
  XHistory::History* row_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // SQLite's temporary files beside the file, in the test's folder: one opened and not yet
  // unlinked when the kill came stayed in the temporary folder of the whole run.
  setenv("SQLITE_TMPDIR", std::filesystem::path(argv[1]).parent_path().c_str(), 1);
  InstalledContext installed;
  CHistoryService service;
  const std::string path = argv[1];
  service.Start(XCommonImp::FromUTF8(path.data(), path.size()), nullptr, nullptr);
  if (!service.HasStore()) return 3;
  const CDetailedErrorNoAPI busy(486, u"Busy Here", static_cast<eErrorLayer_tag>(1), 486, 0);
  for (long n = 0;; ++n) {
    Call call(n);
    service.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
    service.AddCallEvent(call, 0x10001800, CVariant(call.GetHistoryNumber()), nullptr, false);
    service.AddCallEvent(call, 0x10001100, CVariant::FromLong(1), nullptr, false);
    service.AddCallEvent(call, 0x10001500, CVariant::FromLong(n), nullptr, false);
    service.AddCallEvent(call, 0x10001200, CVariant::FromLong(2), &busy, false);
    // Reported once stored: the adds' commits are the worker's.
    service.CommitWrites();
    XCommon::XString id;
    if (!call.GetHistoryRow() || call.GetHistoryRow()->GetID(&id) != 0) return 4;
    const std::string line = XCommonImp::ToUTF8(id.data, id.length) + "\n";
    if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 5;
    if (n % 7 == 6) {
      Account account;
      service.AddAccountEvent(account, 0x30001000, CVariant::FromLong(2), &busy, true);
      CHistoryDeleteFilter* trim = service.CreateDeleteFilter(u"");
      if (trim->AddCriterion(CHistoryDeleteFilter::eAccountEvents, u"")) trim->Delete(0, 0, false);
      trim->Release();
    }
    installed.context.RunDeferred();
  }
}
