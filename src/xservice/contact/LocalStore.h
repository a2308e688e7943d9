// The built-in contact store: a contact source over one SQLite file (ContactsV2.db). The
// worker opens the file and creates or upgrades the schema, then runs searches and lookups;
// saves, deletes and part loads run on the calling (application) thread over the same
// connection, once the open has ended. The source is "connecting" until then, and reports
// ready, or error 7 for a file it cannot open, from the application thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xservice/contact/InPlaceContact.h"
#include "xservice/contact/LocalRowDigests.h"
#include "xservice/contact/LocalTextIndex.h"
#include "xservice/contact/Service.h"
#include "xservice/query/Database.h"
#include "xservice/query/SqlBuilder.h"

namespace XContactImp {

class Local : public Service {
 public:
  class Contact;
  class Query;
  class Writing;

  Local(const std::u16string& path, int32_t serviceFlags);
  ~Local() override;

  XError Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                XCommon::Control** rpControl) override;
  XError Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) override;
  XError CreateContact(XContact::Contact** rpContact) override;

  // The eight table definitions, in the order the store creates them.
  static const XQuery::Table& ContactTable();
  static const XQuery::Table& NameTable();
  static const XQuery::Table& InfoTable();
  static const XQuery::Table& GroupsTable();
  static const XQuery::Table& PhoneTable();
  static const XQuery::Table& AvatarTable();
  static const XQuery::Table& AddressTable();
  static const XQuery::Table& DefaultTable();

  // The WHERE condition for the query; the compared values go into params.
  static XQuery::Condition BuildCondition(const XContactImp::Query& query, XQuery::ParamQuery& params);

  XQuery::Database& Db() { return db_; }
  // How many searches the kept texts answered without a statement, for the rows that check
  // the texts were what answered. Any thread.
  int32_t SearchesAnsweredByTexts() const { return textAnswers_.load(); }
  // How many times the worker read the texts from the file, for the rows that check when it
  // did (the contacts of the phone's own saves read again in their place count not). Any
  // thread.
  int32_t TextReads() const { return textReads_.load(); }
  // Whether the file opened as a database, once the open has ended (waited for). Not on the
  // worker, which knows it from its own open.
  bool Usable();
  // Waits until the worker has opened the file and created or upgraded the schema.
  // Transactions belong to the connection, not to a thread: a save on the application thread
  // that overlapped the schema work took the worker's statements into its transaction, and
  // its rollback undid them (views and triggers gone until the next start).
  void WaitForSchema();

 protected:
  void Run() override;  // the schema sequence, then the worker loop
  // Waits for the schema work before the store stops: released while the worker still
  // built the tables, the worker ran on into process exit and read the table definitions
  // after their destruction.
  void OnFinalRelease() override;
  // Known contacts read before another program last wrote the file, whose name or info row
  // the file no longer holds as they do, read them again and are told as updated.
  void RefreshFound(FoundSet& found) override;

 private:
  friend class Contact;
  // The file opened as a database, with its log: false when it cannot be.
  bool OpenFile();
  void RunQuery(Query* query);
  // The whole list read as contact numbers only, each found as the contact the store knows:
  // false at the first number it does not know (or cannot read), the rest left unread.
  bool FindKnownOnly(Query* query);
  // A text search over the texts kept in memory, each found contact as the one the store
  // knows: false (nothing found) when the texts cannot decide it or a found contact is not
  // known, and the statement then runs.
  bool FindByTexts(Query* query);
  void ReadTextsOnce();
  bool ReadTexts();  // the worker's: texts_ built, and counted
  // The worker's: the contacts the phone's own saves and deletes wrote since the texts were
  // read are read again in their place. True when the texts then stand for the file; false
  // (nothing kept) when they were never read, too much was written to follow, or something
  // else wrote the file.
  bool CatchUp();
  void CatchUpPosted();  // the worker's, posted after a write
  // A save or delete ended (application thread): the worker catches up with it, and where the
  // texts could not follow it they are read again once the writes pause, rather than at the
  // next letter typed.
  void Written();
  void RefreshWhenQuiet();  // the application thread's, timed after a write
  void RefreshTexts();      // the worker's
  const std::u16string path_;
  XQuery::Database db_;
  // The file opened as a database; nothing is written otherwise. Set by the worker under
  // schemaMutex_ with schemaReady_.
  bool usable_ = false;
  std::mutex schemaMutex_;
  std::condition_variable schemaDone_;
  bool schemaReady_ = false;  // guarded by schemaMutex_
  LocalTextIndex texts_;      // the worker's alone
  bool textsRead_ = false;    // the worker's: the texts were read once after a whole list
  std::atomic<int32_t> textAnswers_{0};
  std::atomic<int32_t> textReads_{0};
  std::atomic<bool> refreshArmed_{false};  // a RefreshWhenQuiet is due
  std::atomic<bool> catchUpArmed_{false};  // a CatchUpPosted is queued
  // What the phone's own writes changed since the texts were read, for the worker to read
  // again in their place: reading every contact again after a run of saves held the search
  // right after it some 100 ms at 100,000 contacts. Guarded by writeMutex_, which a save or
  // delete holds from before its transaction begins until it has ended (Writing), so that the
  // worker reads those contacts between two writes, never inside one.
  struct Unread {
    std::vector<int32_t> numbers;  // the contacts written, in no order, repeats and all
    int64_t own = -1;              // the connection's change count after the last of them
    bool followed = false;         // every change since the texts' read is one of those writes
  };
  std::mutex writeMutex_;
  Unread unread_;
  std::atomic<int64_t> lastWriteMs_{0};    // steady clock, at the last committed write
  // How many times the worker found the file written by another program since the last
  // search (SQLite's data version moved): a known contact read before then may hold what was
  // overwritten. Moved under digestsMutex_, with digests_.
  std::atomic<uint64_t> outsideWrites_{0};
  int64_t othersSeen_ = -1;  // the worker's: the data version at the last search
  // Found an outside write: the file's rows read as digests, and the count moved with them.
  void NoteOutsideWrite();
  std::mutex digestsMutex_;
  // The file's name and info rows as of the last outside write, for the application thread
  // to compare its contacts with; null (every stale contact read again) when they could not
  // be read.
  std::shared_ptr<const RowDigests> digests_;
};

// A save's or delete's hold of the store's writes, from before its transaction begins until it
// has ended (committed or rolled back): the contact it wrote is noted for the worker to read
// again, and the connection's changes it made are counted as the worker's to follow.
class Local::Writing {
 public:
  explicit Writing(Local& store);
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
  ~Writing();
  void About(int32_t number) { number_ = number; }

 private:
  Local& store_;
  std::lock_guard<std::mutex> lock_;
  int64_t before_;      // the connection's change count before the write
  int32_t number_ = 0;  // the contact written, once it has a number
};

class Local::Contact : public InPlace::Contact {
 public:
  Contact(Local* store, int32_t number, int32_t loaded);
  ~Contact() override;

  XError Delete() override;
  XError Save() override;
  XError SetHidden(bool hidden) override;
  XError GetHidden(bool* hidden) override;
  XError SetDefault(int32_t action, int32_t phoneId) override;
  XError IsDefault(int32_t action, int32_t phoneId, bool* isDefault) override;
  XError GetDefaultPhone(int32_t action, XContact::Phone** rpTarget) override;
  XError Copy(XContact::Contact* source) override;
  XError GetName(XContact::Name** rp) override;
  XError GetInfo(XContact::Info** rp) override;
  XError GetPhone(XContact::Phone** rp) override;
  XError GetGroup(XContact::Group** rp) override;
  XError GetAvatar(XContact::Avatar** rp) override;
  XError GetAddress(XContact::Address** rp) override;

  enum Part : int32_t { kInfo = 2, kGroups = 4, kPhones = 8, kAddresses = 16, kAvatars = 32, kDefaults = 64 };
  void Load(int32_t parts);
  int32_t Number() const { return number_; }
  // The store's count of outside writes when its name and info were read.
  uint64_t ReadAt() const { return readAt_; }
  // Reads its name and info again (application thread); false when the file holds no other.
  bool Reread(uint64_t writes);
  // Whether the file's rows (as digests) differ from the name and info it holds, where
  // Reread would read them: when they do not, it counts as read at writes.
  bool DiffersFrom(const RowDigests& file, uint64_t writes);

 private:
  XContactData::Default* FindDefault(int32_t action);
  // The DELETE statements of the lookup rows no contact names any more.
  static const std::vector<std::string>& UnusedLookupDeletes();
  Local* store_;    // internal reference: a contact keeps its store's memory, not its use
  int32_t number_;  // the "Contact" row's ID; 0 until saved
  int32_t loaded_;  // part bits whose lists hold what the file holds
  uint64_t readAt_;
};

}  // namespace XContactImp

namespace XContact {
// Creates the local store over the file at path: -7 "Not initialized" without a context, -1
// when the out pointer is not empty, else 0 with the store's one reference.
XError CreateLocal(const char16_t* path, uint32_t length, int32_t serviceFlags, Service** rpService);
}  // namespace XContact
