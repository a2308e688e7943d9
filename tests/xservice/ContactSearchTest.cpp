// The contact query: factories, the matcher over contacts and service flags, and the local
// store's SQL pre-selection texts.
#include <gtest/gtest.h>

#include <functional>

#include "TestContext.h"
#include "xservice/contact/ContactCore.h"
#include "xservice/contact/LocalStore.h"
#include "xservice/contact/Query.h"

// The rows below name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using XContactImp::Query;

// An aggregate filled by position, as {u"Иван", u"Иванов", true}, so a field added in the middle
// would shift the values of existing rows.
struct NameSpec {
  std::u16string first, last;
  bool favourite = false;
};
// The default type 0x8 counts as a phone for service flag 16, while 0x5, given to the e-mail
// address below, does not. Rows that leave presenceMapping at 0 rely on the type to tell an IP
// phone, as 0x100 does.
struct PhoneSpec {
  std::u16string phone, normal;
  int32_t type = 0x8;
  std::u16string account, presence;
  int32_t presenceMapping = 0;
};
struct ContactSpec {
  // False leaves the name record out altogether, while true with an empty NameSpec makes a record
  // with empty strings. The flag 8 rows need both, since neither counts as a name.
  bool hasName = true;
  NameSpec name;
  std::u16string company;
  std::vector<PhoneSpec> phones;  // in list order
  std::u16string city;
  bool hidden = false;
};

// Turns a spec into a contact holding just the records the spec fills. The caller gets the
// reference from new and has to release it.
XContactCore::TContactImp<>* Build(const ContactSpec& spec) {
  auto* c = new XContactCore::TContactImp<>;
  if (spec.hasName) {
    auto* n = new XContactData::Name;
    n->first = spec.name.first;
    n->last = spec.name.last;
    n->flag = spec.name.favourite;
    c->PushFront(c->names, n);
  }
  if (!spec.company.empty()) {
    auto* i = new XContactData::Info;
    i->company = spec.company;
    c->PushFront(c->infos, i);
  }
  // PushFront puts each record at the head, so the phones are pushed from last to first. For
  // {sip:s@x, 9} the 9 goes in first and sip:s@x then lands before it, which restores the spec's
  // order.
  for (auto it = spec.phones.rbegin(); it != spec.phones.rend(); ++it) {
    auto* p = new XContactData::Phone;
    p->phone = it->phone;
    p->normal = it->normal;
    p->type = it->type;
    p->account = it->account;
    p->presence = it->presence;
    p->presenceMappingType = it->presenceMapping;
    c->PushFront(c->phones, p);
  }
  if (!spec.city.empty()) {
    auto* a = new XContactData::Address;
    a->city = spec.city;
    c->PushFront(c->addresses, a);
  }
  c->SetHidden(spec.hidden);
  return c;
}

using Factory = std::function<XError(XContact::Filter**)>;

// The lambda keeps its own copy of the text, so the pointer it passes stays valid when the factory
// runs later from a table row. With includeHidden, hidden contacts are added to the visible ones,
// unlike hiddenOnly in All, which leaves the visible ones out.
Factory Text(std::u16string text, int32_t digits = 4, bool includeHidden = false, bool favourites = false) {
  return [=](XContact::Filter** f) {
    return XContact::CreateTextFilter(text.data(), text.size(), digits, includeHidden, favourites, f);
  };
}
// CreateFilter takes an array of numbers and its length; here it is one number on the stack, which
// lasts just for the call.
Factory Call(std::u16string number, int32_t digits = 4, bool hiddenOnly = false) {
  return [=](XContact::Filter** f) {
    XContact::XString one{number.data(), static_cast<uint32_t>(number.size())};
    return XContact::CreateFilter(&one, 1, digits, hiddenOnly, f);
  };
}
Factory All(bool hiddenOnly = false, bool favourites = false) {
  return [=](XContact::Filter** f) { return XContact::CreateAllFilter(hiddenOnly, favourites, f); };
}
Factory Account(std::u16string account) {
  return [=](XContact::Filter** f) { return XContact::CreateAccountFilter(account.data(), account.size(), f); };
}
// A mapping of 0 gives the query no mapping to go by, so then the account alone can match. With a
// mapping, a phone can match even when its account differs.
Factory Subscription(std::u16string account, int32_t mapping) {
  return [=](XContact::Filter** f) {
    return XContact::CreateSubscriptionFilter(account.data(), account.size(), mapping, f);
  };
}

// Makes the query a factory describes and hands its reference to the caller, who releases it. Both
// pointers start null because the factories and GetQuery refuse a target that already holds
// something.
Query* QueryOf(const Factory& make) {
  XContact::Filter* filter = nullptr;
  EXPECT_EQ(make(&filter), 0);
  Query* q = nullptr;
  EXPECT_EQ(filter->GetQuery(&q), 0);
  filter->Release();  // the query outlives the filter through its own reference
  return q;
}

// Contacts more than one table of rows below asks about.
const ContactSpec ada{true, {u"Ada", u"Lovelace"}, u"Analytical", {{u"020 7946 0958", u"+442079460958"}}, u"London"};
// Favourite and without phones, so it serves both the favourites rows and the rows where a phone
// is missing.
const ContactSpec ivan{true, {u"Иван", u"Иванов", true}, u"", {}};
// The empty city is there so that the last true reaches the hidden field.
const ContactSpec hidden{true, {u"Hidden", u"Person"}, u"", {{u"5", u""}}, u"", true};

// A contact, a query and the service flags, with what is expected of them.
struct QueryRow {
  const char* what;
  // Not owned: the contact must outlive the table.
  const ContactSpec* contact;
  // A factory rather than a query, so each row makes a fresh query inside the loop and releases it
  // there.
  Factory query;
  // 0 sets no service condition, 8 asks for a contact with a name and 16 for one with a phone.
  int32_t flags;
  bool expected;
};

class ContactSearchTest : public ::testing::Test {
 protected:
  // Built anew for each test, as gtest makes a new fixture object every time; its context answers
  // the Logged checks.
  InstalledContext installed;
};

TEST_F(ContactSearchTest, MatcherCases) {
  // The normal form is left empty, so the call row passes only if the matcher normalises
  // 07700900123 to +447700900123 itself.
  const ContactSpec bob{true, {u"Bob", u"Ölund"}, u"", {{u"07700900123", u""}}};
  const ContactSpec mailOnly{true, {u"Mail", u"Only"}, u"", {{u"m@example.com", u"", 0x5}}};
  const ContactSpec noName{false, {}, u"", {{u"+15550001", u""}}};
  const ContactSpec emptyName{true, {}, u"", {{u"+15550002", u""}}};
  // The word "07" does not occur in "+4477", so the text "07 7" fails word by word. Taken whole it
  // normalises to +4477 and matches, while "07 8" becomes +4478 and does not.
  const ContactSpec normalOnly{true, {u"Dan", u""}, u"", {{u"", u"+4477"}}};
  // The raw number equals the one called but the normal form differs, which shows that a normal
  // form, once set, decides alone.
  const ContactSpec otherNormal{true, {u"Carl", u""}, u"", {{u"+442079460958", u"+491234"}}};
  // The account sits on the first phone and the presence account on the second, so the account
  // rows show that both fields and both phones are looked at. The first phone's type 0x100 with no
  // mapping of its own counts as mapping 2.
  const ContactSpec sip{
      true, {u"Sip", u""}, u"", {{u"sip:s@x", u"", 0x100, u"acc1", u""}, {u"9", u"", 0x9, u"", u"pres"}}};
  const QueryRow rows[] = {
      {"all visible", &ada, All(), 0, true},
      {"all visible skips hidden", &hidden, All(), 0, false},
      {"hidden only", &hidden, All(true), 0, true},
      {"favourites only", &ivan, All(false, true), 0, true},
      {"favourites only, not favourite", &ada, All(false, true), 0, false},
      {"blanks and punctuation: kind 0", &ada, Text(u" ,;- "), 0, true},
      {"two words in name and company", &ada, Text(u"ada analyt"), 0, true},
      {"capital word inside a first name", &ada, Text(u"DA"), 0, true},
      {"word in city", &ada, Text(u"lond"), 0, true},
      {"word in phone", &ada, Text(u"7946"), 0, true},
      {"second word nowhere, no phone carries the text", &ada, Text(u"ada zebra"), 0, false},
      {"unfolded umlaut", &bob, Text(u"öl"), 0, true},
      {"cyrillic", &ivan, Text(u"ива"), 0, true},
      {"a word fails: a phone carries the whole text normalised", &normalOnly, Text(u"07 7"), 0, true},
      {"a word fails: no phone carries the whole text", &normalOnly, Text(u"07 8"), 0, false},
      {"word fails and no phones", &ivan, Text(u"ива zebra"), 0, false},
      {"text filter leaves hidden out", &hidden, Text(u"hidden"), 0, false},
      {"text filter including hidden", &hidden, Text(u"hidden", 4, true), 0, true},
      {"call: normalised number equal", &ada, Call(u"+442079460958"), 0, true},
      {"call: national form normalised first", &ada, Call(u"02079460958"), 0, true},
      {"call: raw number normalises to it", &bob, Call(u"+447700900123"), 0, true},
      {"call: normal set but different: raw not tested", &otherNormal, Call(u"+442079460958"), 0, false},
      {"call: no phones", &ivan, Call(u"+442079460958"), 0, false},
      {"flag 8: no name record", &noName, All(), 8, false},
      {"flag 8: empty name record", &emptyName, All(), 8, false},
      {"flag 8: named", &ada, All(), 8, true},
      {"flag 16: only an e-mail address", &mailOnly, All(), 16, false},
      {"flag 16: a phone", &ada, All(), 16, true},
      {"flag 16: no phones", &ivan, All(), 16, false},
      {"account on a phone", &sip, Account(u"acc1"), 0, true},
      {"presence account on a phone", &sip, Account(u"pres"), 0, true},
      {"account nowhere", &sip, Account(u"other"), 0, false},
      {"subscription by service mapping of an IP phone", &sip, Subscription(u"other", 2), 0, true},
      {"subscription without mapping", &ada, Subscription(u"other", 0), 0, false},
  };
  for (const QueryRow& r : rows) {
    auto* c = Build(*r.contact);
    Query* q = QueryOf(r.query);
    // EXPECT rather than ASSERT, so a failing row is named by its text and the rows after it still
    // run.
    EXPECT_EQ(q->Match(c, r.flags), r.expected) << r.what;
    q->Release();
    c->Release();
  }
}

// A store tells a text match from a row's name and info alone only where the matcher would say
// so too: every word in them, and the hidden, favourite and name conditions met; anything
// that needs the phones or the addresses is left to the matcher.
TEST_F(ContactSearchTest, NameAndInfoDecideATextMatchOnlyWhereTheMatcherWould) {
  // Its name record is empty, so under flag 8 the word found in the company must not decide a
  // match.
  const ContactSpec companyOnly{true, {}, u"Acme", {{u"+15550002", u""}}};
  // False here means undecided, not unmatched: "lond" is false in this table although the matcher
  // finds it in Ada's city.
  const QueryRow rows[] = {
      {"two words in name and company", &ada, Text(u"ada analyt"), 0, true},
      {"capital word inside a first name", &ada, Text(u"DA"), 0, true},
      {"cyrillic", &ivan, Text(u"ива"), 0, true},
      {"a word only in the city", &ada, Text(u"lond"), 0, false},
      {"a word only in a phone", &ada, Text(u"7946"), 0, false},
      {"second word nowhere", &ada, Text(u"ada zebra"), 0, false},
      {"hidden left out", &hidden, Text(u"hidden"), 0, false},
      {"hidden included", &hidden, Text(u"hidden", 4, true), 0, true},
      {"favourites only, a favourite", &ivan, Text(u"ива", 4, false, true), 0, true},
      {"favourites only, not a favourite", &ada, Text(u"ada", 4, false, true), 0, false},
      {"a name required, the word in the company of a contact without one", &companyOnly, Text(u"acme"), 8, false},
      {"a name required, named", &ada, Text(u"analyt"), 8, true},
      {"a phone required", &ada, Text(u"ada"), 16, false},
      {"not a text query", &ada, All(), 0, false},
  };
  for (const QueryRow& r : rows) {
    auto* c = Build(*r.contact);
    Query* q = QueryOf(r.query);
    // Filled from the same spec as Build, so both calls judge the same contact. The empty strings
    // stand where the spec has no field.
    Query::NameAndInfo read{r.contact->name.first, u"", r.contact->name.last, u"", r.contact->company, u"", u"",
                            r.contact->name.favourite, r.contact->hidden};
    const bool decided = q->MatchedByNameAndInfo(read, r.flags);
    EXPECT_EQ(decided, r.expected) << r.what;
    // Checked in one direction only. A decided row skips the matcher, so it must be a real match,
    // while an undecided one says nothing about Match.
    if (decided) {
      EXPECT_TRUE(q->Match(c, r.flags)) << r.what;
    }
    q->Release();
    c->Release();
  }
}

TEST_F(ContactSearchTest, FactoriesAndTheirFields) {
  // The text is split at blanks and punctuation, and the words keep their capitals. Matching must
  // therefore ignore case on its own, as the "DA" row needs.
  Query* text = QueryOf(Text(u"Ada, L.", 0));
  EXPECT_EQ(text->kind, 1);
  EXPECT_EQ(text->values, (std::vector<std::u16string>{u"Ada", u"L"}));
  EXPECT_EQ(text->digitCount, 2147483647);  // 0: whole numbers
  EXPECT_EQ(text->hiddenMode, 1);
  text->Release();
  // The number is normalised when the query is made: the leading 0 of 0201 becomes +44, giving
  // +44201.
  Query* call = QueryOf(Call(u"0201"));
  EXPECT_EQ(call->kind, 3);
  EXPECT_EQ(call->values, (std::vector<std::u16string>{u"+44201"}));
  call->Release();
  // An empty account still takes its place as one empty value, so the list of values is not empty.
  Query* empty = QueryOf(Subscription(u"", 0));
  EXPECT_EQ(empty->kind, 5);
  EXPECT_EQ(empty->values.size(), 1u);
  empty->Release();
  // Any non-null address will do, since the factory must refuse it without reading through it. It
  // is no real object and must not be released.
  auto* notEmpty = reinterpret_cast<XContact::Filter*>(0x1);
  EXPECT_EQ(XContact::CreateAllFilter(false, false, &notEmpty), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpTarget should point to an empty pointer"));
  XContact::Filter* filter = nullptr;
  ASSERT_EQ(XContact::CreateAllFilter(false, false, &filter), 0);
  auto* held = reinterpret_cast<Query*>(0x1);
  EXPECT_EQ(filter->GetQuery(&held), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpFilter should point to an empty pointer"));
  filter->Release();
}

TEST_F(ContactSearchTest, LocalStorePreselectionTexts) {
  struct Row {
    const char* what;
    Factory query;
    // Compared character for character, so a change in brackets, spacing or parameter numbering
    // fails the row even if the SQL means the same.
    const char* where;
  } rows[] = {
      {"all visible", All(), "(((\"Hidden\" == 0) OR (\"Hidden\" IS NULL)))"},
      {"favourites, hidden only", All(true, true),
       "(((\"Hidden\" != 0) AND (\"Hidden\" IS NOT NULL)) AND ((\"Flag\" != 0) AND (\"Flag\" IS NOT NULL)))"},
      {"call, digit count 4", Call(u"+442079460958"),
       "((((\"HiddenPhone\" == 0) OR (\"HiddenPhone\" IS NULL))) AND (((\"Phone\" LIKE :Phone1) OR "
       "(\"Normal\" = :Normal2))))"},
      {"account", Account(u"a"),
       "(((\"Hidden\" == 0) OR (\"Hidden\" IS NULL)) AND (((\"Account\" = :Account1) OR (\"Presence\" = "
       ":Account1))))"},
      {"subscription, service mapping", Subscription(u"a", 2),
       "(((\"Hidden\" == 0) OR (\"Hidden\" IS NULL)) AND ((((\"Account\" = :Account1) OR (\"Presence\" = "
       ":Account1))) OR ((\"PresenceMappingType\" == 2) OR (((\"PresenceMappingType\" IS NULL) OR "
       "(\"PresenceMappingType\" == 0)) AND (((\"Phone\".\"Type\" == 256) OR (\"Phone\".\"Type\" == 257)) OR "
       "(\"Phone\".\"Type\" == 258))))))"},
      {"subscription, other mapping", Subscription(u"", 3),
       "(((\"Hidden\" == 0) OR (\"Hidden\" IS NULL)) AND ((\"PresenceMappingType\" == 3)))"},
  };
  for (const Row& r : rows) {
    Query* q = QueryOf(r.query);
    // A new set for each row, because the number in a parameter's name counts up within one set:
    // the call row gets :Phone1 and then :Normal2.
    XQuery::ParamQuery params;
    EXPECT_EQ(XContactImp::Local::BuildCondition(*q, params).Text(), r.where) << r.what;
    q->Release();
  }
  // One word: every column shares the one "contains" parameter, named after the first column.
  Query* q = QueryOf(Text(u"ab"));
  XQuery::ParamQuery params;
  std::string where = XContactImp::Local::BuildCondition(*q, params).Text();
  // Country comes under the name :First1 because the value is bound once, for the first column,
  // and reused.
  EXPECT_NE(where.find("(\"Country\" LIKE :First1)"), std::string::npos) << where;
  // The phone comparisons need values of their own, so they take the next numbers, 2 and 3, after
  // the shared one.
  EXPECT_NE(where.find("(\"Normal\" LIKE :Phone2)"), std::string::npos) << where;  // ends with
  EXPECT_NE(where.find("(\"Normal\" = :Normal3)"), std::string::npos) << where;    // the whole text
  EXPECT_EQ(where.find("ab"), std::string::npos);                                  // values only as parameters
  q->Release();
  // An account with mapping 0 is still accepted by the factory; the message is logged when the
  // condition is built, so the returned text is not looked at.
  Query* none = QueryOf(Subscription(u"a", 0));
  XQuery::ParamQuery p2;
  XContactImp::Local::BuildCondition(*none, p2);
  EXPECT_TRUE(installed.context.Logged('E', "Filter without mapping means find all"));
  none->Release();
}

}  // namespace
