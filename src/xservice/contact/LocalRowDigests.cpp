// The digests of the local store's name and info rows; see LocalRowDigests.h. Read on the
// store's worker, compared on the application thread.
#include "xservice/contact/LocalRowDigests.h"

#include <algorithm>

namespace XContactImp {

void RowDigest::Add(int64_t number) {
  for (int i = 0; i < 8; ++i) {
    value_ ^= static_cast<uint8_t>(static_cast<uint64_t>(number) >> (8 * i));
    value_ *= 1099511628211ull;
  }
}

void RowDigest::Add(std::u16string_view text) {
  Add(static_cast<int64_t>(text.size()));
  for (char16_t c : text) {
    value_ ^= static_cast<uint16_t>(c);
    value_ *= 1099511628211ull;
  }
}

namespace {
// The same fields in the same order as the statements below read them.
uint64_t NameDigest(bool flag, int32_t title, std::u16string_view first, std::u16string_view middle,
                    std::u16string_view last, std::u16string_view display) {
  RowDigest d;
  d.Add(int64_t{flag ? 1 : 0});
  d.Add(int64_t{title});
  for (std::u16string_view t : {first, middle, last, display}) d.Add(t);
  return d.Value();
}
uint64_t InfoDigest(int32_t gender, std::u16string_view company, std::u16string_view position,
                    std::u16string_view profession, bool hidden) {
  RowDigest d;
  d.Add(int64_t{gender});
  for (std::u16string_view t : {company, position, profession}) d.Add(t);
  d.Add(int64_t{hidden ? 1 : 0});
  return d.Value();
}

// The contact's number and its rows' digests, each contact's lowest row ID first: the index
// on the contact column gives them in that order without a sort.
constexpr char kNames[] =
    "SELECT \"Contact\", \"Flag\", \"Title\", \"First\", \"Middle\", \"Last\", \"Display\" FROM \"Name\" "
    "WHERE \"Contact\" IS NOT NULL ORDER BY \"Contact\", \"ID\"";
constexpr char kInfos[] =
    "SELECT \"Contact\", \"Gender\", \"Company\", \"Position\", \"Profession\", \"Hidden\" FROM \"Info\" "
    "WHERE \"Contact\" IS NOT NULL ORDER BY \"Contact\", \"ID\"";
}  // namespace

uint64_t DigestOf(const XContactData::Name& n) {
  return NameDigest(n.flag, n.title, n.first, n.middle, n.last, n.display);
}

uint64_t DigestOf(const XContactData::Info& i) {
  return InfoDigest(i.gender, i.company, i.position, i.profession, i.hidden);
}

const RowDigests::Row* RowDigests::Find(int32_t number) const {
  auto at = std::lower_bound(rows.begin(), rows.end(), number, [](const Row& r, int32_t n) { return r.number < n; });
  return at != rows.end() && at->number == number ? &*at : nullptr;
}

std::unique_ptr<RowDigests> RowDigests::Read(XQuery::Database& db) {
  auto out = std::make_unique<RowDigests>();
  std::vector<Row> names;
  {
    XQuery::Statement s = db.Prepare(kNames);
    int32_t last = 0;
    bool any = false;
    while (s.StepRow()) {
      const int32_t number = s.ColumnInt(0);
      if (any && number == last) continue;  // a second name row: the first is the one read
      any = true;
      last = number;
      names.push_back(Row{number, true, false,
                          NameDigest(s.ColumnBool(1), s.ColumnInt(2), s.ColumnView16(3), s.ColumnView16(4),
                                     s.ColumnView16(5), s.ColumnView16(6)),
                          0});
    }
    if (!s.Done()) return nullptr;
  }
  XQuery::Statement s = db.Prepare(kInfos);
  out->rows.reserve(names.size());
  size_t at = 0;
  int32_t last = 0;
  bool any = false;
  while (s.StepRow()) {
    const int32_t number = s.ColumnInt(0);
    if (any && number == last) continue;
    any = true;
    last = number;
    // Merged with the name rows: both come by number.
    while (at < names.size() && names[at].number < number) out->rows.push_back(names[at++]);
    if (at == names.size() || names[at].number != number)
      out->rows.push_back(Row{number, false, false, 0, 0});
    else
      out->rows.push_back(names[at++]);
    Row& r = out->rows.back();
    r.informed = true;
    r.info = InfoDigest(s.ColumnInt(1), s.ColumnView16(2), s.ColumnView16(3), s.ColumnView16(4), s.ColumnBool(5));
  }
  if (!s.Done()) return nullptr;
  out->rows.insert(out->rows.end(), names.begin() + static_cast<std::ptrdiff_t>(at), names.end());
  return out;
}

}  // namespace XContactImp
