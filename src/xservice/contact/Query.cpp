// The contact query: its factories, the matcher every source decides with and the local
// store's SQL pre-selection.
#include "xservice/contact/Query.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <climits>

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"
#include "xservice/contact/ContactCore.h"
#include "xservice/contact/LocalStore.h"

namespace XContactImp {

namespace {

// The category comes from ICU, so the cut follows Unicode and not just ASCII: "a.b@c" falls into
// a, b and c, while "+" is a math symbol and stays, leaving "+49 30" as "+49" and "30".
bool IsSeparator(UChar32 c) {
  // Tab is a control character to ICU, not a space separator, so the switch below would miss it.
  if (c == u'\t') return true;
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: return true;
    default: return false;
  }
}

// Releases an interface view when it leaves scope.
template <class I>
struct Held {
  // Null until a getter is handed its address. The reference belongs to this object alone: copying
  // a filled one would release the same view twice.
  I* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

std::u16string Text(const XContact::XString& s) { return s.ToU16String(); }

// Whether word occurs in text, case ignored: every window of the word's length.
bool Contains(std::u16string_view text, std::u16string_view word) {
  // Tested before the word, so an empty text fails even for an empty word: ("", "") is false,
  // ("abc", "") is true.
  if (text.empty()) {
    XLOG_INFO("No string means search fails");
    return false;
  }
  if (word.empty()) {
    XLOG_INFO("No filter means keep searching");
    return true;
  }
  // Lengths are UTF-16 units. With 5 units of text and a word of 3 the loop tries starts 0, 1 and
  // 2.
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (XCommonImp::CompareNoCase(text.data() + i, word.size(), word.data(), word.size()) == 0) return true;
  }
  return false;
}

// The getters go into one braced list, so they must share a single member pointer type. A getter
// that fails counts as a field without the word, and the search goes on with the next one.
template <class View, class... Getters>
bool AnyContains(View* view, const std::u16string& word, Getters... getters) {
  for (auto getter : {getters...}) {
    XContact::XString s;
    if ((view->*getter)(&s) == XErrorCode::kOk && Contains(Text(s), word)) return true;
  }
  return false;
}

}  // namespace

// A digitCount of 0 becomes INT32_MAX, with which Tail keeps the whole number. A negative count is
// stored as it is and clamped there.
Query::Query(int32_t kind_, std::u16string text_, std::vector<std::u16string> values_, int32_t digitCount_,
             int32_t hiddenMode_, int32_t favouriteMode_, int32_t presenceMapping_)
    : kind(kind_), text(std::move(text_)), values(std::move(values_)),
      digitCount(digitCount_ == 0 ? INT32_MAX : digitCount_), hiddenMode(hiddenMode_), favouriteMode(favouriteMode_),
      presenceMapping(presenceMapping_) {
  // Only the whole text is normalised; the words in values stay as typed, because they are also
  // looked for in names and addresses.
  if (kind == kText) text = XCommonImp::NormalizedPhone(text);
  // Kind 3 differs from kind 2 only here: its numbers are normalised once, and from then on both
  // kinds run through the same matching code.
  if (kind == kNormalNumber) {
    for (std::u16string& v : values) v = XCommonImp::NormalizedPhone(v);
  }
}

// Takes the first phone as a borrowed view and leaves it unreleased for the caller. A null first
// phone gives false.
bool Query::MatchPhone(XContact::Phone* first, const std::u16string& number) {
  bool found = false;
  XContact::Phone* p = first;  // later phones are views of their own, released on the way
  while (p && !found) {
    // A hidden phone is a number the contact had: kept for its history, it no longer names
    // the contact (a call from it named a contact whose number had been changed).
    bool hidden = false;
    p->GetHidden(&hidden);
    if (!hidden) {
      XContact::XString normal;
      p->GetNormal(&normal);
      std::u16string n = Text(normal);
      if (n == number) {
        // The raw number counts only when no normal form is stored. With a normal form present
        // that differs from the number, this phone is no match, whatever its raw text says.
        found = true;
      } else if (n.empty()) {
        XContact::XString raw;
        p->GetPhone(&raw);
        std::u16string r = Text(raw);
        found = r == number || XCommonImp::NormalizedPhone(r) == number;
      }
    }
    XContact::Phone* next = nullptr;
    // After a hit no further view is fetched, so none is left to release.
    if (!found && p->GetNext(&next) != XErrorCode::kOk) next = nullptr;
    if (p != first) p->Release();
    p = found ? nullptr : next;
  }
  return found;
}

// Looks through name, info, phones and addresses in turn and stops at the first field containing
// the word. A part the contact cannot supply is skipped, not treated as a failure of the whole
// search.
bool Query::FindWord(XContact::Contact* c, const std::u16string& word) const {
  using N = XContact::Name;
  using I = XContact::Info;
  using P = XContact::Phone;
  using A = XContact::Address;
  Held<N> name;
  if (c->GetName(&name.p) == XErrorCode::kOk &&
      AnyContains(name.p, word, &N::GetFirst, &N::GetMiddle, &N::GetLast, &N::GetDisplay)) {
    return true;
  }
  Held<I> info;
  if (c->GetInfo(&info.p) == XErrorCode::kOk &&
      AnyContains(info.p, word, &I::GetCompany, &I::GetPosition, &I::GetProfession)) {
    return true;
  }
  Held<P> phone;
  if (c->GetPhone(&phone.p) == XErrorCode::kOk) {
    // Next moves this same view along, so one holder covers the walk and the view cannot be reused
    // for a second pass from the start.
    do {
      if (AnyContains(phone.p, word, &P::GetPhone, &P::GetNormal)) return true;
    } while (phone.p->Next() == XErrorCode::kOk);
  }
  Held<A> address;
  if (c->GetAddress(&address.p) == XErrorCode::kOk) {
    do {
      if (AnyContains(address.p, word, &A::GetCity, &A::GetState, &A::GetStreet, &A::GetCountry)) return true;
    } while (address.p->Next() == XErrorCode::kOk);
  }
  return false;
}

bool Query::MatchedByNameAndInfo(const NameAndInfo& c, int32_t flags) const {
  // The same conditions as Match's, in its order, on the same texts; a phone required (16)
  // needs the phones.
  if (kind != kText || (flags & 16)) return false;
  if ((flags & 8) && c.last.empty() && c.first.empty() && c.middle.empty() && c.display.empty()) return false;
  // Mode 2 wants the flag set and mode 1 wants it clear, so one comparison serves both: mode 1
  // with a hidden contact compares true with false and rejects.
  if (hiddenMode != 0 && c.hidden != (hiddenMode == 2)) return false;
  if (favouriteMode != 0 && c.favourite != (favouriteMode == 2)) return false;
  const std::u16string_view texts[] = {c.first, c.middle, c.last, c.display, c.company, c.position, c.profession};
  for (const std::u16string& word : values) {
    bool found = false;
    // Skipping empty fields here keeps Contains from logging a line for each of them.
    for (std::u16string_view t : texts) found = found || (!t.empty() && Contains(t, word));
    if (!found) return false;
  }
  return true;
}

// The source's requirements come first, then the hidden and favourite modes, and only then the
// kind's own test. A contact failing an earlier stage is refused even if its number or text would
// match.
bool Query::Match(XContact::Contact* c, int32_t flags) const {
  if (!c) return false;
  if (flags & 8) {
    Held<XContact::Name> name;
    if (c->GetName(&name.p) != XErrorCode::kOk) return false;
    bool any = false;
    for (auto getter : {&XContact::Name::GetLast, &XContact::Name::GetFirst, &XContact::Name::GetMiddle,
                        &XContact::Name::GetDisplay}) {
      XContact::XString s;
      // Once one name part has text, the remaining getters are no longer called.
      any = any || ((name.p->*getter)(&s) == XErrorCode::kOk && s.length != 0);
    }
    if (!any) return false;
  }
  if (flags & 16) {
    Held<XContact::Phone> phone;
    if (c->GetPhone(&phone.p) != XErrorCode::kOk) return false;
    bool any = false;
    do {
      XContact::XString number, normal;
      int32_t type = 0;
      phone.p->GetPhone(&number);
      phone.p->GetNormal(&normal);
      phone.p->GetType(&type);
      // Number, normal form and type must come from the same phone: an entry with the mail bit set
      // does not satisfy the requirement, however long its text, and the loop moves on to the
      // next.
      any = (number.length || normal.length) && !(type & XContact::kMail);
    } while (!any && phone.p->Next() == XErrorCode::kOk);
    if (!any) return false;
  }
  if (hiddenMode != 0) {
    bool hidden = false;
    c->GetHidden(&hidden);
    if (hidden != (hiddenMode == 2)) return false;
  }
  // The favourite flag sits on the name. A contact without one counts as not favourite, so it
  // passes mode 1 and fails mode 2.
  if (favouriteMode != 0) {
    bool favourite = false;
    Held<XContact::Name> name;
    if (c->GetName(&name.p) == XErrorCode::kOk) name.p->GetFlag(&favourite);
    if (favourite != (favouriteMode == 2)) return false;
  }
  switch (kind) {
    case kNumber:
    case kNormalNumber: {
      Held<XContact::Phone> phone;
      if (c->GetPhone(&phone.p) != XErrorCode::kOk) return false;
      // MatchPhone steps through separate views instead of calling Next on this one, so each value
      // starts again at the first phone. One matching value is enough.
      for (const std::u16string& v : values) {
        if (MatchPhone(phone.p, v)) return true;
      }
      return false;
    }
    case kAccount:
    case kPresenceAccount: {
      Held<XContact::Phone> phone;
      if (c->GetPhone(&phone.p) != XErrorCode::kOk) return false;
      do {
        XContact::XString account, presence;
        phone.p->GetAccount(&account);
        phone.p->GetPresence(&presence);
        // Accounts are compared whole and with case, unlike the words of a text query.
        for (const std::u16string& v : values) {
          if (Text(account) == v || Text(presence) == v) return true;
        }
      } while (phone.p->Next() == XErrorCode::kOk);
      if (kind == kAccount) return false;
      // The first view now stands at its last phone, so the mapping pass needs a fresh one. It
      // runs only for kind 5, and only when no account matched.
      Held<XContact::Phone> again;
      if (c->GetPhone(&again.p) != XErrorCode::kOk) return false;
      do {
        int32_t mapping = 0;
        again.p->GetEffectivePresenceMapping(&mapping);
        if (mapping == presenceMapping) return true;
      } while (again.p->Next() == XErrorCode::kOk);
      return false;
    }
    case kText: {
      // Words may be found in different fields: "Ann Berlin" matches a first name and a city. The
      // first word found nowhere ends the loop, and the whole text compared as a phone number then
      // decides alone.
      for (const std::u16string& word : values) {
        if (FindWord(c, word)) continue;
        Held<XContact::Phone> phone;
        if (c->GetPhone(&phone.p) != XErrorCode::kOk) return false;
        return MatchPhone(phone.p, text);
      }
      return true;
    }
    // Kind 0 has no test beyond the flags and modes already passed.
    default: return true;
  }
}

XError Filter::GetQuery(Query** rpQuery) {
  if (!XOUT_IS_EMPTY(rpQuery, "rpFilter")) return XErrorCode::kInvalidArgument;
  // The caller gets a reference of its own and has to release it; the filter keeps the one it was
  // built with.
  query_->AddRef();
  *rpQuery = query_;
  return XErrorCode::kOk;
}

// "Ann-Marie (Berlin)" gives Ann, Marie and Berlin. Text made only of separators gives an empty
// list, which CreateTextFilter depends on.
std::vector<std::u16string> WordsOf(const std::u16string& text) {
  std::vector<std::u16string> words;
  std::u16string word;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    UChar32 c;
    // Advances i by one code point, which is one or two units, so a surrogate pair is classified
    // once and appended whole. This is also the loop's only step forward.
    U16_NEXT(text.data(), i, text.size(), c);
    if (IsSeparator(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // gathered.
      word.clear();
    } else {
      word.append(text, start, i - start);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

using XQuery::ColumnRef;
using XQuery::Combine;
using XQuery::Compare;
using XQuery::Condition;
using XQuery::kNull;
using XQuery::Name;

// In SQL a NULL column is neither equal nor unequal to 0, so mode 1 asks for NULL explicitly; rows
// where the flag was never set would otherwise vanish from the ordinary list. Mode 0 gives an
// empty condition, which the callers pass to Combine like any other.
Condition FlagCondition(int32_t mode, Name column) {
  if (mode == 1)
    return Combine(Compare(ColumnRef(column), " == ", 0), " OR ", Compare(ColumnRef(column), " IS ", kNull));
  if (mode == 2) {
    return Combine(Compare(ColumnRef(column), " != ", 0), " AND ", Compare(ColumnRef(column), " IS NOT ", kNull));
  }
  return Condition();
}

// form 2 contains, 3 ends with, 1 the value itself; the column names the parameter.
Condition MatchCondition(XQuery::ParamQuery& params, Name column, const std::u16string& value, int form) {
  // A "contains" pattern for an empty value would accept any text in the column, so the term is
  // left out and no parameter is added.
  if (value.empty()) return Condition();
  XQuery::Param p = params.AddPattern(column, value, form);
  if (form == 1) return Compare(ColumnRef(column), " = ", p);
  return Compare(ColumnRef(column), " LIKE ", p);
}

// "+493012345" with 7 digits gives "3012345"; a count beyond the length gives the whole string.
// The clamp to 0 comes before the cast, since a negative count turned into size_t would be huge.
std::u16string Tail(const std::u16string& v, int32_t digits) {
  size_t n = std::min<size_t>(v.size(), static_cast<size_t>(std::max(digits, 0)));
  return v.substr(v.size() - n);
}

// Parameters are numbered in the order they are added: each is built on its own line.
Condition NumberCondition(XQuery::ParamQuery& params, const Query& q, const std::u16string& v) {
  // The raw column needs only to contain the last digits, while the normal form must equal the
  // whole number. For "+493012345" and 7 digits that is Phone containing "3012345" or Normal equal
  // to "+493012345". This is wider than MatchPhone, which makes the final decision.
  Condition phone = MatchCondition(params, "Phone", Tail(v, q.digitCount), 2);
  Condition normal = MatchCondition(params, "Normal", v, 1);
  return Combine(phone, " OR ", normal);
}

Condition AccountPart(XQuery::ParamQuery& params, const Query& q) {
  Condition all;
  for (const std::u16string& v : q.values) {
    // Kept out of the Combine call because C++ does not fix the order in which arguments are
    // evaluated, and the parameter numbers would depend on it.
    Condition account = MatchCondition(params, "Account", v, 1);
    Condition presence = MatchCondition(params, "Presence", v, 1);
    all = Combine(all, " OR ", Combine(account, " OR ", presence));
  }
  return all;
}

// The column of the alias named, matched as MatchCondition matches the column itself.
Condition QualifiedMatch(XQuery::ParamQuery& params, Name alias, Name column, const std::u16string& value, int form) {
  // The alias goes into the column reference but not into the pattern's name, so the pattern is
  // the one MatchCondition added for the same column. The alias is needed because Address has a
  // City column as well as the joined City table.
  if (value.empty()) return Condition();
  return Compare(ColumnRef(alias, column), " LIKE ", params.AddPattern(column, value, form));
}

// The contacts with a row that a text query can match at all, each table read on its own: its
// longest word in a searched column, or the whole text as a number. Every contact the whole
// condition finds is among them (each of its terms is a row's column matching one of these),
// and the joins of the condition then read these contacts only, not every contact the store
// holds. The patterns are the condition's own, so no parameter is added.
Condition TextCandidates(XQuery::ParamQuery& params, const Query& q) {
  if (q.values.empty()) return Condition();  // no word: nothing narrows the condition
  // Any word would be correct here, because the condition demands all of them; a longer one
  // usually leaves fewer rows. For "Jo Berlin" it is "Berlin", and among equal lengths the first
  // is kept.
  const std::u16string* longest = &q.values.front();
  for (const std::u16string& w : q.values) {
    if (w.size() > longest->size()) longest = &w;
  }
  const std::u16string& w = *longest;
  const auto anyOf = [&](std::initializer_list<Name> columns, int form, const std::u16string& value) {
    Condition any;
    for (Name column : columns) any = Combine(any, " OR ", MatchCondition(params, column, value, form));
    return any;
  };
  XQuery::Select names(Name("Name"));
  names.AppendColumn(ColumnRef("Name", "Contact"));
  names.SetWhere(anyOf({"First", "Middle", "Last", "Display"}, 2, w));
  XQuery::Select infos(Name("Info"));
  infos.AppendColumn(ColumnRef("Info", "Contact"));
  infos.SetWhere(anyOf({"Company", "Position", "Profession"}, 2, w));
  XQuery::Select phones(Name("Phone"));
  phones.AppendColumn(ColumnRef("Phone", "Contact"));
  // Repeats all the phone terms of the full condition, including the whole text as a number.
  // Without that last part, a contact found by its number alone would be cut off before the
  // condition could accept it.
  phones.SetWhere(Combine(Combine(anyOf({"Phone", "Normal"}, 2, w), " OR ",
                                  anyOf({"Phone", "Normal"}, 3, Tail(w, q.digitCount))),
                          " OR ", NumberCondition(params, q, q.text)));
  XQuery::Select addresses(Name("Address"));
  addresses.AppendColumn(ColumnRef("Address", "Contact"));
  // Left joins, so that an address with no city or country row can still be found by its state or
  // street.
  addresses.LeftJoin(Name("City"), Name("City"), ColumnRef("City", "ID"), ColumnRef("Address", "City"));
  addresses.LeftJoin(Name("Country"), Name("Country"), ColumnRef("Country", "ID"), ColumnRef("Address", "Country"));
  addresses.SetWhere(Combine(Combine(QualifiedMatch(params, "City", "City", w, 2), " OR ",
                                     anyOf({"State", "Street"}, 2, w)),
                             " OR ", QualifiedMatch(params, "Country", "Country", w, 2)));
  // Appearing in one of the four selects is enough to be a candidate.
  return XQuery::In(ColumnRef("Contact", "ID"), {names, infos, phones, addresses});
}

}  // namespace

// Returns the condition and fills params with the patterns it refers to, so the two have to be
// used together. The result only narrows the rows; Match still decides on each contact.
XQuery::Condition Local::BuildCondition(const XContactImp::Query& q, XQuery::ParamQuery& params) {
  switch (q.kind) {
    case XContactImp::Query::kAll:
      return Combine(FlagCondition(q.hiddenMode, "Hidden"), " AND ", FlagCondition(q.favouriteMode, "Flag"));
    case XContactImp::Query::kText: {
      Condition base = Combine(Combine(FlagCondition(1, "HiddenPhone"), " AND ", FlagCondition(q.hiddenMode, "Hidden")),
                               " AND ", FlagCondition(q.favouriteMode, "Flag"));
      Condition words;
      // Each word forms one OR group over the columns, and the groups are joined by AND. A new
      // searched column has to be added to TextCandidates too, or its matches are lost there.
      for (const std::u16string& w : q.values) {
        Condition word;
        for (Name column : {Name("First"), Name("Middle"), Name("Last"), Name("Display"), Name("Phone"), Name("Normal"),
                            Name("Company"), Name("Position"), Name("Profession"), Name("City"), Name("State"),
                            Name("Street"), Name("Country")}) {
          word = Combine(word, " OR ", MatchCondition(params, column, w, 2));
        }
        // Adds numbers that share only their last digits with the word: with 7 digits,
        // "+493012345" also finds a phone ending in "3012345". With an unlimited count the tail is
        // the word itself, which the terms above already cover.
        word = Combine(word, " OR ", MatchCondition(params, "Phone", Tail(w, q.digitCount), 3));
        word = Combine(word, " OR ", MatchCondition(params, "Normal", Tail(w, q.digitCount), 3));
        words = Combine(words, " AND ", word);
      }
      Condition number = NumberCondition(params, q, q.text);
      // The number is an alternative to the words as a group, while the hidden and favourite
      // conditions bind both.
      Condition text = Combine(base, " AND ", Combine(words, " OR ", number));
      // TextCandidates must run after the full condition is built: it reuses the patterns added
      // above, so calling it first would change the parameter numbering.
      return Combine(TextCandidates(params, q), " AND ", text);
    }
    case XContactImp::Query::kNumber:
    case XContactImp::Query::kNormalNumber: {
      Condition numbers;
      for (const std::u16string& v : q.values) numbers = Combine(numbers, " OR ", NumberCondition(params, q, v));
      // Phones marked hidden are left out of the number search, in line with MatchPhone, which
      // skips them.
      return Combine(Combine(FlagCondition(1, "HiddenPhone"), " AND ", FlagCondition(q.hiddenMode, "Hidden")), " AND ",
                     numbers);
    }
    case XContactImp::Query::kAccount: return Combine(FlagCondition(1, "Hidden"), " AND ", AccountPart(params, q));
    case XContactImp::Query::kPresenceAccount: {
      Condition accounts = AccountPart(params, q);
      Condition mapping;
      if (q.presenceMapping == 0) {
        XLOG_ERROR("Filter without mapping means find all");
      } else if (q.presenceMapping == 2) {
        // Mapping 2 also covers rows whose own mapping is NULL or 0, provided the phone's Type is
        // 256, 257 or 258. A NULL mapping with Type 257 passes; with Type 1 it does not.
        Condition unset = Combine(Compare(ColumnRef("PresenceMappingType"), " IS ", kNull), " OR ",
                                  Compare(ColumnRef("PresenceMappingType"), " == ", 0));
        Condition types = Combine(Combine(XQuery::CompareInt(ColumnRef("Phone", "Type"), " == ", 256), " OR ",
                                          XQuery::CompareInt(ColumnRef("Phone", "Type"), " == ", 257)),
                                  " OR ", XQuery::CompareInt(ColumnRef("Phone", "Type"), " == ", 258));
        mapping = Combine(XQuery::CompareInt(ColumnRef("PresenceMappingType"), " == ", 2), " OR ",
                          Combine(unset, " AND ", types));
      } else {
        // Other mappings must be stored explicitly; an unset one is not accepted for them.
        mapping = XQuery::CompareInt(ColumnRef("PresenceMappingType"), " == ", q.presenceMapping);
      }
      return Combine(FlagCondition(1, "Hidden"), " AND ", Combine(accounts, " OR ", mapping));
    }
    default: return Condition();
  }
}

}  // namespace XContactImp

namespace XContact {

namespace {
XError Make(Filter** rpTarget, int32_t kind, std::u16string text, std::vector<std::u16string> values, int32_t digits,
            int32_t hidden, int32_t favourite, int32_t mapping) {
  // Checked before anything is allocated, so a refused call leaves nothing to release. After it,
  // the filter takes over the query's first reference and the caller owns the filter.
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return XErrorCode::kInvalidArgument;
  auto* query = new Query(kind, std::move(text), std::move(values), digits, hidden, favourite, mapping);
  *rpTarget = new XContactImp::Filter(query);
  return XErrorCode::kOk;
}

// Building a string from a null pointer with a length is undefined, so null and zero length both
// give an empty string.
std::u16string Copy(const char16_t* p, uint32_t n) { return p && n ? std::u16string(p, n) : std::u16string(); }
}  // namespace

XError CreateAllFilter(bool hiddenOnly, bool favouritesOnly, Filter** rpTarget) {
  // Without hiddenOnly this asks for contacts that are not hidden (1), whereas without
  // favouritesOnly any contact will do (0).
  return Make(rpTarget, 0, {}, {}, 0, hiddenOnly ? 2 : 1, favouritesOnly ? 2 : 0, 0);
}

XError CreateTextFilter(const char16_t* text, uint32_t length, int32_t digitCount, bool includeHidden,
                        bool favouritesOnly, Filter** rpTarget) {
  std::u16string whole = Copy(text, length);
  std::vector<std::u16string> words = XContactImp::WordsOf(whole);
  // Text without words, such as "- ()", turns into kind 0 and lists everything the two modes
  // allow. The kind has to be worked out before words is moved into the call below.
  int32_t kind = words.empty() ? 0 : 1;
  return Make(rpTarget, kind, kind ? whole : std::u16string(), std::move(words), digitCount, includeHidden ? 0 : 1,
              favouritesOnly ? 2 : 0, 0);
}

XError CreatePhoneFilter(const char16_t* number, uint32_t length, bool hiddenOnly, Filter** rpTarget) {
  std::vector<std::u16string> values;
  if (length) values.push_back(Copy(number, length));
  // An empty number becomes kind 0 and so restricts nothing by number. Without hiddenOnly, hidden
  // contacts are included here (mode 0), unlike in CreateAllFilter. Digit count 0 makes the
  // pre-selection use the full number.
  return Make(rpTarget, length ? 2 : 0, {}, std::move(values), 0, hiddenOnly ? 2 : 0, 0, 0);
}

XError CreateFilter(const XString* numbers, uint32_t count, int32_t digitCount, bool hiddenOnly, Filter** rpTarget) {
  std::vector<std::u16string> values;
  for (uint32_t i = 0; numbers && i < count; ++i) values.push_back(numbers[i].ToU16String());
  // Kind 3 has the constructor normalise the numbers, which CreatePhoneFilter's kind 2 does not. A
  // count of 0 gives kind 0, without a number test.
  return Make(rpTarget, count ? 3 : 0, {}, std::move(values), digitCount, hiddenOnly ? 2 : 0, 0, 0);
}

XError CreateAccountFilter(const char16_t* account, uint32_t length, Filter** rpTarget) {
  std::vector<std::u16string> values;
  if (length) values.push_back(Copy(account, length));
  return Make(rpTarget, length ? 4 : 0, {}, std::move(values), 0, 0, 0, 0);
}

XError CreateSubscriptionFilter(const char16_t* account, uint32_t length, int32_t presenceMapping, Filter** rpTarget) {
  return Make(rpTarget, 5, {}, {Copy(account, length)}, 0, 0, 0, presenceMapping);
}

}  // namespace XContact
