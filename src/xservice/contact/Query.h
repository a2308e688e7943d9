// The contact query: one immutable description of a search (contact-list text, number
// lookup, account check, presence subscriptions, hidden contacts), wrapped in a filter the
// application hands to a source. Every source decides per contact with Match; the local
// store first narrows its rows with BuildCondition. Read by any number of worker threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/contact/XContact.h"
#include "xservice/query/SqlBuilder.h"

namespace XContactImp {

class Query : public XCommonImp::TRefCount<XCommonImp::CRefCount> {
 public:
  enum Kind : int32_t { kAll = 0, kText = 1, kNumber = 2, kNormalNumber = 3, kAccount = 4, kPresenceAccount = 5 };

  Query(int32_t kind, std::u16string text, std::vector<std::u16string> values, int32_t digitCount, int32_t hiddenMode,
        int32_t favouriteMode, int32_t presenceMapping);

  // Whether the contact passes; flags are the source's (8: a name is required, 16: a phone).
  bool Match(XContact::Contact* contact, int32_t serviceFlags) const;
  // Whether one of the phones from this view on that is not hidden carries the number.
  static bool MatchPhone(XContact::Phone* first, const std::u16string& number);

  // A contact's name and info as a store reads them, before any object is made of them.
  struct NameAndInfo {
    std::u16string_view first, middle, last, display, company, position, profession;
    bool favourite = false;
    bool hidden = false;
  };
  // True when a text query certainly matches the contact these read as (every word is in
  // them, and they meet the flags' conditions), so that Match would say so without its phones
  // or addresses. False decides nothing: Match then does.
  bool MatchedByNameAndInfo(const NameAndInfo& contact, int32_t serviceFlags) const;

  int32_t kind;
  std::u16string text;  // kind 1: the whole text, in its normalised phone form
  std::vector<std::u16string> values;
  int32_t digitCount;     // trailing characters of a number in the SQL pre-selection
  int32_t hiddenMode;     // 0 any, 1 not hidden, 2 hidden only
  int32_t favouriteMode;  // 0 any, 1 not favourite, 2 favourites only
  int32_t presenceMapping;

 private:
  bool FindWord(XContact::Contact* contact, const std::u16string& word) const;
};

class Filter : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Filter> {
 public:
  explicit Filter(Query* query) : query_(query) {}  // takes over the query's reference
  ~Filter() override { query_->Release(); }
  XError GetQuery(Query** rpQuery) override;

 private:
  Query* query_;
};

// The words of a contact-list text: cut at blanks and punctuation, empty pieces dropped.
std::vector<std::u16string> WordsOf(const std::u16string& text);

}  // namespace XContactImp

namespace XContact {

// The immutable query the factories make.
class Query final : public XContactImp::Query {
 public:
  using XContactImp::Query::Query;
};

XError CreateAllFilter(bool hiddenOnly, bool favouritesOnly, Filter** rpTarget);
XError CreateTextFilter(const char16_t* text, uint32_t length, int32_t digitCount, bool includeHidden,
                        bool favouritesOnly, Filter** rpTarget);
XError CreatePhoneFilter(const char16_t* number, uint32_t length, bool hiddenOnly, Filter** rpTarget);
XError CreateFilter(const XString* numbers, uint32_t count, int32_t digitCount, bool hiddenOnly, Filter** rpTarget);
XError CreateAccountFilter(const char16_t* account, uint32_t length, Filter** rpTarget);
XError CreateSubscriptionFilter(const char16_t* account, uint32_t length, int32_t presenceMapping, Filter** rpTarget);

}  // namespace XContact
