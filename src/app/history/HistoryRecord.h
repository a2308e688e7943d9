// What the history service records of the objects that report events: each reporter hands
// it a small view of itself, so that the history library needs nothing of the call, account
// or contact libraries above it. The view also holds the reporter's kept row. Application
// thread only.
#pragma once

#include <string>

namespace XHistory {
class History;
}

class IHistoryCall {
 public:
  // Rejected by the phone's automatic rejection on arrival: nothing is recorded.
  virtual bool IsAutoRejected() const = 0;
  virtual std::u16string GetHistoryNumber() const = 0;
  // The account's "ident", the contact's store identifier (else the one it keeps), and the
  // provider text; empty when there is none.
  virtual std::u16string GetHistoryAccount() const = 0;
  virtual std::u16string GetHistoryContact() const = 0;
  virtual std::u16string GetHistoryProvider() const = 0;
  // The call's creation time as history time text.
  virtual std::u16string GetHistoryCreationTime() const = 0;
  // The row the call keeps (its owner holds one reference), or null.
  virtual XHistory::History* GetHistoryRow() const = 0;
  // Takes over the reference of row, releasing the row kept before.
  virtual void KeepHistoryRow(XHistory::History* row) = 0;

 protected:
  ~IHistoryCall() = default;
};

class IHistoryAccount {
 public:
  virtual XHistory::History* GetHistoryRow() const = 0;
  virtual void KeepHistoryRow(XHistory::History* row) = 0;

 protected:
  ~IHistoryAccount() = default;
};
