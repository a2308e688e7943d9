// Stand-ins for the objects that report history events: a call, an account and a text
// message, each keeping its rows as the application's objects do.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "app/framework/RefCount.h"
#include "app/history/HistoryRecord.h"
#include "xservice/history/XHistory.h"

namespace history_doubles {

// Holds one reference to its row, from KeepHistoryRow until a replacement or the destructor
// releases it.
class Call : public IHistoryCall {
 public:
  explicit Call(std::u16string number = u"+442079460123", std::u16string account = u"account-1",
                std::u16string contact = u"", std::u16string provider = u"")
      : number_(std::move(number)),
        account_(std::move(account)),
        contact_(std::move(contact)),
        provider_(std::move(provider)) {}
  ~Call() {
    if (row) row->Release();
  }
  bool IsAutoRejected() const override { return autoRejected; }
  std::u16string GetHistoryNumber() const override { return number_; }
  std::u16string GetHistoryAccount() const override { return account_; }
  std::u16string GetHistoryContact() const override { return contact_; }
  std::u16string GetHistoryProvider() const override { return provider_; }
  // Fixed, so that a test can compare the stored Date with an exact string.
  std::u16string GetHistoryCreationTime() const override { return u"2026-12-28T05:00:00"; }
  // Lends the pointer without AddRef; a caller that outlives this object needs its own reference.
  XHistory::History* GetHistoryRow() const override { return row; }
  // Takes over the caller's reference: there is no AddRef here, and the row held before is
  // released.
  void KeepHistoryRow(XHistory::History* r) override {
    if (row) row->Release();
    row = r;
  }
  bool autoRejected = false;
  // Null until a row is kept, and still null after an event of an auto-rejected call.
  XHistory::History* row = nullptr;

 private:
  std::u16string number_, account_, contact_, provider_;
};

class Account : public IHistoryAccount {
 public:
  ~Account() {
    if (row) row->Release();
  }
  XHistory::History* GetHistoryRow() const override { return row; }
  // Same ownership as in Call: the reference passes to this object.
  void KeepHistoryRow(XHistory::History* r) override {
    if (row) row->Release();
    row = r;
  }
  XHistory::History* row = nullptr;
};

// A text message with its row per contact; counted like the application's messages.
class Message : public TRefCount, public IHistoryMessage {
 public:
  ~Message() override {
    for (auto& [contact, row] : rows) row->Release();
  }
  std::u16string GetHistoryPeer() const override { return u"sip:bob@example.org"; }
  // Uses find because operator[] would add a null entry for an unknown contact, which the
  // destructor would then dereference.
  XHistory::History* GetHistoryRow(const std::u16string& contact) const override {
    auto at = rows.find(contact);
    return at == rows.end() ? nullptr : at->second;
  }
  void KeepHistoryRow(const std::u16string& contact, XHistory::History* row) override {
    // A new contact gets a null slot here, so only a replaced row is released; events for c-1 and
    // c-2 leave two entries.
    XHistory::History*& kept = rows[contact];
    if (kept) kept->Release();
    kept = row;
  }
  std::map<std::u16string, XHistory::History*> rows;
};

}  // namespace history_doubles
