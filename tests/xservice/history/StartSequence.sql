SAVEPOINT open_table

CREATE TABLE IF NOT EXISTS "Error"
(
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "Date" TEXT,
  "Text" TEXT,
  "Code" INTEGER,
  "Layer" INTEGER,
  "Protocol" INTEGER,
  "LayerCode" INTEGER
)

pragma table_info ("Error")

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

RELEASE open_table

SAVEPOINT open_table

CREATE TABLE IF NOT EXISTS "Mapped" (ID INTEGER PRIMARY KEY, "Mapped" TEXT UNIQUE)

CREATE TABLE IF NOT EXISTS "Detail"
(
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "History" INTEGER REFERENCES "History" (ID) ON DELETE CASCADE,
  "Event" INTEGER,
  "Date" TEXT,
  "Mapped" INTEGER REFERENCES "Mapped" (ID) ON DELETE CASCADE,
  "String" TEXT,
  "Integer" INTEGER,
  "Error" INTEGER REFERENCES "Error" (ID) ON DELETE CASCADE
)

pragma table_info ("Detail")

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

CREATE INDEX IF NOT EXISTS "DetailHistory" ON "Detail"("History")

CREATE INDEX IF NOT EXISTS "DetailMapped" ON "Detail"("Mapped")

CREATE INDEX IF NOT EXISTS "DetailError" ON "Detail"("Error")

RELEASE open_table

SAVEPOINT open_table

CREATE TABLE IF NOT EXISTS "Phone" (ID INTEGER PRIMARY KEY, "Phone" TEXT UNIQUE)

CREATE TABLE IF NOT EXISTS "Normal" (ID INTEGER PRIMARY KEY, "Normal" TEXT UNIQUE)

CREATE TABLE IF NOT EXISTS "Account" (ID INTEGER PRIMARY KEY, "Account" TEXT UNIQUE)

CREATE TABLE IF NOT EXISTS "Contact" (ID INTEGER PRIMARY KEY, "Contact" TEXT UNIQUE)

CREATE TABLE IF NOT EXISTS "Provider" (ID INTEGER PRIMARY KEY, "Provider" TEXT UNIQUE)

CREATE TABLE IF NOT EXISTS "History"
(
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "Date" TEXT,
  "Type" INTEGER,
  "Status" INTEGER,
  "Phone" INTEGER REFERENCES "Phone" (ID) ON DELETE CASCADE,
  "Normal" INTEGER REFERENCES "Normal" (ID) ON DELETE CASCADE,
  "Account" INTEGER REFERENCES "Account" (ID) ON DELETE CASCADE,
  "Contact" INTEGER REFERENCES "Contact" (ID) ON DELETE CASCADE,
  "Provider" INTEGER REFERENCES "Provider" (ID) ON DELETE CASCADE
)

pragma table_info ("History")

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

SELECT sql FROM sqlite_master WHERE name = :name

CREATE INDEX IF NOT EXISTS "HistoryPhone" ON "History"("Phone")

CREATE INDEX IF NOT EXISTS "HistoryNormal" ON "History"("Normal")

CREATE INDEX IF NOT EXISTS "HistoryAccount" ON "History"("Account")

CREATE INDEX IF NOT EXISTS "HistoryContact" ON "History"("Contact")

CREATE INDEX IF NOT EXISTS "HistoryProvider" ON "History"("Provider")

RELEASE open_table

CREATE INDEX IF NOT EXISTS "HistoryDate" ON "History"("Date")

CREATE INDEX IF NOT EXISTS "HistoryType" ON "History"("Type")

CREATE INDEX IF NOT EXISTS "HistoryStatus" ON "History"("Status")

CREATE INDEX IF NOT EXISTS "DetailDate" ON "Detail"("Date")

CREATE INDEX IF NOT EXISTS "DetailEvent" ON "Detail"("Event")

CREATE INDEX IF NOT EXISTS "DetailString" ON "Detail"("String")

CREATE INDEX IF NOT EXISTS "DetailInteger" ON "Detail"("Integer")
