// The stores' start rewrites the addresses an earlier run stored with a password in them
// ("zed:secret@host", "sip:zed:pw@host"): read without it, they stayed in the file for good.
// Run by each store on the thread that opens it, before any search reads the rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace XQuery {

class Database;

// A table's text column whose values are addresses; for a lookup table (its values UNIQUE,
// its rows' IDs named by other tables), the tables and columns that name them.
struct AddressColumn {
  std::string table;
  std::string column;
  std::vector<std::pair<std::string, std::string>> referrers;
};

// Every value of the columns that holds a password is written without it, in one
// transaction; a lookup value that becomes one already stored is merged into that row. The
// old text is overwritten in the file's free space and the write-ahead log is emptied, so it
// is nowhere on disk after. How many values were rewritten, -1 when the rewrite failed (the
// file is then as it was).
int RewriteStoredPasswords(Database& db, const std::vector<AddressColumn>& columns);

}  // namespace XQuery
