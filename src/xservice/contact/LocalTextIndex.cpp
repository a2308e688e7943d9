// The local store's searched texts in memory: their read from the file and the text search
// over them, decided as the store's statement (its joined rows, one phone and one address
// each, and its LIKE terms) and then the matcher decide.
#include "xservice/contact/LocalTextIndex.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <utility>

#include "xservice/common/Text.h"
#include "xservice/contact/Query.h"

namespace XContactImp {

namespace {

// As the store's like() folds: ASCII to lower case, anything else by ICU's simple folding, one
// code point for one.
void AppendLikeFolded(std::u16string_view text, std::u16string* out) {
  for (size_t i = 0; i < text.size();) {
    const char16_t a = text[i];
    if (a < 0x80) {
      out->push_back(a >= u'A' && a <= u'Z' ? static_cast<char16_t>(a + (u'a' - u'A')) : a);
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (U_IS_BMP(c)) {
      out->push_back(static_cast<char16_t>(c));
    } else {
      out->push_back(static_cast<char16_t>(U16_LEAD(c)));
      out->push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
}

std::u16string LikeFolded(std::u16string_view text) {
  std::u16string out;
  AppendLikeFolded(text, &out);
  return out;
}

// A text the index cannot search as the statement's LIKE would: a wildcard in it matches more
// than itself there, and a lone surrogate is one character there and half of one here.
bool Searchable(std::u16string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char16_t c) { return c == u'%' || c == u'_' || U16_IS_SURROGATE(c); });
}

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::u16string Tail(const std::u16string& v, int32_t digits) {
  size_t n = std::min<size_t>(v.size(), static_cast<size_t>(std::max(digits, 0)));
  return v.substr(v.size() - n);
}

}  // namespace

// A searched word, folded as the statement's patterns are.
struct LocalTextIndex::Word {
  std::u16string folded;  // contained
  std::u16string tail;    // a phone's end (empty: no such term)
};

LocalTextIndex::Span LocalTextIndex::AddText(std::u16string_view text) {
  Span s{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size())};
  texts_.append(text);
  return s;
}

LocalTextIndex::Span LocalTextIndex::AddFolded(std::initializer_list<std::u16string_view> fields) {
  const size_t at = texts_.size();
  bool first = true;
  for (std::u16string_view f : fields) {
    if (!std::exchange(first, false)) texts_.push_back(u'\t');
    AppendLikeFolded(f, &texts_);
  }
  return {static_cast<uint32_t>(at), static_cast<uint32_t>(texts_.size() - at)};
}

void LocalTextIndex::Drop() {
  built_ = false;
  records_ = {};
  phones_ = {};
  addresses_ = {};
  texts_ = {};
  unusedTexts_ = unusedPhones_ = unusedAddresses_ = 0;
}

bool LocalTextIndex::Dropped() {
  Drop();
  return false;
}

bool LocalTextIndex::Follow(const XQuery::Database::ChangeMark& now) {
  if (!built_) return false;
  if (now.inTransaction || now.others != mark_.others) return Dropped();
  mark_ = now;
  return true;
}

LocalTextIndex::Record* LocalTextIndex::RecordOf(int32_t number) {
  auto it = std::lower_bound(records_.begin(), records_.end(), number,
                             [](const Record& r, int32_t n) { return r.number < n; });
  return it != records_.end() && it->number == number ? &*it : nullptr;
}

namespace {
// The rows Build reads of every contact, and Reread of one (its number bound first): the name
// and info rows the statement joins to each contact, from the same views; phones and
// addresses as the statement reads them, from the tables, each contact's together.
const char kPeople[] =
    "SELECT \"c\".\"ID\", \"n\".\"ID\", \"n\".\"Flag\", \"n\".\"First\", \"n\".\"Middle\", \"n\".\"Last\", "
    "\"n\".\"Display\", \"i\".\"ID\", \"i\".\"Company\", \"i\".\"Position\", \"i\".\"Profession\", \"i\".\"Hidden\" "
    "FROM \"Contact\" AS \"c\" LEFT JOIN \"NameView\" AS \"n\" ON \"n\".\"Contact\" == \"c\".\"ID\" "
    "LEFT JOIN \"InfoView\" AS \"i\" ON \"i\".\"Contact\" == \"c\".\"ID\"";
const char kPhones[] = "SELECT \"Contact\", \"Type\", \"Phone\", \"Normal\", \"HiddenPhone\" FROM \"Phone\"";
const char kAddresses[] =
    "SELECT \"a\".\"Contact\", (SELECT \"City\" FROM \"City\" WHERE \"City\".\"ID\" == \"a\".\"City\"), "
    "\"a\".\"State\", \"a\".\"Street\", (SELECT \"Country\" FROM \"Country\" WHERE \"Country\".\"ID\" == "
    "\"a\".\"Country\") FROM \"Address\" AS \"a\"";

// Room for more at the end of a container Build made to measure: a few contacts read again
// grow it by an eighth, not to twice its size.
template <class C>
void Room(C& c, size_t more) {
  if (c.capacity() - c.size() < more) c.reserve(c.size() + std::max(more, c.size() / 8));
}
}  // namespace

LocalTextIndex::Record LocalTextIndex::ReadPerson(const XQuery::Statement& people) {
  Record r;
  r.number = people.ColumnInt(0);
  r.favourite = people.ColumnBool(2);
  r.hidden = people.ColumnBool(11);
  const std::u16string_view first = people.ColumnView16(3), middle = people.ColumnView16(4),
                            last = people.ColumnView16(5), display = people.ColumnView16(6);
  r.named = !first.empty() || !middle.empty() || !last.empty() || !display.empty();
  r.folded = AddFolded(
      {first, middle, last, display, people.ColumnView16(8), people.ColumnView16(9), people.ColumnView16(10)});
  return r;
}

LocalTextIndex::Phone LocalTextIndex::ReadPhone(const XQuery::Statement& phones) {
  Phone p;
  p.type = phones.ColumnInt(1);
  p.phoneNull = phones.ColumnNull(2);
  p.normalNull = phones.ColumnNull(3);
  p.hidden = phones.ColumnBool(4);
  const std::u16string_view phone = phones.ColumnView16(2);
  const std::u16string_view normal = phones.ColumnView16(3);
  // Compared whole as well, case and all: kept as written wherever folding changed them.
  const auto written = [&](std::u16string_view text, Span* folded, Span* kept) {
    *folded = AddFolded({text});
    *kept = View(*folded) == text ? *folded : AddText(text);
  };
  written(phone, &p.phone, &p.phoneText);
  written(normal, &p.normal, &p.normalText);
  // The matcher compares a whole-text number with the normal form, or without one with the
  // number as written and its normal form.
  if (normal.empty() && !phone.empty()) p.numberKey = AddText(XCommonImp::NormalizedPhone(std::u16string(phone)));
  return p;
}

LocalTextIndex::Span LocalTextIndex::ReadAddress(const XQuery::Statement& addresses) {
  return AddFolded(
      {addresses.ColumnView16(1), addresses.ColumnView16(2), addresses.ColumnView16(3), addresses.ColumnView16(4)});
}

bool LocalTextIndex::Build(XQuery::Database& db) {
  const XQuery::Database::ChangeMark before = db.Changes();
  Drop();
  if (before.inTransaction || (declined_ && before == declinedAt_)) return false;
  const auto decline = [&] {
    Drop();
    declined_ = true;
    declinedAt_ = before;
    return false;
  };
  // A save of the phone's meanwhile leaves what was read outdated: given up at once rather
  // than at the end. During an import's copy a read of 100,000 contacts was overtaken by the
  // next save every time, and held the searches queued behind it all the same.
  uint32_t rows = 0;
  const auto overtaken = [&] { return ++rows % 256 == 0 && db.WroteSince(before); };
  XQuery::Statement people = db.Prepare(std::string(kPeople) + " ORDER BY \"c\".\"ID\"");
  if (people.Empty()) return decline();
  while (people.StepRow()) {
    if (overtaken()) return Dropped();
    const int32_t number = people.ColumnInt(0);
    if (!records_.empty() && records_.back().number == number) return decline();  // a second name or info row
    records_.push_back(ReadPerson(people));
  }
  XQuery::Statement phones = db.Prepare(std::string(kPhones) + " ORDER BY \"Contact\", \"ID\"");
  if (phones.Empty()) return decline();
  Record* owner = nullptr;
  while (phones.StepRow()) {
    if (overtaken()) return Dropped();
    const int32_t number = phones.ColumnInt(0);
    if (!owner || owner->number != number) {
      owner = RecordOf(number);
      if (!owner) continue;  // a row of no contact: the statement joins none
      owner->firstPhone = static_cast<uint32_t>(phones_.size());
    }
    phones_.push_back(ReadPhone(phones));
    ++owner->phones;
  }
  XQuery::Statement addresses = db.Prepare(std::string(kAddresses) + " ORDER BY \"a\".\"Contact\", \"a\".\"ID\"");
  if (addresses.Empty()) return decline();
  owner = nullptr;
  while (addresses.StepRow()) {
    if (overtaken()) return Dropped();
    const int32_t number = addresses.ColumnInt(0);
    if (!owner || owner->number != number) {
      owner = RecordOf(number);
      if (!owner) continue;
      owner->firstAddress = static_cast<uint32_t>(addresses_.size());
    }
    addresses_.push_back(ReadAddress(addresses));
    ++owner->addresses;
  }
  people.Finalize();
  phones.Finalize();
  addresses.Finalize();
  // Anything written meanwhile may be half in what was read: read again at the next search.
  const XQuery::Database::ChangeMark after = db.Changes();
  if (after.inTransaction || !(after == before)) return Dropped();
  // Read once and kept: the room a growing text was given beyond its need goes back.
  texts_.shrink_to_fit();
  phones_.shrink_to_fit();
  addresses_.shrink_to_fit();
  declined_ = false;
  built_ = true;
  mark_ = before;
  return true;
}

void LocalTextIndex::CountUnused(const Record& r) {
  unusedTexts_ += r.folded.size;
  for (uint32_t i = 0; i < r.phones; ++i) {
    const Phone& p = phones_[r.firstPhone + i];
    unusedTexts_ += p.phone.size + p.normal.size + p.numberKey.size;
    if (p.phoneText.at != p.phone.at) unusedTexts_ += p.phoneText.size;
    if (p.normalText.at != p.normal.at) unusedTexts_ += p.normalText.size;
  }
  for (uint32_t i = 0; i < r.addresses; ++i) unusedTexts_ += addresses_[r.firstAddress + i].size;
  unusedPhones_ += r.phones;
  unusedAddresses_ += r.addresses;
}

bool LocalTextIndex::Reread(XQuery::Database& db, std::vector<int32_t> numbers) {
  if (!built_) return false;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  const size_t perContact = records_.empty() ? 64 : texts_.size() / records_.size() + 16;
  Room(texts_, perContact * numbers.size());
  Room(phones_, 2 * numbers.size());
  Room(addresses_, numbers.size());
  Room(records_, numbers.size());
  std::vector<Record> read;  // those the file holds, ascending
  for (int32_t number : numbers) {
    static const std::string onePerson = std::string(kPeople) + " WHERE \"c\".\"ID\" == ?";
    static const std::string onesPhones = std::string(kPhones) + " WHERE \"Contact\" == ? ORDER BY \"ID\"";
    static const std::string onesAddresses =
        std::string(kAddresses) + " WHERE \"a\".\"Contact\" == ? ORDER BY \"a\".\"ID\"";
    XQuery::Statement people = db.PrepareKept(onePerson);
    people.BindInt(0, number);
    if (!people.StepRow()) {
      if (!people.Done()) return Dropped();
      continue;  // deleted
    }
    Record r = ReadPerson(people);
    if (people.StepRow() || !people.Done()) return Dropped();  // a second name or info row: Build declines it
    XQuery::Statement phones = db.PrepareKept(onesPhones);
    phones.BindInt(0, number);
    r.firstPhone = static_cast<uint32_t>(phones_.size());
    for (; phones.StepRow(); ++r.phones) phones_.push_back(ReadPhone(phones));
    XQuery::Statement addresses = db.PrepareKept(onesAddresses);
    addresses.BindInt(0, number);
    r.firstAddress = static_cast<uint32_t>(addresses_.size());
    for (; addresses.StepRow(); ++r.addresses) addresses_.push_back(ReadAddress(addresses));
    if (!phones.Done() || !addresses.Done()) return Dropped();
    read.push_back(r);
  }
  // Each kept record read again takes its new texts, one the file no longer holds goes and a
  // new one joins in its place by number (nearly always at the end).
  bool removed = false;
  std::vector<Record> added;
  auto next = read.begin();
  for (int32_t number : numbers) {
    Record* kept = RecordOf(number);
    const bool inFile = next != read.end() && next->number == number;
    if (kept) CountUnused(*kept);
    if (kept && inFile) {
      *kept = *next;
    } else if (kept) {
      kept->number = 0;  // gone: 0 is no contact's number
      removed = true;
    } else if (inFile) {
      added.push_back(*next);
    }
    if (inFile) ++next;
  }
  if (removed) records_.erase(std::remove_if(records_.begin(), records_.end(), [](const Record& r) { return r.number == 0; }),
                              records_.end());
  if (!added.empty()) {
    const size_t at = records_.size();
    records_.insert(records_.end(), added.begin(), added.end());
    if (at > 0 && records_[at - 1].number > records_[at].number)
      std::inplace_merge(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(at), records_.end(),
                         [](const Record& a, const Record& b) { return a.number < b.number; });
  }
  if (unusedTexts_ > texts_.size() / 2 || unusedPhones_ > phones_.size() / 2 ||
      unusedAddresses_ > addresses_.size() / 2)
    Compact();
  return true;
}

void LocalTextIndex::Compact() {
  std::u16string texts;
  texts.reserve(texts_.size() - std::min(unusedTexts_, texts_.size()));
  std::vector<Phone> phones;
  phones.reserve(phones_.size() - std::min(unusedPhones_, phones_.size()));
  std::vector<Span> addresses;
  addresses.reserve(addresses_.size() - std::min(unusedAddresses_, addresses_.size()));
  const auto copy = [&](Span s) {
    const Span moved{static_cast<uint32_t>(texts.size()), s.size};
    texts.append(View(s));
    return moved;
  };
  for (Record& r : records_) {
    r.folded = copy(r.folded);
    const uint32_t firstPhone = static_cast<uint32_t>(phones.size());
    for (uint32_t i = 0; i < r.phones; ++i) {
      const Phone& p = phones_[r.firstPhone + i];
      Phone q = p;
      q.phone = copy(p.phone);
      q.phoneText = p.phoneText.at == p.phone.at ? q.phone : copy(p.phoneText);
      q.normal = copy(p.normal);
      q.normalText = p.normalText.at == p.normal.at ? q.normal : copy(p.normalText);
      q.numberKey = copy(p.numberKey);
      phones.push_back(q);
    }
    r.firstPhone = firstPhone;
    const uint32_t firstAddress = static_cast<uint32_t>(addresses.size());
    for (uint32_t i = 0; i < r.addresses; ++i) addresses.push_back(copy(addresses_[r.firstAddress + i]));
    r.firstAddress = firstAddress;
  }
  texts_ = std::move(texts);
  phones_ = std::move(phones);
  addresses_ = std::move(addresses);
  unusedTexts_ = unusedPhones_ = unusedAddresses_ = 0;
}

bool LocalTextIndex::WordAnywhere(const Record& r, const Word& w) const {
  const auto in = [&](Span s) { return View(s).find(w.folded) != std::u16string_view::npos; };
  if (in(r.folded)) return true;
  for (uint32_t i = 0; i < r.phones; ++i) {
    const Phone& p = phones_[r.firstPhone + i];
    if (in(p.phone) || in(p.normal)) return true;
  }
  for (uint32_t i = 0; i < r.addresses; ++i) {
    if (in(addresses_[r.firstAddress + i])) return true;
  }
  return false;
}

bool LocalTextIndex::NumberMatched(const Record& r, const std::u16string& text) const {
  for (uint32_t i = 0; i < r.phones; ++i) {
    const Phone& p = phones_[r.firstPhone + i];
    const std::u16string_view normal = View(p.normalText);
    if (normal == text) return true;
    if (normal.empty() && (View(p.phoneText) == text || View(p.numberKey) == text)) return true;
  }
  return false;
}

bool LocalTextIndex::Matched(const Record& r, const std::vector<Word>& words, const Query& q,
                             int32_t serviceFlags) const {
  if ((serviceFlags & 8) && !r.named) return false;
  if (serviceFlags & 16) {
    bool any = false;
    for (uint32_t i = 0; i < r.phones && !any; ++i) {
      const Phone& p = phones_[r.firstPhone + i];
      any = (p.phoneText.size || p.normalText.size) && !(p.type & XContact::kMail);
    }
    if (!any) return false;
  }
  if (!FlagsPass(r, q)) return false;  // the matcher's flag conditions are the statement's
  for (const Word& w : words) {
    if (!WordAnywhere(r, w)) return NumberMatched(r, q.text);
  }
  return true;
}

bool LocalTextIndex::FlagsPass(const Record& r, const Query& q) {
  return (q.hiddenMode == 0 || r.hidden == (q.hiddenMode == 2)) &&
         (q.favouriteMode == 0 || r.favourite == (q.favouriteMode == 2));
}

bool LocalTextIndex::Preselected(const Record& r, const std::vector<Word>& words, const Word& number, const Query& q,
                                 int32_t serviceFlags) const {
  // The statement leaves out a contact without a name (its texts empty or none) before its
  // limit counts.
  if ((serviceFlags & 8) && !r.named) return false;
  if (!FlagsPass(r, q)) return false;
  // Which words the name and info hold, whatever phone and address are joined beside them.
  thread_local std::vector<char> inName;
  inName.assign(words.size(), 0);
  for (size_t k = 0; k < words.size(); ++k)
    inName[k] = View(r.folded).find(words[k].folded) != std::u16string_view::npos;
  const Phone* none = nullptr;
  // Each joined row: one phone (none when the contact has no phone), one address (likewise).
  const uint32_t phoneRows = r.phones ? r.phones : 1;
  const uint32_t addressRows = r.addresses ? r.addresses : 1;
  for (uint32_t i = 0; i < phoneRows; ++i) {
    const Phone* p = r.phones ? &phones_[r.firstPhone + i] : none;
    if (p && p->hidden) continue;
    if ((serviceFlags & 16) && (!p || (p->phoneNull && p->normalNull))) continue;
    const std::u16string_view phone = p ? View(p->phone) : std::u16string_view();
    const std::u16string_view normal = p ? View(p->normal) : std::u16string_view();
    const bool numbered = p && ((!number.tail.empty() && phone.find(number.tail) != std::u16string_view::npos) ||
                                (!q.text.empty() && !p->normalNull && View(p->normalText) == q.text));
    if (numbered) return true;
    for (uint32_t j = 0; j < addressRows; ++j) {
      const std::u16string_view address = r.addresses ? View(addresses_[r.firstAddress + j]) : std::u16string_view();
      bool all = true;
      for (size_t k = 0; k < words.size() && all; ++k) {
        const Word& w = words[k];
        all = inName[k] ||
              (p && (phone.find(w.folded) != std::u16string_view::npos ||
                     normal.find(w.folded) != std::u16string_view::npos ||
                     (!w.tail.empty() && (EndsWith(phone, w.tail) || EndsWith(normal, w.tail))))) ||
              (!address.empty() && address.find(w.folded) != std::u16string_view::npos);
      }
      if (all) return true;
    }
  }
  return false;
}

bool LocalTextIndex::Find(const Query& q, int32_t serviceFlags, int32_t limit, const std::function<bool()>& stop,
                          std::vector<int32_t>* numbers) const {
  if (!built_ || q.kind != Query::kText || q.values.empty()) return false;
  std::vector<Word> words;
  for (const std::u16string& v : q.values) {
    const std::u16string tail = Tail(v, q.digitCount);
    if (v.empty() || !Searchable(v) || !Searchable(tail)) return false;
    words.push_back({LikeFolded(v), LikeFolded(tail)});
  }
  const std::u16string numberTail = Tail(q.text, q.digitCount);
  if (!Searchable(q.text) || !Searchable(numberTail)) return false;
  const Word number{{}, LikeFolded(numberTail)};
  numbers->clear();
  int32_t preselected = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    if ((i & 4095) == 4095 && stop()) return false;
    const Record& r = records_[i];
    if (!Preselected(r, words, number, q, serviceFlags)) continue;
    // The statement's limit counts the contacts it found, before the matcher looks at them.
    ++preselected;
    if (Matched(r, words, q, serviceFlags)) numbers->push_back(r.number);
    if (limit > 0 && preselected >= limit) break;
  }
  return true;
}

bool LocalTextIndex::List(const Query& q, int32_t limit, std::vector<int32_t>* numbers) const {
  if (!built_ || q.kind != Query::kAll) return false;
  numbers->clear();
  for (const Record& r : records_) {
    if (limit > 0 && numbers->size() >= static_cast<size_t>(limit)) break;
    if (FlagsPass(r, q)) numbers->push_back(r.number);
  }
  return true;
}

}  // namespace XContactImp
