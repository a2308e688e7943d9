// What the history service records of the objects that report events: each reporter hands
// it a small view of itself, so that the history library needs nothing of the call, account,
// message or contact libraries above it. The view also holds the reporter's kept row. A view
// that the service keeps (a message or a contact held by a row's common detail) is counted
// through the object's own TRefCount base when it has one. Application thread only.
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

// A text message: one row per contact it went to or came from.
class IHistoryMessage {
 public:
  // The remote text of the message's contact subscription, else the message's own.
  virtual std::u16string GetHistoryPeer() const = 0;
  // The row kept for that contact identifier, or null.
  virtual XHistory::History* GetHistoryRow(const std::u16string& contact) const = 0;
  // Takes over the reference of row for that contact, releasing the row kept before.
  virtual void KeepHistoryRow(const std::u16string& contact, XHistory::History* row) = 0;

 protected:
  ~IHistoryMessage() = default;
};

// A contact as a row's common fields name it.
class IHistoryContact {
 public:
  // The identifier in its contact store; empty for a contact that is stored nowhere.
  virtual std::u16string GetHistoryStoreIdent() const = 0;
  // The identifier text the contact keeps for itself.
  virtual std::u16string GetHistoryKeptIdent() const = 0;
  // True when the contact belongs to a contact service.
  virtual bool HasContactService() const = 0;

 protected:
  ~IHistoryContact() = default;
};

class IHistoryAccount {
 public:
  virtual XHistory::History* GetHistoryRow() const = 0;
  virtual void KeepHistoryRow(XHistory::History* row) = 0;

 protected:
  ~IHistoryAccount() = default;
};
