// Many local contacts in a program's data folder before the program starts: the store made by
// a start of the headless program, then the rows written into its file with sqlite3 (tens of
// thousands in a second, where an import or the API takes minutes).
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/shell/HeadlessProgram.h"
#include "peer/sqlite_cli.h"

namespace headless {

// count contacts numbered 1 to count, each with one work phone. first, last and phone are SQL
// expressions of the contact's number ID (an empty name text is a contact without that name).
// False, said on standard error, when the store was not made or not filled.
inline bool StoreContacts(Sandbox& sandbox, int count, const std::string& first, const std::string& last,
                          const std::string& phone) {
  // The build's program: the sandbox may start a copy that wants a display.
  const std::string binary = sandbox.binary;
  sandbox.binary = VORLAN5_BINARY;
  const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
  sandbox.binary = binary;
  if (pid <= 0 || !WaitUntilStarted(sandbox, pid)) return false;
  ::kill(pid, SIGTERM);
  if (WaitForExit(pid, std::chrono::seconds(60)) != 0) return false;
  const std::string n = std::to_string(count);
  const std::string out = peertest::SqliteQuery(
      sandbox.Root() + "/data/Vorlan5/ContactsV2.db",
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
          ") INSERT INTO Contact(ID) SELECT i FROM n; "
          "INSERT INTO Name(Contact, Flag, Title, First, Last, Display) SELECT ID, 0, 0, " + first + ", " + last +
          ", '' FROM Contact; "
          "INSERT INTO Info(Contact, Gender, Hidden) SELECT ID, 0, 0 FROM Contact; "
          "INSERT INTO Phone(Contact, Type, Phone, Normal, AccountMappingType, PresenceMappingType, Priority, "
          "HiddenPhone) SELECT ID, 8, " + phone + ", " + phone + ", 1, 4, 0, 0 FROM Contact; "
          "COMMIT; SELECT count(*) FROM Contact;");
  if (out != n) std::fprintf(stderr, "contacts not written: %s\n", out.c_str());
  return out == n;
}

}  // namespace headless
