// The contact manager: merges the current sets of several contact sources into one list,
// sorted by the application's compare function or sort key, read by index. It sets one filter on every
// source as its continuous search and follows what the sources report. The application's
// contact list owns one; everything runs on the application thread, without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/contact/XContact.h"

namespace XContact {

// Negative when a sorts before b, 0 when equal, positive otherwise.
using CompareFunction = int32_t (*)(Contact* a, Contact* b, void* userData);
// The text a contact sorts by, compared code unit by code unit. The manager builds it once
// per contact and keeps it until the contact is updated or the key function changes, so a
// sort of many contacts reads each contact's records once instead of at every comparison.
using SortKeyFunction = void (*)(Contact* contact, void* userData, std::u16string* key);
// A group read afresh for every contact at each sort, ordered before the key (smaller
// first): for what changes without the store being told (a contact's presence).
using SortRankFunction = int32_t (*)(Contact* contact, void* userData);

class Manager : public XCommon::Object {
 public:
  virtual XError SetCompare(CompareFunction compare, void* userData) = 0;
  virtual XError GetCount(int32_t* count) = 0;
  virtual XError GetContact(uint32_t index, Contact** rpContact, Service** rpService) = 0;
  virtual XError Search(Filter* filter, int32_t limit) = 0;
  virtual XError AddService(Service* service, int32_t limit) = 0;
  virtual XError RemoveService(Service* service) = 0;
  // Orders by rank (when given), then key, then address; replaces the compare function.
  virtual XError SetSortKey(SortKeyFunction key, SortRankFunction rank, void* userData) = 0;

 protected:
  ~Manager() = default;
};

XError CreateManager(Manager** rpTarget);

}  // namespace XContact

namespace XContactImp {

class Manager : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Manager, XContact::Handler> {
 public:
  Manager();
  ~Manager() override;

  XError SetCompare(XContact::CompareFunction compare, void* userData) override;
  XError GetCount(int32_t* count) override;
  XError GetContact(uint32_t index, XContact::Contact** rpContact, XContact::Service** rpService) override;
  XError Search(XContact::Filter* filter, int32_t limit) override;
  XError AddService(XContact::Service* service, int32_t limit) override;
  XError RemoveService(XContact::Service* service) override;
  XError SetSortKey(XContact::SortKeyFunction key, XContact::SortRankFunction rank, void* userData) override;

  void OnSearchComplete(XContact::Service*) override;
  void OnContactInserted(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactUpdated(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactRemoved(XContact::Contact* contact, XContact::Service* service) override;
  void OnContactDeleted(XContact::Contact* contact, XContact::Service* service) override;
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}

 private:
  // A listed contact, in a slot of entries_ that stays its own while it is listed or parked.
  struct Entry {
    XContact::Contact* contact = nullptr;  // counted; null in a free slot
    XContact::Service* source = nullptr;   // not counted
    uint32_t keyAt = 0;                    // its key in keys_, once built
    uint32_t keyLength = 0;
    int32_t rank = 0;       // as of the last sort
    bool leaving = false;   // removed; leaves the array at the next compaction
    bool deleted = false;   // gone from its source: its key is not kept
    bool keyBuilt = false;
    // Left the list since the last search ended, kept with its key and its reference (so its
    // address cannot be taken by another meanwhile): a search narrowed and then cleared brings
    // most of them back, and building a key reads the contact's records. Not in contacts_.
    bool parked = false;
    bool returning = false;  // parked, then inserted again: placed into contacts_ at the next read
    bool moving = false;     // listed, its key dropped by an update: placed again at the end
    uint32_t parkedAt = 0;   // its place in parked_
  };
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  // The compare function, then the address: a total order even when the function calls
  // two contacts equal.
  bool Before(uint32_t a, uint32_t b) const;
  std::u16string_view KeyOf(const Entry& e) const { return {keys_.data() + e.keyAt, e.keyLength}; }
  void SetKey(Entry& e, const std::u16string& key);
  void DropKey(Entry& e);
  void SortIfNeeded();
  // Between the application thread's other jobs while contacts arrive: builds the keys of
  // those that came, sorts them as a run of their own and merges runs of like size, a bounded
  // share of the work each turn, so that the first read after a large fill or import finds the
  // list almost sorted instead of sorting every contact at once.
  void Tidy();
  void PostTidy();
  // The sorted runs that make up contacts_ from its start (their ends), or none when the order
  // of what is there is not known (keys or ranks changed): the next sort finds it as before.
  bool RunsKnown() const { return !runs_.empty(); }
  void MergeLastRuns();
  // Keys rebuilt leave their old text behind: once that is most of it, the text is made again.
  void CompactKeys();
  void Remove(XContact::Contact* contact);
  // Takes every removed contact out of the array in one pass and drops their references.
  // A source's search reports each contact that left one at a time, and the new filter
  // may drop almost all of a large list: closing each gap at once would move the rest of
  // the array every time.
  void Compact();
  void ForgetKeys();
  // Lets go of every kept key, or of those of one source's contacts.
  void DropParked(XContact::Service* source = nullptr);
  // Whether every contact listed or parked is the source's.
  bool AllFrom(const XContact::Service* source) const;
  // Empties the list and its index at once; the contacts' references are the caller's.
  std::vector<XContact::Contact*> TakeAll();
  // Frees a parked entry's slot; its reference is the caller's to let go of.
  XContact::Contact* Unpark(uint32_t slot);
  // Puts the contacts that came back since the last read at the end of contacts_, in the order
  // they had when they left: a sorted run when the list was sorted then, merged instead of
  // sorted again (most of the cost of a cleared search over a large list).
  void PlaceReturned();
  // Takes the updated contacts out of their places to the end of contacts_, in one pass: the
  // rest keep their order and runs, and only those are keyed and sorted again. Dropping the
  // runs at an update sorted the whole list at the next read (at 100,000 contacts 13-42 ms
  // for one contact saved).
  void PlaceMoved();
  // The contact's slot, or kNoSlot.
  uint32_t SlotOf(const XContact::Contact* contact) const;
  uint32_t NewSlot(XContact::Contact* contact);  // the contact's new entry, found by SlotOf from now
  void FreeSlot(uint32_t slot);
  void Rehash(size_t capacity);

  bool needsSort_ = false;
  std::vector<size_t> runs_;  // ends of the sorted runs at the start of contacts_, ascending
  uint64_t group_ = 0;        // the tidying's posted calls
  bool tidyPosted_ = false;
  XContact::CompareFunction compare_;
  XContact::SortKeyFunction key_ = nullptr;  // when set, the order is rank, key, address
  XContact::SortRankFunction rank_ = nullptr;
  void* userData_ = nullptr;
  // Compact for a list of a million contacts: the entries in one array, the list an array of
  // their slots, the keys one text, and the slots found by address in an open table of slot
  // numbers, with no node per contact anywhere.
  std::vector<Entry> entries_;        // one per contact in the list, and free slots
  std::vector<uint32_t> free_;        // free slots of entries_
  std::vector<uint32_t> contacts_;    // the list: slots, in order once sorted
  std::vector<uint32_t> index_;       // slots by the address's hash; kNoSlot empty, kGoneSlot erased
  size_t indexUsed_ = 0;              // slots and erased marks in index_
  std::u16string keys_;               // every built key, end to end
  size_t keyGarbage_ = 0;             // code units of keys_ no entry uses any more
  size_t leaving_ = 0;                                           // entries marked leaving
  size_t moving_ = 0;                                            // entries marked moving
  std::map<XContact::Service*, int32_t> services_;               // limit per source (0: the manager's); counted
  // The parked entries' slots in the order they had in the list (a slot no longer parked, or
  // parked at another place, is skipped); dropped at the first compaction after the next
  // search's end, or at once when a key may be wrong. A compaction between two ends (one
  // contact edited out of a narrowed list) parks beside them: dropping them there made the
  // cleared search build the keys of all that came back again, at 100,000 contacts some 40 ms.
  std::vector<uint32_t> parked_;
  uint64_t searchesEnded_ = 0;  // the sources' searches ended so far
  uint64_t parkedAt_ = 0;       // searchesEnded_ when parked_ was begun
  bool parkedInOrder_ = false;      // the list was sorted when they left, and their keys still hold
  std::vector<uint32_t> returned_;  // slots of returning entries, as they came
  int32_t limit_ = 0;
  XContact::Filter* filter_ = nullptr;  // counted; null when the application searched with none
};

}  // namespace XContactImp
