// The texts a contact-list search reads of every contact in the local store, kept in memory by
// the store's worker, which alone builds and reads it. A text search over them finds what the
// store's SQL search and the matcher after it find together, without reading the file: at a
// typed letter over 100,000 contacts that statement was most of the search. It stands only
// while nothing was written to the file since it was read (the connection's change mark), and
// declines what it cannot decide alike (the statement then runs as before).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xservice/query/Database.h"

namespace XContactImp {

class Query;

class LocalTextIndex {
 public:
  // Reads every contact's name, info, phones and addresses. False (and nothing kept) when the
  // file changed during the read, a write was under way, a statement failed, or a contact has
  // more than one name or info row: which of those the statement reads with a contact's
  // phones and addresses is SQLite's choice, not one the index can make alike. A file it
  // declined is not read again until it changes.
  bool Build(XQuery::Database& db);
  bool Built() const { return built_; }
  // Reads these contacts again in place of what is kept of them (one gone from the file is
  // dropped, one new added), as Build would read them: the phone's own saves and deletes are
  // followed so, where reading every contact again kept a search right after them waiting
  // for that read. False (nothing kept) when not built, a statement failed or a contact has
  // more than one name or info row. The caller sees that nothing else is written meanwhile.
  bool Reread(XQuery::Database& db, std::vector<int32_t> numbers);
  // The texts stand for the file at now, every own write since their mark read again: false
  // (nothing kept) when another program wrote meanwhile or a write is under way.
  bool Follow(const XQuery::Database::ChangeMark& now);
  void Drop();  // nothing kept, its memory let go
  // The numbers of the contacts a text search finds, ascending, as the statement with its
  // limit (0: none) and the matcher would: false when the query is one the index cannot
  // decide alike (another kind; a word with a LIKE wildcard or a lone surrogate). stop is
  // asked now and then; once it says so, the search ends with false.
  bool Find(const Query& query, int32_t serviceFlags, int32_t limit, const std::function<bool()>& stop,
            std::vector<int32_t>* numbers) const;
  // The numbers of the contacts the whole list (a query of every contact, by its hidden and
  // favourite flags) finds, ascending, up to the limit (0: none): false when not built.
  bool List(const Query& query, int32_t limit, std::vector<int32_t>* numbers) const;

 private:
  // A text in texts_: folded as the store's like() folds, fields joined by a tab, which no
  // searched word holds. The matcher's case-blind compare reads the same words in them: the
  // two foldings differ only in characters that fold to more than one (ligatures and the
  // like), too rare to keep every text a second time for.
  struct Span {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  struct Phone {
    Span phone, normal;          // folded
    Span phoneText, normalText;  // as stored (the folded span when the same)
    Span numberKey;              // the number a whole-text search compares, when not the normal form
    int32_t type = 0;
    bool hidden = false;
    bool phoneNull = true, normalNull = true;
  };
  struct Record {
    int32_t number = 0;
    Span folded;  // first, middle, last, display, company, position, profession
    uint32_t firstPhone = 0, phones = 0, firstAddress = 0, addresses = 0;
    bool named = false;  // one of the four name texts is not empty: what a name required asks
    bool favourite = false, hidden = false;
  };
  struct Word;

  bool Dropped();  // Drop, then false: a read given up
  // The texts of one row of each statement Build and Reread read.
  Record ReadPerson(const XQuery::Statement& people);
  Phone ReadPhone(const XQuery::Statement& phones);
  Span ReadAddress(const XQuery::Statement& addresses);
  // What of the texts, phones and addresses no record names any more.
  void CountUnused(const Record& r);
  // The kept texts written anew without what no record names, once that is most of them.
  void Compact();
  std::u16string_view View(Span s) const { return {texts_.data() + s.at, s.size}; }
  // Appends the field texts, folded and tab-joined.
  Span AddFolded(std::initializer_list<std::u16string_view> fields);
  Span AddText(std::u16string_view text);
  Record* RecordOf(int32_t number);
  // The statement's flag terms: a hidden or favourite flag of 0 or none counts as unset.
  static bool FlagsPass(const Record& r, const Query& q);
  bool Preselected(const Record& r, const std::vector<Word>& words, const Word& number, const Query& q,
                   int32_t serviceFlags) const;
  bool Matched(const Record& r, const std::vector<Word>& words, const Query& q, int32_t serviceFlags) const;
  bool WordAnywhere(const Record& r, const Word& w) const;
  bool NumberMatched(const Record& r, const std::u16string& text) const;

  std::vector<Record> records_;  // by number, ascending
  std::vector<Phone> phones_;
  std::vector<Span> addresses_;  // city, state, street, country
  std::u16string texts_;
  bool built_ = false;
  XQuery::Database::ChangeMark mark_;  // the file as built
  bool declined_ = false;
  // Left behind by the contacts read again or dropped: Compact gives it back.
  size_t unusedTexts_ = 0, unusedPhones_ = 0, unusedAddresses_ = 0;
  XQuery::Database::ChangeMark declinedAt_;
};

}  // namespace XContactImp
