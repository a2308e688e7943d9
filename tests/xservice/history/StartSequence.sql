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

DROP VIEW IF EXISTS "ErrorView"

DROP TRIGGER IF EXISTS "ErrorTriggerINSERT"

DROP TRIGGER IF EXISTS "ErrorTriggerUPDATE"

DROP TRIGGER IF EXISTS "ErrorTriggerDELETE"

CREATE VIEW IF NOT EXISTS "ErrorView" AS
SELECT "Error"."ID","Error"."Date","Error"."Text","Error"."Code","Error"."Layer","Error"."Protocol","Error"."LayerCode"
FROM "Error" AS "Error"

CREATE TRIGGER IF NOT EXISTS "ErrorTriggerINSERT" INSTEAD OF INSERT ON "ErrorView"
FOR EACH ROW
BEGIN
  INSERT INTO "Error"("ID","Date","Text","Code","Layer","Protocol","LayerCode") VALUES ("new"."ID","new"."Date","new"."Text","new"."Code","new"."Layer","new"."Protocol","new"."LayerCode");
END

CREATE TRIGGER IF NOT EXISTS "ErrorTriggerUPDATE" INSTEAD OF UPDATE ON "ErrorView"
FOR EACH ROW
BEGIN
  UPDATE "Error" SET "ID" = "new"."ID",  "Date" = "new"."Date",  "Text" = "new"."Text",  "Code" = "new"."Code",  "Layer" = "new"."Layer",  "Protocol" = "new"."Protocol",  "LayerCode" = "new"."LayerCode" WHERE ID == new.ID;
END

CREATE TRIGGER IF NOT EXISTS "ErrorTriggerDELETE" INSTEAD OF DELETE ON "ErrorView"
FOR EACH ROW
BEGIN
  DELETE FROM "Error" WHERE ID = old.ID;
END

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

DROP VIEW IF EXISTS "DetailView"

DROP TRIGGER IF EXISTS "DetailTriggerINSERT"

DROP TRIGGER IF EXISTS "DetailTriggerUPDATE"

DROP TRIGGER IF EXISTS "DetailTriggerDELETE"

CREATE INDEX IF NOT EXISTS "DetailHistory" ON "Detail"("History")

CREATE INDEX IF NOT EXISTS "DetailMapped" ON "Detail"("Mapped")

CREATE INDEX IF NOT EXISTS "DetailError" ON "Detail"("Error")

CREATE VIEW IF NOT EXISTS "DetailView" AS
SELECT "Detail"."ID","Detail"."History","Detail"."Event","Detail"."Date","Mapped"."Mapped" AS "Mapped","Detail"."String","Detail"."Integer","Detail"."Error"
FROM "Detail" AS "Detail"
LEFT JOIN "Mapped" AS "Mapped" ON (("Detail"."Mapped" == "Mapped"."ID"))

CREATE TRIGGER IF NOT EXISTS "DetailTriggerINSERT" INSTEAD OF INSERT ON "DetailView"
FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO "Mapped"("Mapped") VALUES ("new"."Mapped");
  INSERT INTO "Detail"("ID","History","Event","Date","Mapped","String","Integer","Error") VALUES ("new"."ID","new"."History","new"."Event","new"."Date",(SELECT ID FROM "Mapped" WHERE "Mapped" == "new"."Mapped"),"new"."String","new"."Integer","new"."Error");
END

CREATE TRIGGER IF NOT EXISTS "DetailTriggerUPDATE" INSTEAD OF UPDATE ON "DetailView"
FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO "Mapped"("Mapped") VALUES ("new"."Mapped");
  UPDATE "Detail" SET "ID" = "new"."ID",  "History" = "new"."History",  "Event" = "new"."Event",  "Date" = "new"."Date",  "Mapped" = (SELECT ID FROM "Mapped" WHERE "Mapped" == "new"."Mapped"),  "String" = "new"."String",  "Integer" = "new"."Integer",  "Error" = "new"."Error" WHERE ID == new.ID;
END

CREATE TRIGGER IF NOT EXISTS "DetailTriggerDELETE" INSTEAD OF DELETE ON "DetailView"
FOR EACH ROW
BEGIN
  DELETE FROM "Detail" WHERE ID = old.ID;
END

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

DROP VIEW IF EXISTS "HistoryView"

DROP TRIGGER IF EXISTS "HistoryTriggerINSERT"

DROP TRIGGER IF EXISTS "HistoryTriggerUPDATE"

DROP TRIGGER IF EXISTS "HistoryTriggerDELETE"

CREATE INDEX IF NOT EXISTS "HistoryPhone" ON "History"("Phone")

CREATE INDEX IF NOT EXISTS "HistoryNormal" ON "History"("Normal")

CREATE INDEX IF NOT EXISTS "HistoryAccount" ON "History"("Account")

CREATE INDEX IF NOT EXISTS "HistoryContact" ON "History"("Contact")

CREATE INDEX IF NOT EXISTS "HistoryProvider" ON "History"("Provider")

CREATE VIEW IF NOT EXISTS "HistoryView" AS
SELECT "History"."ID","History"."Date","History"."Type","History"."Status","Phone"."Phone" AS "Phone","Normal"."Normal" AS "Normal","Account"."Account" AS "Account","Contact"."Contact" AS "Contact","Provider"."Provider" AS "Provider"
FROM "History" AS "History"
LEFT JOIN "Phone" AS "Phone" ON (("History"."Phone" == "Phone"."ID"))
LEFT JOIN "Normal" AS "Normal" ON (("History"."Normal" == "Normal"."ID"))
LEFT JOIN "Account" AS "Account" ON (("History"."Account" == "Account"."ID"))
LEFT JOIN "Contact" AS "Contact" ON (("History"."Contact" == "Contact"."ID"))
LEFT JOIN "Provider" AS "Provider" ON (("History"."Provider" == "Provider"."ID"))

CREATE TRIGGER IF NOT EXISTS "HistoryTriggerINSERT" INSTEAD OF INSERT ON "HistoryView"
FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO "Phone"("Phone") VALUES ("new"."Phone");
  INSERT OR IGNORE INTO "Normal"("Normal") VALUES ("new"."Normal");
  INSERT OR IGNORE INTO "Account"("Account") VALUES ("new"."Account");
  INSERT OR IGNORE INTO "Contact"("Contact") VALUES ("new"."Contact");
  INSERT OR IGNORE INTO "Provider"("Provider") VALUES ("new"."Provider");
  INSERT INTO "History"("ID","Date","Type","Status","Phone","Normal","Account","Contact","Provider") VALUES ("new"."ID","new"."Date","new"."Type","new"."Status",(SELECT ID FROM "Phone" WHERE "Phone" == "new"."Phone"),(SELECT ID FROM "Normal" WHERE "Normal" == "new"."Normal"),(SELECT ID FROM "Account" WHERE "Account" == "new"."Account"),(SELECT ID FROM "Contact" WHERE "Contact" == "new"."Contact"),(SELECT ID FROM "Provider" WHERE "Provider" == "new"."Provider"));
END

CREATE TRIGGER IF NOT EXISTS "HistoryTriggerUPDATE" INSTEAD OF UPDATE ON "HistoryView"
FOR EACH ROW
BEGIN
  INSERT OR IGNORE INTO "Phone"("Phone") VALUES ("new"."Phone");
  INSERT OR IGNORE INTO "Normal"("Normal") VALUES ("new"."Normal");
  INSERT OR IGNORE INTO "Account"("Account") VALUES ("new"."Account");
  INSERT OR IGNORE INTO "Contact"("Contact") VALUES ("new"."Contact");
  INSERT OR IGNORE INTO "Provider"("Provider") VALUES ("new"."Provider");
  UPDATE "History" SET "ID" = "new"."ID",  "Date" = "new"."Date",  "Type" = "new"."Type",  "Status" = "new"."Status",  "Phone" = (SELECT ID FROM "Phone" WHERE "Phone" == "new"."Phone"),  "Normal" = (SELECT ID FROM "Normal" WHERE "Normal" == "new"."Normal"),  "Account" = (SELECT ID FROM "Account" WHERE "Account" == "new"."Account"),  "Contact" = (SELECT ID FROM "Contact" WHERE "Contact" == "new"."Contact"),  "Provider" = (SELECT ID FROM "Provider" WHERE "Provider" == "new"."Provider") WHERE ID == new.ID;
END

CREATE TRIGGER IF NOT EXISTS "HistoryTriggerDELETE" INSTEAD OF DELETE ON "HistoryView"
FOR EACH ROW
BEGIN
  DELETE FROM "History" WHERE ID = old.ID;
END

CREATE INDEX IF NOT EXISTS "HistoryDate" ON "History"("Date")

CREATE INDEX IF NOT EXISTS "HistoryType" ON "History"("Type")

CREATE INDEX IF NOT EXISTS "HistoryStatus" ON "History"("Status")

CREATE INDEX IF NOT EXISTS "DetailDate" ON "Detail"("Date")

CREATE INDEX IF NOT EXISTS "DetailEvent" ON "Detail"("Event")

CREATE INDEX IF NOT EXISTS "DetailString" ON "Detail"("String")

CREATE INDEX IF NOT EXISTS "DetailInteger" ON "Detail"("Integer")
