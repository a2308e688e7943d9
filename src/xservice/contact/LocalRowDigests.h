// What the local store's file holds of each contact's name and info row, as a digest per row:
// read by the store's worker once another program wrote the file, so that the application
// thread reads again only the known contacts whose rows no longer hold what they hold (one
// renamed among 100,000 read every one of them again, two statements each, on that thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "xservice/contact/ContactData.h"
#include "xservice/query/Database.h"

namespace XContactImp {

// FNV-1a over what a contact's name or info holds, each text after its length so that
// moved texts differ.
class RowDigest {
 public:
  void Add(int64_t number);
  void Add(std::u16string_view text);
  uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 14695981039346656037ull;
};

uint64_t DigestOf(const XContactData::Name& name);
uint64_t DigestOf(const XContactData::Info& info);

struct RowDigests {
  struct Row {
    int32_t number = 0;     // the contact's
    bool named = false;     // the file holds a name row of it
    bool informed = false;  // and an info row
    uint64_t name = 0, info = 0;
  };
  std::vector<Row> rows;  // by number, ascending

  // The row of the contact, or null when the file holds neither of its rows.
  const Row* Find(int32_t number) const;
  // Reads every contact's first name row and first info row (lowest ID, as a read of one
  // contact finds them): null when a statement fails.
  static std::unique_ptr<RowDigests> Read(XQuery::Database& db);
};

}  // namespace XContactImp
