// The base of every contact source: the subscribed handlers and what they are told, the
// source's contacts by identifier, the continuous search (the filter whose result is the
// source's current set, run one at a time, reporting only differences) and the worker
// thread. A source adds its own Search and Lookup. Everything but the contact map runs on
// the application thread; the map is shared with the worker under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xservice/common/Worker.h"
#include "xservice/contact/Query.h"
#include "xservice/contact/XContact.h"

namespace XContactImp {

class Control;

// What a search found, on its way to the application thread; one reference each.
struct FoundSet {
  using Entry = std::pair<std::u16string, XContact::Contact*>;
  // The objects the source knew under these identifiers as of generation (its count of
  // replaced known objects): while it is the same, the delivery need not look them up again.
  std::vector<Entry> known;
  uint64_t generation = 0;
  // Everything else, by identifier once folded: the last one stored under an identifier kept.
  std::vector<Entry> rows;
  size_t rowsFolded = 0;

  size_t Size() const { return known.size() + rows.size(); }
  void FoldRows();
  void ReleaseAll();
};

// Gives each phone of the contact that has a number and no normalised form one, as a source
// that takes the contact in does.
void FillNormalForms(XContact::Contact* contact);

class Service
    : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Service, XContact::Handler, XCommonImp::Worker> {
 public:
  using ContactOp = void (XContact::Handler::*)(XContact::Contact*, XContact::Service*);

  Service(int32_t serviceFlags, int32_t capabilities);
  ~Service() override;

  // The source's own search: results to handler, the running search in *rpControl.
  virtual XError Search(Query* query, int32_t limit, XContact::Handler* handler, XCommon::Control** rpControl) = 0;

  XError CreateContact(XContact::Contact** rpContact) override;
  XError SetFilter(XContact::Filter* filter, int32_t limit) override;
  XError Find(XContact::Filter* filter, int32_t limit, XContact::Handler* handler,
              XCommon::Control** rpControl) override;
  XError Subscribe(XContact::Handler* handler) override;
  XError Unsubscribe(XContact::Handler* handler) override;
  XError SetUserData(void* data) override;
  XError GetUserData(void** data) override;
  XError GetCapabilities(int32_t* bits) override;
  XError GetEndSuperseded(bool* superseded) override;

  // The base's own handler, which receives the continuous search's results.
  void OnSearchComplete(XContact::Service* service) override;
  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override {}
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}

  // For the sources.
  // The argument checks of every source's Search and Lookup: false after logging why.
  static bool SearchArgumentsValid(const Query* query, const XContact::Handler* handler);
  static bool LookupArgumentsValid(const char16_t* id, uint32_t length, const XContact::Handler* handler);
  XError AddContact(XContact::Contact* contact);
  XError StartControl(XCommon::Control** rpControl, Control* control, void (Control::*job)());
  template <class C>
  XError StartControl(XCommon::Control** rpControl, C* control, void (C::*job)()) {
    return StartControl(rpControl, static_cast<Control*>(control), static_cast<void (Control::*)()>(job));
  }
  void SetError(int32_t code);
  void PostError(int32_t code);  // from the worker: runs SetError on the application thread
  void SetStatus(int32_t status);
  // Back to connecting with no error, the handlers not told: a source starting over (a new
  // sign-in) reports its outcome as a fresh one.
  void RestartQuietly() {
    error_ = 0;
    status_ = XContact::kConnecting;
  }
  void NotifyContact(XContact::Contact* contact, ContactOp op);
  // Tells the handler of what was found, each as the object the source knows under its
  // identifier; the set's references are used up.
  XError Deliver(FoundSet& found, XContact::Handler* handler);
  int32_t ServiceFlags() const { return serviceFlags_; }
  int32_t Status() const { return status_; }
  XContact::Service* AsService() { return this; }
  // The contact known under the identifier, with a new reference, or null. Any thread.
  XContact::Contact* Known(const std::u16string& id, uint64_t* generation = nullptr);
  // The contacts known under every one of the identifiers, in their order, with a reference
  // each, and the generation they were read at; false (and none) when one of them is not known.
  bool KnownAll(const std::vector<std::u16string>& ids, std::vector<FoundSet::Entry>& known, uint64_t* generation);

 protected:
  void OnFinalRelease() override;
  // Before a delivery tells of the found contacts (every entry its known object by then): a
  // source whose objects may have gone stale brings them up to date here. Application thread.
  virtual void RefreshFound(FoundSet&) {}
  // Puts the contact into the map under the identifier (with a reference), replacing an
  // earlier one, and, when the filter last set finds it, into the set the handlers have been
  // told about: true when it is (or was) in that set.
  bool AddShown(const std::u16string& id, XContact::Contact* contact);
  // Takes the contact out of the shown set and the running search's set.
  void RemoveShown(XContact::Contact* contact);
  // Tells the handlers of a saved edit of a known contact; by the filter last set, as a new
  // contact joins the shown set, it then joins it (told as inserted) or leaves it (told as
  // removed).
  void ShowEdited(XContact::Contact* contact);
  // Adds contacts no search has shown (new objects; their references move into the shown
  // set) and tells the handlers of each.
  void ShowNew(std::vector<XContact::Contact*> contacts);
  // Runs call on the application thread after the delay, unless the source has gone by
  // then. Any thread.
  void PostToApplication(std::function<void()> call, uint32_t delayMs = 0);

  std::mutex mapMutex_;  // guards contacts_; held by in-place sources while they scan it
  std::map<std::u16string, XContact::Contact*> contacts_;  // one reference each
  uint64_t generation_ = 0;  // under mapMutex_: how many times a known object was replaced
  // Stores the contact under the identifier in contacts_ (with a reference), replacing an
  // earlier one.
  void StoreKnown(const std::u16string& id, XContact::Contact* contact);

 private:
  void StartContinuous();
  // Sorts a search's reports by address and drops repeats with their references.
  static void FoldReports(std::vector<XContact::Contact*>& reports);
  // The continuous search of a source in error: ended for the handlers without a result.
  void EndFailedSearch();
  void ErrorFromWorker(int code) { SetError(code); }
  // A copy of the handler set, each entry with a reference, for one notification loop.
  struct Handlers {
    explicit Handlers(const std::set<XContact::Handler*>& set);
    ~Handlers();
    std::set<XContact::Handler*> set;
  };

  int32_t capabilities_;
  uint64_t group_ = 0;
  std::mutex groupMutex_;  // orders a worker's PostError against the cancel of group_
  int32_t serviceFlags_;
  std::set<XContact::Handler*> handlers_;  // one reference each
  // Vectors, not tree sets: a search reports thousands of contacts per keystroke, and the
  // differences of two sorted vectors take one linear pass with no node per contact.
  std::vector<XContact::Contact*> incoming_;  // reported by the running search, one reference per report
  std::vector<XContact::Contact*> current_;   // what the handlers have been told about, by address; one each
  int32_t error_ = 0;
  int32_t status_ = XContact::kConnecting;
  void* userData_ = nullptr;
  int32_t limit_ = 0;
  Query* pending_ = nullptr;             // a continuous search not started yet
  Query* filter_ = nullptr;              // the continuous search's query last set, once one was
  XCommon::Control* running_ = nullptr;  // the continuous search in progress
  bool endSuperseded_ = false;           // while an end is told: a newer filter's search runs next
};

// A running search or lookup of a source, behind the caller's XCommon::Control handle:
// filled on the worker, delivered on the application thread; releasing the handle cancels.
class Control : public XCommonImp::TRefCount<XCommonImp::CRefCount, XCommon::Control> {
 public:
  Control(Service* source, XContact::Handler* handler, int32_t limit);
  ~Control() override;

  XError Found(XContact::Contact* contact);
  // A contact the worker read: found as the object the source knows under its identifier
  // when there is one, else as itself. Not under the source's map lock, which it takes.
  XError FoundRow(XContact::Contact* row);
  // The contacts the source knows under the identifiers, found as they are; false (and none
  // found) when it does not know one of them. Not under the source's map lock.
  bool FoundIfAllKnown(const std::vector<std::u16string>& ids);
  bool FoundIfKnown(std::u16string id);
  bool ShouldStop();
  void Finish();
  // On the application thread: what was found, to the handler.
  virtual void Deliver();
  bool Cancelled() const { return cancelled_.load(); }

 protected:
  void OnFinalRelease() override;
  // Moves the entries (found known as of generation) into the found set.
  void AddKnown(FoundSet::Entry* entries, size_t count, uint64_t generation);
  void AddKnown(std::vector<FoundSet::Entry>&& entries, uint64_t generation);

  Service* source_;             // internal reference: the handle must not keep the source in use
  XContact::Handler* handler_;  // counted until the handle's last release, on the application thread
  std::atomic<bool> cancelled_{false};
  uint32_t limit_;  // all ones: none
  uint64_t group_ = 0;
  std::mutex cancelMutex_;  // orders Finish's post against the cancel
  std::mutex foundMutex_;
  // Vectors, not a tree keyed by identifier: a search over a large store finds every contact
  // at each keystroke, and a node per found contact made on the worker was walked and freed on
  // the application thread.
  FoundSet found_;
};

// A running search (a query) or lookup (an identifier) of a source that reads on its worker.
class QueryControl : public Control {
 public:
  QueryControl(Service* source, Query* query, std::u16string id, XContact::Handler* handler, int32_t limit);
  ~QueryControl() override;

  Query* const query;       // counted; null for a lookup
  const std::u16string id;  // empty for a search
};

}  // namespace XContactImp
