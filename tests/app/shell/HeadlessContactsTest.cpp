// The contact services and the contact list through the real headless program and JSON-RPC:
// the local store and the address book listed and ready, a contact added to the local store
// and found by the list's filter, still there after the program was killed and started
// again, as is every copy of an import answered before a kill, and the local store refusing
// to be removed; a local contact's number watched at the presence server, whose calls reach
// the client as remote calls that can be taken over; the list in its presence sort modes
// ordered by the watched contacts' states. Each run in a network namespace of the test's own.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"
#include "peer/loopback_capture.h"
#include "peer/sqlite_cli.h"
#include "sip/dum/SippUas.h"

namespace {

using namespace headless;

// The callbacks this row registers and hands to methods (and kContactEvents).
const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":31})";
const char kRemoteCallEvents[] = R"({"type":"scriptObject","scriptObject":34})";

// "filter" with the text, until every service has ended its run; the list's count then.
std::string FilterCount(AccountClient& client, const std::string& contacts, const std::string& text) {
  const int before = Count(client, kServiceEvents, "search_completed");
  if (client.Execute(contacts, "filter", "\"" + text + "\",0,0,true").find(R"("result":0)") == std::string::npos)
    return "filter refused";
  if (!client.AnswerUntil([&] { return Count(client, kServiceEvents, "search_completed") >= before + 2; }))
    return "no end";
  return client.Get(contacts, "count");
}

TEST(HeadlessContacts, ALocalContactIsListedFoundAndKeptAcrossAKill) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);

    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    CHILD_CHECK(!services.empty(), 4);
    CHILD_CHECK(client.Get(services, "count") == "2", 5);
    const std::string local = ItemAt(client, services, 0);
    const std::string book = ItemAt(client, services, 1);
    CHILD_CHECK(!local.empty() && !book.empty(), 6);
    CHILD_CHECK(
        client.AnswerUntil([&] { return client.Get(local, "state") == "3" && client.Get(book, "state") == "3"; }), 7);
    CHILD_CHECK(client.Get(local, "name") == R"("Vorlan5 Contact Service")", 8);
    CHILD_CHECK(client.Get(local, "type") == "0", 9);
    CHILD_CHECK(client.Get(local, "ident") == R"("ContactServiceLocal")", 10);
    CHILD_CHECK(client.Get(local, "canAddContacts") == "true" && client.Get(local, "canSaveCustomFlags") == "true", 11);
    CHILD_CHECK(client.Get(book, "name") == R"("Mac AddressBook Service")", 12);
    CHILD_CHECK(client.Get(book, "type") == "3", 13);
    CHILD_CHECK(client.Get(book, "canSearchContacts") == "true" && client.Get(book, "canAddContacts") == "false", 14);

    // A contact made in the local store, named, with one number.
    const std::string contact = NewLocalContact(client, local, "Ann", "Example", "+441632960123");
    CHILD_CHECK(!contact.empty(), 16);
    // Applied, it is saved and enters the list's current set.
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 20);
    CHILD_CHECK(client.Set(contacts, "enableCallbackMode", "true"), 21);
    CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 22);
    CHILD_CHECK(client.AnswerUntil([&] {
      return Count(client, kContactEvents, R"("saved")") >= 1 &&
             Count(client, kContactEvents, R"("added_filter")") >= 1;
    }),
                23);

    // The list's filter finds it, and only it.
    CHILD_CHECK(FilterCount(client, contacts, "ann") == "1", 24);
    const std::string found = ItemAt(client, contacts, 0);
    CHILD_CHECK(!found.empty() && client.Get(found, "name") == R"("Ann Example")", 26);
    CHILD_CHECK(FilterCount(client, contacts, "nobody") == "0", 27);

    // The local store cannot be removed: no result code, still listed.
    CHILD_CHECK(client.Execute(services, "removeContactService", local).find(R"("result":{"type":"empty"})") !=
                    std::string::npos,
                28);
    CHILD_CHECK(client.Get(services, "count") == "2", 29);

    // Killed and started again, the program lists the contact.
    CHILD_CHECK(::kill(program.pid, SIGKILL) == 0, 30);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 128 + SIGKILL, 31);
    program.reaper.Release();
    const pid_t again = StartServer(program.sandbox, program.port);
    CHILD_CHECK(again > 0, 32);
    Reaper reaper(again);
    AccountClient second;
    CHILD_CHECK(second.Open(program.port), 33);
    CHILD_CHECK(WatchContacts(second, kServiceEvents), 34);
    const std::string services2 = ObjectOf(second.Get(second.root, "optionsContactService"));
    const std::string local2 = ItemAt(second, services2, 0);
    CHILD_CHECK(second.AnswerUntil([&] { return second.Get(local2, "state") == "3"; }), 35);
    const std::string contacts2 = ObjectOf(second.Get(second.root, "contacts"));
    CHILD_CHECK(FilterCount(second, contacts2, "ann") == "1", 36);
    const std::string kept = ItemAt(second, contacts2, 0);
    CHILD_CHECK(!kept.empty() && second.Get(kept, "name") == R"("Ann Example")", 37);
    return 0;
  }));
}

// The list's filter finds what another program wrote to the local store's file while the
// phone runs: a stored contact renamed (listed under its new name), a contact added, and the
// renamed one deleted, each by the sqlite3 CLI.
TEST(HeadlessContacts, WhatAnotherProgramWritesToTheLocalStoreIsFoundByTheNextFilter) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 4);
    const std::string contact = NewLocalContact(client, local, "Ann", "Example", "+441632960123");
    CHILD_CHECK(!contact.empty(), 5);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 6);
    CHILD_CHECK(client.Set(contacts, "enableCallbackMode", "true"), 7);
    CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 8);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") >= 1; }), 9);
    CHILD_CHECK(FilterCount(client, contacts, "ann") == "1", 10);

    const std::string db = program.sandbox.Root() + "/data/Vorlan5/ContactsV2.db";
    CHILD_CHECK(peertest::SqliteQuery(db, "UPDATE Name SET First = 'Quentin' WHERE First = 'Ann'; SELECT changes();") ==
                    "1",
                11);
    CHILD_CHECK(FilterCount(client, contacts, "quentin") == "1", 12);
    const std::string renamed = ItemAt(client, contacts, 0);
    CHILD_CHECK(!renamed.empty() && client.Get(renamed, "name") == R"("Quentin Example")" &&
                    client.Get(renamed, "nameFirst") == R"("Quentin")",
                12);
    CHILD_CHECK(FilterCount(client, contacts, "ann") == "0", 13);
    CHILD_CHECK(peertest::SqliteQuery(db,
                                      "INSERT INTO Contact(ID) VALUES (NULL); INSERT INTO Name(Contact, Flag, Title, "
                                      "First, Last, Display) SELECT max(ID), 0, 0, 'Rosalind', 'Franklin', '' FROM "
                                      "Contact; INSERT INTO Info(Contact, Gender, Hidden) SELECT max(ID), 0, 0 FROM "
                                      "Contact; SELECT count(*) FROM Contact;") == "2",
                14);
    CHILD_CHECK(FilterCount(client, contacts, "rosalind") == "1", 15);
    const std::string found = ItemAt(client, contacts, 0);
    CHILD_CHECK(!found.empty() && client.Get(found, "name") == R"("Rosalind Franklin")", 16);
    CHILD_CHECK(FilterCount(client, contacts, "") == "2", 17);
    CHILD_CHECK(peertest::SqliteQuery(db,
                                      "PRAGMA foreign_keys = ON; DELETE FROM Contact WHERE ID IN (SELECT Contact "
                                      "FROM Name WHERE First = 'Quentin'); SELECT changes();") == "1",
                18);
    CHILD_CHECK(FilterCount(client, contacts, "") == "1", 19);
    CHILD_CHECK(FilterCount(client, contacts, "quentin") == "0", 20);
    return 0;
  }));
}

// A search stands while contacts are saved into the local store, as a copy into it saves
// them: after each save the list holds only the contacts the search finds, each read by its
// name, no contact that does not match is told as added to it, and its count is theirs.
TEST(HeadlessContacts, ContactsSavedUnderASearchAreListedOnlyWhenTheyMatchIt) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 4);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty() && client.Set(contacts, "enableCallbackMode", "true"), 5);
    CHILD_CHECK(FilterCount(client, contacts, "quillon") == "0", 6);
    const char* firsts[] = {"David", "Elena", "Quillon", "Viktor", "Quillon"};
    int matching = 0;
    for (int i = 0; i < 5; ++i) {
      const std::string last = "Wolfson" + std::to_string(i);
      const std::string contact = NewLocalContact(client, local, firsts[i], last, "+44163296010" + std::to_string(i));
      CHILD_CHECK(!contact.empty(), 7);
      const int saved = Count(client, kContactEvents, R"("saved")");
      CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 8);
      CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") > saved; }), 9);
      if (std::string(firsts[i]) == "Quillon") ++matching;
      CHILD_CHECK(client.Get(contacts, "count") == std::to_string(matching), 10);
      for (int k = 0; k < matching; ++k) {
        const std::string item = ItemAt(client, contacts, k);
        CHILD_CHECK(!item.empty() && client.Get(item, "nameFirst") == R"("Quillon")", 11);
      }
    }
    CHILD_CHECK(Count(client, kContactEvents, R"("added_filter")") == matching, 12);
    CHILD_CHECK(FilterCount(client, contacts, "quillon") == "2", 13);
    CHILD_CHECK(FilterCount(client, contacts, "") == "5", 14);
    return 0;
  }));
}

// A search stands while listed contacts are renamed through the API: each renamed out of it
// leaves the list when saved, each renamed into it joins it, every listed one matches it, and
// the next run of the same search finds what the list holds.
TEST(HeadlessContacts, ContactsEditedUnderASearchJoinOrLeaveTheList) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 4);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty() && client.Set(contacts, "enableCallbackMode", "true"), 5);
    const auto save = [&](const std::string& contact) {
      const int saved = Count(client, kContactEvents, R"("saved")");
      return client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos &&
             client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") > saved; });
    };
    std::vector<std::string> quillons, others;
    for (int i = 0; i < 10; ++i) {
      const std::string contact = NewLocalContact(client, local, i < 5 ? "Quillon" : "David",
                                                  "Wolfson" + std::to_string(i), "+44163296010" + std::to_string(i));
      CHILD_CHECK(!contact.empty() && save(contact), 6);
      (i < 5 ? quillons : others).push_back(contact);
    }
    CHILD_CHECK(FilterCount(client, contacts, "quillon") == "5", 7);
    const auto listedMatch = [&] {
      const int count = std::atoi(client.Get(contacts, "count").c_str());
      for (int k = 0; k < count; ++k)
        if (client.Get(ItemAt(client, contacts, k), "nameFirst") != R"("Quillon")") return false;
      return true;
    };
    int listed = 5;
    for (const std::string& contact : quillons) {
      const int removed = Count(client, kContactEvents, R"("removed_filter")");
      CHILD_CHECK(client.Set(contact, "nameFirst", R"("Viktor")") && save(contact), 8);
      CHILD_CHECK(client.Get(contacts, "count") == std::to_string(--listed), 9);
      CHILD_CHECK(Count(client, kContactEvents, R"("removed_filter")") == removed + 1 && listedMatch(), 10);
    }
    for (const std::string& contact : others) {
      const int added = Count(client, kContactEvents, R"("added_filter")");
      CHILD_CHECK(client.Set(contact, "nameFirst", R"("Quillon")") && save(contact), 12);
      CHILD_CHECK(client.Get(contacts, "count") == std::to_string(++listed), 13);
      CHILD_CHECK(Count(client, kContactEvents, R"("added_filter")") == added + 1 && listedMatch(), 14);
    }
    // Edits that keep a contact in or out of the search move nothing.
    CHILD_CHECK(client.Set(others[0], "nameLast", R"("Wolf")") && save(others[0]), 15);
    CHILD_CHECK(client.Set(quillons[0], "nameLast", R"("Wolf")") && save(quillons[0]), 16);
    CHILD_CHECK(client.Get(contacts, "count") == "5", 17);
    CHILD_CHECK(FilterCount(client, contacts, "quillon") == "5" && listedMatch(), 18);
    CHILD_CHECK(FilterCount(client, contacts, "viktor") == "5", 19);
    return 0;
  }));
}

// "hideContactsWithoutName" and "hideContactsWithoutPhone" changed through the API take effect
// at each apply there is (the service's, the service list's, the root's "applyOptions"): the
// list drops the 300 contacts without a name, or the one without a phone, and shows them again
// when the setting is undone, without a restart.
TEST(HeadlessContacts, AChangedHidingSettingTakesEffectAtItsApply) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 4);
    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!services.empty() && !contacts.empty() && client.Set(contacts, "enableCallbackMode", "true"), 5);
    for (int i = 0; i < 302; ++i) {
      const bool named = i < 2;
      const std::string contact = NewLocalContact(client, local, named ? "Named" : "", named ? "Person" : "",
                                                  "+4416329" + std::to_string(10000 + i));
      CHILD_CHECK(!contact.empty(), 6);
      CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 7);
    }
    // And one named contact without a phone, saved as a client saves it.
    const std::string phoneless = PinnedItem(client, local, "addContact", kItem);
    CHILD_CHECK(!phoneless.empty() && client.Set(phoneless, "nameFirst", R"("Phoneless")"), 9);
    CHILD_CHECK(client.Execute(phoneless, "apply").find(R"("result":0)") != std::string::npos, 10);
    CHILD_CHECK(FilterCount(client, contacts, "") == "303", 11);
    const struct {
      const char* setting;
      std::string object, method;
      const char* hidden;
    } rows[] = {
        {"hideContactsWithoutName", local, "apply", "3"},
        {"hideContactsWithoutName", services, "apply", "3"},
        {"hideContactsWithoutName", client.root, "applyOptions", "3"},
        {"hideContactsWithoutPhone", local, "apply", "302"},
    };
    for (const auto& row : rows) {
      for (const char* value : {"true", "false"}) {
        CHILD_CHECK(client.Set(local, row.setting, value), 12);
        CHILD_CHECK(client.Execute(row.object, row.method).find("error") == std::string::npos, 13);
        const std::string wanted = std::string(value) == "true" ? row.hidden : "303";
        CHILD_CHECK(client.AnswerUntil(
                        [&] { return client.Get(local, "state") == "3" && client.Get(contacts, "count") == wanted; }),
                    14);
      }
    }
    return 0;
  }));
}

// The local store opens its file beside the application thread: with the open held back 4 s
// (the store's test hook) the phone answers meanwhile, its local service "connecting"; a
// contact applied then waits for the open instead of failing, is saved, and the list finds
// it once the service is ready. While that apply holds the application thread, a second
// client's "authenticate" is answered all the same (on its connection's own thread).
TEST(HeadlessContacts, TheLocalStoreOpensBesideThePhoneAndWhatWaitsForItIsDoneAfter) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("", "", {"VORLAN_TEST_HOLD_CONTACTS_OPEN_MS=4000"});
    const int port = program.port;
    CHILD_CHECK(port > 0, 1);
    const pid_t pid = program.pid;
    CHILD_CHECK(pid > 0, 2);
    Reaper& reaper = program.reaper;
    AccountClient client;
    CHILD_CHECK(client.Open(port), 3);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 4);
    const std::string local = ItemAt(client, ObjectOf(client.Get(client.root, "optionsContactService")), 0);
    CHILD_CHECK(!local.empty(), 5);
    CHILD_CHECK(client.Get(local, "state") == "2", 6);  // connecting: the open is still held
    const std::string contact = NewLocalContact(client, local, "Early", "Bird", "+441632960199");
    CHILD_CHECK(!contact.empty(), 7);
    CHILD_CHECK(client.Get(local, "state") == "2", 8);
    std::atomic<bool> applied{false};
    std::string answer;
    std::thread apply([&] {
      answer = client.Execute(contact, "apply");
      applied.store(true);
    });
    WsTestClient second;
    std::string authenticated;
    const bool answered = second.Connect(port) &&
                          second.SendText(Request(1, "authenticate", std::string("\"") + kToken + "\"")) &&
                          second.Receive(authenticated, 20000);
    const bool beforeTheApply = !applied.load();
    apply.join();
    CHILD_CHECK(answered && Compact(authenticated) == Result(1, "true"), 15);
    CHILD_CHECK(beforeTheApply, 16);
    CHILD_CHECK(answer.find(R"("result":0)") != std::string::npos, 9);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") >= 1; }), 10);
    CHILD_CHECK(ReadyLocalService(client) == local, 11);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(FilterCount(client, contacts, "early") == "1", 12);
    const std::string found = ItemAt(client, contacts, 0);
    CHILD_CHECK(!found.empty() && client.Get(found, "name") == R"("Early Bird")", 12);
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 13);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 14);
    reaper.Release();
    return 0;
  }));
}

// libphonenumber (and the protobuf and ICU parts it pulls in) is loaded on the first number
// read, the video libraries on the first picture, libsrtp2 on the first SRTP session and the
// codec, jitter-buffer and camera libraries with the first call or camera that needs them, not
// by the start: the ready program with its stores open has none of them mapped; a contact's
// number then comes back normalised, read through the module now mapped.
TEST(HeadlessContacts, ThePhoneNumberLibraryIsLoadedByTheFirstNumberNotByTheStart) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 4);
    const auto pieces = {"libphonenumber", "libprotobuf", "libvorlan5_phone_numbers"};
    CHILD_CHECK(MappedOf(program.pid, pieces).empty(), 5);
    CHILD_CHECK(MappedOf(program.pid, {"libopenh264", "libyuv", "libsrtp2", "libnss3"}).empty(), 5);
    CHILD_CHECK(MappedOf(program.pid, {"libopus", "libspeex", "libgsm", "libopencore-amr", "libvo-amrwbenc", "libbcg729",
                                       "libvpx", "libv4l", "libmp3lame"})
                    .empty(),
                5);

    const std::string contact = NewLocalContact(client, local, "Ann", "Example", "+44 20 7946 0958");
    CHILD_CHECK(!contact.empty(), 6);
    const std::string phone = ItemAt(client, ObjectOf(client.Get(contact, "phones")), 0);
    CHILD_CHECK(!phone.empty(), 7);
    CHILD_CHECK(client.Get(phone, "normalizedPhone") == R"("+442079460958")", 8);
    CHILD_CHECK(MappedOf(program.pid, pieces) == "libphonenumber libprotobuf libvorlan5_phone_numbers ", 9);
    return 0;
  }));
}

// Many contacts written into the local store's file between two starts: every item of the
// list, the first and the last of a long list alike, reads its names and its number.
TEST(HeadlessContacts, EveryItemOfALongListReadsItsNamesAndNumber) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kStored = 10000;
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    {
      AccountClient client;
      CHILD_CHECK(client.Open(program.port), 2);
      CHILD_CHECK(!ReadyLocalService(client).empty(), 3);
    }
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 4);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 5);
    program.reaper.Release();
    const std::string n = std::to_string(kStored);
    CHILD_CHECK(peertest::SqliteQuery(
                    program.sandbox.Root() + "/data/Vorlan5/ContactsV2.db",
                    "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                        ") INSERT INTO Contact(ID) SELECT i FROM n; "
                        "INSERT INTO Name(Contact, Flag, Title, First, Last, Display) SELECT ID, 0, 0, "
                        "'First' || ID, 'Last' || ID, '' FROM Contact; "
                        "INSERT INTO Info(Contact, Gender, Hidden) SELECT ID, 0, 0 FROM Contact; "
                        "INSERT INTO Phone(Contact, Type, Phone, Normal, AccountMappingType, PresenceMappingType, "
                        "Priority, HiddenPhone) SELECT ID, 8, '1' || ID, '1' || ID, 1, 4, 0, 0 FROM Contact; "
                        "COMMIT; SELECT count(*) FROM Contact;") == n,
                6);
    const pid_t again = StartServer(program.sandbox, program.port);
    CHILD_CHECK(again > 0, 7);
    Reaper reaper(again);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 8);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 9);
    CHILD_CHECK(!ReadyLocalService(client).empty(), 10);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(FilterCount(client, contacts, "") == n, 11);
    int unnamed = 0;
    for (int index : {0, 1, kStored / 2, kStored - 2, kStored - 1}) {
      const std::string item = ItemAt(client, contacts, index);
      const std::string first = item.empty() ? "" : client.Get(item, "nameFirst");
      const std::string name = item.empty() ? "" : client.Get(item, "name");
      if (first.size() < 8 || name.find("Last") == std::string::npos) {
        std::fprintf(stderr, "item %d: first %s name %s\n", index, first.c_str(), name.c_str());
        ++unnamed;
      }
    }
    CHILD_CHECK(unnamed == 0, 12);
    return 0;
  }));
}

// bob (baresip, through kamailio) calls alice: the local contact that carries bob's number
// becomes the call's "contact" once the call's search ends.
// A saved local contact's mail address (type 4, "canDial" false) refuses "createCall" with 1
// and (1, empty): no call goes out and the history keeps none.
TEST(HeadlessContacts, AMailAddressCannotBeCalled) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 21);
    const std::string contact = PinnedItem(client, local, "addContact", kItem);
    CHILD_CHECK(!contact.empty() && client.Set(contact, "nameFirst", R"("Mail")"), 22);
    const std::string phones = ObjectOf(client.Get(contact, "phones"));
    CHILD_CHECK(
        client.Execute(phones, "addContactPhone", std::string("4,") + kItem).find(R"("result":0)") != std::string::npos,
        23);
    const std::string mail = LastItem(client);
    CHILD_CHECK(!mail.empty() && client.Set(mail, "phone", R"("bob@127.0.0.1")"), 24);
    CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 25);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") >= 1; }), 26);
    CHILD_CHECK(client.Get(mail, "canDial") == "false", 27);
    const size_t before = client.callbacks.size();
    const std::string answer = client.Execute(mail, "createCall", std::string("false,\"\",") + kCreateCallback);
    CHILD_CHECK(answer.find(R"("result":1)") != std::string::npos, 28);
    std::vector<std::string> since(client.callbacks.begin() + static_cast<long>(before), client.callbacks.end());
    CHILD_CHECK(CallOfEvent(since, "outgoing").empty(), 29);
    CHILD_CHECK(client.Get(ObjectOf(client.Get(client.root, "calls")), "count") == "0", 30);
    CHILD_CHECK(setUp.Stop(), 31);
    const std::string file = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    CHILD_CHECK(peertest::SqliteQuery(file, "SELECT count(*) FROM HistoryView WHERE Type = 16") == "0", 32);
    return 0;
  }));
}

TEST(HeadlessContacts, AnIncomingCallShowsTheLocalContactOfItsNumber) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    const std::string local = ItemAt(client, services, 0);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(local, "state") == "3"; }), 21);
    const std::string contact = NewLocalContact(client, local, "Bob", "Builder", "bob");
    CHILD_CHECK(!contact.empty(), 22);
    CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 26);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") >= 1; }), 27);

    CHILD_CHECK(setUp.bob.Command("/dial alice"), 28);
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 29);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    std::string name;
    CHILD_CHECK(client.AnswerUntil([&] {
      name = client.Get(ObjectOf(client.Get(call, "contact")), "name");
      return name == R"("Bob Builder")";
    }),
                30);
    CHILD_CHECK(setUp.bob.Command("/hangup"), 31);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 32);
    CHILD_CHECK(setUp.Stop(), 33);
    return 0;
  }));
}

// "createCallUsingContact" on alice's account with a local contact: the number is dialled
// (bob's phone rings) and the call shows that contact.
TEST(HeadlessContacts, ACallUsingALocalContactDialsItsNumberAndShowsTheContact) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 21);
    const std::string contact = NewLocalContact(client, local, "Bob", "Builder", "bob");
    CHILD_CHECK(!contact.empty(), 22);
    CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 23);
    const std::string created = CallAnswering(
        client.ws,
        Request(++client.id, "execute",
                setUp.account + R"(,"createCallUsingContact",)" + contact + R"(,"bob",false,"",)" + kCreateCallback),
        client.callbacks);
    CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 24);
    const std::string call = CreatedCall(client.callbacks);
    CHILD_CHECK(!call.empty(), 25);
    const std::string name = client.Get(ObjectOf(client.Get(call, "contact")), "name");
    if (name != R"("Bob Builder")") std::fprintf(stderr, "contact name: %s\n", name.c_str());
    CHILD_CHECK(name == R"("Bob Builder")", 26);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 27);
    CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 28);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 29);
    CHILD_CHECK(setUp.Stop(), 30);
    return 0;
  }));
}

// alice removed through "removeAccount" while the local service names her for dialling and
// presence: the service's mappings read their defaults ("default" and "none") and the
// service fires "updated".
TEST(HeadlessContacts, ARemovedAccountLeavesTheContactServicesMappings) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 21);
    const std::string ident = client.Get(setUp.account, "ident");
    CHILD_CHECK(ident.size() > 2, 22);
    CHILD_CHECK(client.Set(local, "accountMappingType", "3") && client.Set(local, "accountID", ident) &&
                    client.Set(local, "presenceAccountMappingType", "3") &&
                    client.Set(local, "presenceAccountID", ident),
                23);
    CHILD_CHECK(client.Get(local, "accountMappingType") == "3", 24);
    const int updated = Count(client, kServiceEvents, R"("updated")");
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    CHILD_CHECK(client.Execute(accounts, "removeAccount", setUp.account).find(R"("result":0)") != std::string::npos,
                25);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kServiceEvents, R"("updated")") > updated; }), 26);
    const std::string mappings = client.Get(local, "accountMappingType") + "|" + client.Get(local, "accountID") + "|" +
                                 client.Get(local, "presenceAccountMappingType") + "|" +
                                 client.Get(local, "presenceAccountID");
    if (mappings != R"(1|""|4|"")") std::fprintf(stderr, "mappings: %s\n", mappings.c_str());
    CHILD_CHECK(mappings == R"(1|""|4|"")", 27);
    CHILD_CHECK(setUp.Stop(), 28);
    return 0;
  }));
}

// Each "remote-call" event so far as (remote call, event name), in order.
std::vector<std::pair<std::string, std::string>> RemoteCallEvents(const AccountClient& client) {
  const std::string object = R"re(\{"type":"[a-zA-Z]+"(?:,"scriptObject":[0-9]+)?\})re";
  const std::regex event(std::string(R"re("params":\[)re") + R"re(\{"type":"scriptObject","scriptObject":34\},)re" +
                         object + "," + object + ",(" + object + R"re(),"([a-z_]+)")re");
  std::vector<std::pair<std::string, std::string>> events;
  std::smatch match;
  for (const std::string& c : client.callbacks)
    if (std::regex_search(c, match, event)) events.emplace_back(match[1].str(), match[2].str());
  return events;
}

// alice watches the dialogs of the local contact that carries bob's number (kamailio as
// presence server publishes every call through it). carol (sipp) calls bob, ringing at
// baresip: the client gets a "remote-call" "created" for the contact's phone, then only
// "state" (and the far party's contact once found) until "removed" after carol gave up. The
// remote call reads ringing, incoming, takeable, carol to bob on alice's account; "takeCall"
// gives a call whose INVITE reaches carol replacing her dialog with bob.
TEST(HeadlessContacts, ACallToAWatchedContactIsARemoteCallThatIsTakenOver) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("", "", true);
    // Dialogs are watched and picked up with dialog information: fixed at registration.
    setUp.beforeApply = [](AccountClient& client, const std::string& account) {
      return client.Set(account, "subscribePresence", "true") && client.Set(account, "useBLF", "true") &&
             client.Set(account, "remoteCallsPickupMode", "1");
    };
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    AccountClient& client = setUp.client;
    auto logged = [&](const std::string& piece) {
      if (client.AnswerUntil([&] { return setUp.kamailio.log().find(piece) != std::string::npos; })) return true;
      std::fprintf(stderr, "%s\n%s\n", setUp.kamailio.log().c_str(), ReadBytes(setUp.program.sandbox.Output()).c_str());
      return false;
    };
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("remote-call",)") + kRemoteCallEvents)
                        .find(R"("result":0)") != std::string::npos,
                21);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 22);
    std::string contact;
    const std::string phone = WatchedPhone(client, local, "Bob", "Builder", "bob", contact);
    CHILD_CHECK(!phone.empty(), 26);
    CHILD_CHECK(logged("watcher alice of bob for dialog in place"), 27);

    sip::test::SippUas carol("uac_call_bob_then_cancel.xml",
                             {"127.0.0.1:" + std::to_string(setUp.kamailio.port()), "-cid_str", "take-%u@127.0.0.1"});
    CHILD_CHECK(carol.started(), 30);
    std::string call;
    CHILD_CHECK(client.AnswerUntil([&] {
      const auto events = RemoteCallEvents(client);
      if (events.empty()) return false;
      call = events.front().first;
      return client.Get(call, "canTakeCall") == "true";
    }),
                31);
    CHILD_CHECK(RemoteCallEvents(client).front().second == "created", 32);
    const struct {
      const char* property;
      std::string expected;
    } rows[] = {
        {"state", "2"},
        {"direction", "1"},
        {"remoteParticipantPeerNumber", R"("carol")"},
        {"localParticipantPeerNumber", R"("bob")"},
        {"account", setUp.account},
    };
    for (const auto& row : rows) {
      const std::string value = client.Get(call, row.property);
      if (value != row.expected) std::fprintf(stderr, "%s: %s\n", row.property, value.c_str());
      CHILD_CHECK(value == row.expected, 33);
    }
    CHILD_CHECK(client.Get(phone, "remoteCallCount") == "1", 34);

    // Taken over: a new call of alice whose INVITE replaces carol's dialog as she knows it.
    const std::string picked = PinnedItem(client, call, "takeCall", std::string(R"("picked",)") + kItem);
    CHILD_CHECK(!picked.empty(), 40);
    CHILD_CHECK(logged("INVITE to carol replacing take-1@127.0.0.1;to-tag=carol-tag;from-tag="), 41);

    // carol gives up: the dialog ends at the server and the remote call goes.
    CHILD_CHECK(client.AnswerUntil([&] { return carol.poll() >= 0; }), 50);
    CHILD_CHECK(carol.poll() == 0, 51);
    CHILD_CHECK(client.AnswerUntil([&] {
      const auto events = RemoteCallEvents(client);
      return !events.empty() && events.back().second == "removed";
    }),
                52);
    const auto events = RemoteCallEvents(client);
    for (size_t i = 0; i < events.size(); ++i) {
      CHILD_CHECK(events[i].first == call, 53);
      if (i > 0 && i + 1 < events.size())
        CHILD_CHECK(events[i].second == "state" || events[i].second == "replaced_contact", 54);
    }
    CHILD_CHECK(client.Get(phone, "remoteCallCount") == "0", 55);
    CHILD_CHECK(client.Execute(picked, "hangup").find("error") == std::string::npos, 56);
    CHILD_CHECK(setUp.Stop(), 57);
    return 0;
  }));
}

// alice watches the presence of the local contact that carries bob's number; bob is baresip,
// publishing at kamailio as presence server. bob's open state reaches the client as the
// contact's "presence_state" event for its phone, which then reads online; "sendMessage" to
// the phone reaches baresip ("outgoing_message" on the client), and baresip's "/message"
// arrives as the contact's "incoming_message" with a message that reads its text.
TEST(HeadlessContacts, AWatchedContactsPresenceAndChatReachTheClient) {
  const std::string missing =
      baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account", "contact", "presence"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("", "", true);
    setUp.bobPresence = true;
    setUp.beforeApply = [](AccountClient& client, const std::string& account) {
      return client.Set(account, "subscribePresence", "true");
    };
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    AccountClient& client = setUp.client;
    auto dump = [&] {
      std::fprintf(stderr, "%s\n%s\n%s\n", setUp.kamailio.log().c_str(), setUp.bob.Log().c_str(),
                   ReadBytes(setUp.program.sandbox.Output()).c_str());
      return false;
    };
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 21);
    std::string contact;
    const std::string phone = WatchedPhone(client, local, "Bob", "Builder", "bob", contact);
    CHILD_CHECK(!phone.empty(), 25);

    // baresip publishes itself open once registered. It may send its first two publications
    // at once, the second before the first is answered, and the server then keeps two records
    // of bob whose merged state is not bob's own: the state is read only when the server took
    // one publication of bob (all start-up publications have arrived once bob is registered).
    CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "presence_state").empty(); }) || dump(), 30);
    CHILD_CHECK(ContactEvents(client, "presence_state").front().find(phone) != std::string::npos, 31);
    const std::string log = setUp.kamailio.log();
    const std::string publication = "PUBLISH of bob for presence expires 600 if-match <null>";
    if (log.find(publication) == log.rfind(publication)) {
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(phone, "state") == "3"; }) || dump(), 32);
      CHILD_CHECK(client.Get(contact, "state") == "3", 34);
    }
    CHILD_CHECK(client.Get(phone, "canChat") == "true", 33);

    // Chat, both ways.
    CHILD_CHECK(client.Execute(phone, "sendMessage", R"("hello bob")").find(R"("result":0)") != std::string::npos, 40);
    CHILD_CHECK(
        client.AnswerUntil([&] { return setUp.bob.Log().find("\"hello bob\"") != std::string::npos; }) || dump(), 41);
    CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "outgoing_message").empty(); }), 42);
    // The script side holds each message it was handed until it releases it.
    const std::string sent = MessageOf(ContactEvents(client, "outgoing_message").front());
    CHILD_CHECK(client.Get(sent, "text") == R"("hello bob")", 50);
    CHILD_CHECK(client.Execute(sent, "release").find("error") == std::string::npos, 51);
    CHILD_CHECK(setUp.bob.Command("/contact_next"), 43);
    CHILD_CHECK(setUp.bob.Command("/message hello alice"), 44);
    CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "incoming_message").empty(); }) || dump(), 45);
    const std::string message = MessageOf(ContactEvents(client, "incoming_message").front());
    CHILD_CHECK(!message.empty(), 46);
    CHILD_CHECK(client.Get(message, "text") == R"("hello alice")", 47);
    CHILD_CHECK(client.Execute(message, "release").find("error") == std::string::npos, 48);
    CHILD_CHECK(setUp.Stop() || dump(), 49);
    return 0;
  }));
}

// Whether the raw 16-bit file at path holds a sample that is not silence.
bool HoldsSound(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  int16_t sample = 0;
  while (file.read(reinterpret_cast<char*>(&sample), sizeof sample))
    if (sample > 64 || sample < -64) return true;
  return false;
}

// A 64 KiB text to bob over the account's own transport (UDP, which carries no datagram that
// large): the message fails at once, its error and the debug log giving the stack's reason,
// and nothing reaches kamailio.
TEST(HeadlessContacts, ATextTooLargeForTheTransportFailsAtOnceSayingSo) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const auto row = [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 21);
    std::string contact;
    const std::string phone = WatchedPhone(client, local, "Bob", "Builder", "bob", contact);
    CHILD_CHECK(!phone.empty(), 22);
    peertest::LoopbackCapture wire(setUp.kamailio.port());
    CHILD_CHECK(wire.ok(), 23);

    const auto start = std::chrono::steady_clock::now();
    CHILD_CHECK(client.Execute(phone, "sendMessage", "\"" + std::string(64 * 1024, 'x') + "\"").find(R"("result":0)") !=
                    std::string::npos,
                24);
    CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "outgoing_message").empty(); }), 25);
    const auto took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "the text failed after %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // Nothing went out, so nothing is waited for: the bound is room for a loaded machine.
    CHILD_CHECK(took < std::chrono::milliseconds(2500), 26);
    const std::string sent = MessageOf(ContactEvents(client, "outgoing_message").front());
    CHILD_CHECK(client.Get(sent, "state") == "2", 27);  // failed
    const std::string error = ObjectOf(client.Get(sent, "error"));
    const std::string text = client.Get(error, "text"), code = client.Get(error, "layerCode");
    std::fprintf(stderr, "error: %s %s\n", code.c_str(), text.c_str());
    CHILD_CHECK(text == R"("Message Too Large For Transport")", 28);
    CHILD_CHECK(code == "513", 29);
    CHILD_CHECK(!AwaitLogLine(setUp.program.sandbox, "Message Too Large For Transport").empty(), 30);
    for (const std::string& datagram : wire.Drain()) CHILD_CHECK(datagram.rfind("MESSAGE ", 0) != 0, 31);
    CHILD_CHECK(client.Execute(sent, "release").find("error") == std::string::npos, 32);
    CHILD_CHECK(setUp.Stop(), 33);
    return 0;
  };
  ExpectPassed(WithCallSetUp("manual", row, kDiagnosticsOn));
}

// bob's chat message to alice, who watches him: the new-message sound plays on the ringing
// device the options name (a file-backed ALSA device of the test's own), silent before.
TEST(HeadlessContacts, AChatMessageFromBobPlaysTheNewMessageSoundOnTheRingingDevice) {
  const std::string missing =
      baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account", "contact", "presence"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("",
                    "pcm.!default { type null }\npcm.vorlan_file { type file slave.pcm \"null\" file "
                    "\"{HOME}/rung.raw\" format \"raw\" }\n",
                    true);
    setUp.bobPresence = true;
    setUp.beforeApply = [](AccountClient& client, const std::string& account) {
      return client.Set(account, "subscribePresence", "true");
    };
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    AccountClient& client = setUp.client;
    const std::string audio = ObjectOf(client.Get(client.root, "optionsAudio"));
    CHILD_CHECK(client.Set(audio, "ringingDevice", "\"vorlan_file\"") &&
                    client.Set(audio, "useDefaultRingingDevice", "false") &&
                    client.Execute(audio, "apply").find("error") == std::string::npos,
                20);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 21);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 22);
    std::string contact;
    const std::string phone = WatchedPhone(client, local, "Bob", "Builder", "bob", contact);
    CHILD_CHECK(!phone.empty(), 23);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(phone, "canChat") == "true"; }), 24);
    const std::string rung = setUp.program.sandbox.Root() + "/rung.raw";
    CHILD_CHECK(!HoldsSound(rung), 25);
    CHILD_CHECK(setUp.bob.Command("/contact_next"), 26);
    CHILD_CHECK(setUp.bob.Command("/message hello alice"), 27);
    CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "incoming_message").empty(); }), 28);
    CHILD_CHECK(client.AnswerUntil([&] { return HoldsSound(rung); }), 29);
    CHILD_CHECK(client.Execute(MessageOf(ContactEvents(client, "incoming_message").front()), "release").find("error") ==
                    std::string::npos,
                30);
    CHILD_CHECK(setUp.Stop(), 31);
    return 0;
  }));
}

// The program stopped while alice watches a local contact's number at kamailio: the
// subscription ends on the wire before alice's binding does.
TEST(HeadlessContacts, AStopEndsTheWatchedContactsSubscriptionsBeforeTheBinding) {
  const std::string missing =
      baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account", "contact", "presence"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("", "", true);
    setUp.bobPresence = true;
    setUp.beforeApply = [](AccountClient& client, const std::string& account) {
      return client.Set(account, "subscribePresence", "true");
    };
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 21);
    std::string contact;
    CHILD_CHECK(!WatchedPhone(client, local, "Bob", "Builder", "bob", contact).empty(), 22);
    // Watched: the server's NOTIFY told the phone's state.
    CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "presence_state").empty(); }), 23);
    peertest::LoopbackCapture wire(setUp.kamailio.port());
    CHILD_CHECK(wire.ok(), 24);
    CHILD_CHECK(setUp.Stop(), 25);
    const int order = EndedBeforeTheBinding(wire.Drain(), "SUBSCRIBE");
    if (order != 0) std::fprintf(stderr, "un-SUBSCRIBE order: %d\n", order);
    CHILD_CHECK(order == 0, 26);
    return 0;
  }));
}

// The type-of-address octet of the RP destination of the first RP-DATA among datagrams (0
// when none is there): a MESSAGE body of RP-MTI 0, RP-MR, an empty originator, the
// destination's length and then its type.
int RpDestinationType(const std::vector<std::string>& datagrams) {
  for (const std::string& d : datagrams) {
    const size_t body = d.find("\r\n\r\n");
    if (d.rfind("MESSAGE ", 0) != 0 || body == std::string::npos || d.size() < body + 9) continue;
    const std::string rp = d.substr(body + 4);
    if (rp[0] == 0 && rp[2] == 0 && rp[3] != 0) return static_cast<uint8_t>(rp[4]);
  }
  return 0;
}

// "sendSMSMessage" on a watched local contact's phone through kamailio as the SMS centre
// (smsops: it answers 200 only to the RP-DATA and SMS-SUBMIT it expects, and then sends its
// RP-ACK): a national number goes with type of address 0x81, an international one with
// 0x91, and the message ends sent; a text the centre refuses ends failed with the reason in
// its error record. An SMS-DELIVER from the contact's number to the program is the contact's
// "incoming_message" with its text.
TEST(HeadlessContacts, SmsThroughAContactPhoneIsSentRefusedAndAnswered) {
  const struct {
    const char* name;
    const char* number;    // the contact's phone
    const char* centre;    // what the centre reads as RP and TP destination
    const char* sent;      // the text sent
    int typeOfAddress;
    bool accepted;
  } rows[] = {
      {"national", "04917012", "04917012", "Hello world", 0x81, true},
      {"international", "+49170123", "49170123", "Hello world", 0x91, true},
      {"refused", "04917012", "04917012", "Hello there", 0x81, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectPassed(peertest::InLoopbackNamespace([&r] {
      peertest::Kamailio centre("tests/engine/sip/kamailio/sms_centre.cfg.in",
                                {{"SMSC", r.centre}, {"NUMBER", r.centre}, {"TEXT", "Hello world"}});
      CHILD_CHECK(centre.ok(), 1);
      ServedProgram program;
      CHILD_CHECK(program.pid > 0, 2);
      AccountClient client;
      CHILD_CHECK(client.Open(program.port), 3);
      auto dump = [&] {
        std::fprintf(stderr, "%s\n%s\n", centre.log().c_str(), ReadBytes(program.sandbox.Output()).c_str());
        return false;
      };
      CHILD_CHECK(WatchContacts(client, kServiceEvents), 4);
      const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
      const size_t before = client.callbacks.size();
      CHILD_CHECK(client.Execute(accounts, "addAccount",
                                 "0,\"alice\",\"alice@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" +
                                     std::to_string(centre.port()) + "\",\"\"," + kListCallback)
                          .find(R"("result":0)") != std::string::npos,
                  5);
      const std::string account = ObjectReportedTo(client.callbacks, before, kListCallback);
      CHILD_CHECK(!account.empty(), 6);
      const std::string stun = ObjectOf(client.Get(account, "optionsSTUN"));
      CHILD_CHECK(!stun.empty() && client.Set(stun, "STUNMode", "0") && client.Set(account, "useRport", "false") &&
                      client.Set(accounts, "defaultAccount", account) &&
                      client.Set(account, "subscribePresence", "true"),
                  7);
      const size_t applied = client.callbacks.size();
      CHILD_CHECK(client.Execute(account, "apply").find("error") == std::string::npos, 8);
      CHILD_CHECK(client.AnswerRegistration(applied) || dump(), 9);
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(account, "state") == "3"; }) || dump(), 10);
      const std::string local = ReadyLocalService(client);
      CHILD_CHECK(!local.empty(), 11);
      std::string contact;
      const std::string phone = WatchedPhone(client, local, "Carla", "Centre", r.number, contact);
      CHILD_CHECK(!phone.empty(), 12);

      peertest::LoopbackCapture wire(centre.port());
      CHILD_CHECK(wire.ok(), 13);
      CHILD_CHECK(client.Execute(phone, "sendSMSMessage", "\"" + std::string(r.sent) + "\"").find(R"("result":0)") !=
                      std::string::npos || dump(),
                  20);
      CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "outgoing_message").empty(); }) || dump(), 21);
      CHILD_CHECK(RpDestinationType(wire.Drain()) == r.typeOfAddress, 22);
      const std::string sent = MessageOf(ContactEvents(client, "outgoing_message").front());
      CHILD_CHECK(client.Get(sent, "text") == "\"" + std::string(r.sent) + "\"", 23);
      // 1: sent; 2: failed (the message's delivery states).
      CHILD_CHECK(client.Get(sent, "state") == (r.accepted ? "1" : "2") || dump(), 24);
      if (!r.accepted) {
        // The centre's refusal: its status and reason phrase.
        const std::string error = ObjectOf(client.Get(sent, "error"));
        CHILD_CHECK(client.Get(error, "text") == R"("Not What Was Sent")" || dump(), 25);
        CHILD_CHECK(client.Get(error, "layerCode") == "488" && client.Get(error, "cause") != "0", 26);
      }
      CHILD_CHECK(client.Execute(sent, "release").find("error") == std::string::npos, 27);
      if (!r.accepted) return 0;

      // The contact answers by SMS: an RP-DATA holding an SMS-DELIVER of "hi" (GSM 7-bit)
      // from the contact's number, national (0x81) or international (0x91).
      const std::string opened = client.Get(ObjectOf(client.Get(client.root, "optionsSIP")), "openedPort");
      CHILD_CHECK(!opened.empty() && opened != "0", 30);
      const std::string digits = r.number[0] == '+' ? std::string(r.number + 1) : std::string(r.number);
      std::string oa{static_cast<char>(digits.size()), static_cast<char>(r.number[0] == '+' ? 0x91 : 0x81)};
      for (size_t i = 0; i < digits.size(); i += 2)
        oa += static_cast<char>((digits[i] - '0') | ((i + 1 < digits.size() ? digits[i + 1] - '0' : 0xF) << 4));
      const std::string tpdu = std::string("\x04", 1) + oa + std::string("\x00\x00\x21\x30\x40\x50\x60\x70\x00", 9) +
                               std::string("\x02\xE8\x34", 3);
      const std::string rp = std::string("\x01\x2A\x05\x91\x94\x21\x43\xF5\x00", 9) +
                             static_cast<char>(tpdu.size()) + tpdu;
      const int status = MessageToAlice(std::atoi(opened.c_str()), "smsc@127.0.0.1:" + std::to_string(centre.port()),
                                        "sms-1", "application/vnd.3gpp.sms", rp);
      CHILD_CHECK(status == 200 || dump(), 31);
      CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "incoming_message").empty(); }) || dump(), 32);
      const std::string reply = MessageOf(ContactEvents(client, "incoming_message").front());
      // The contact the event names is the watched one.
      const std::string named = ContactOfEvent(ContactEvents(client, "incoming_message").front());
      CHILD_CHECK(client.Get(named, "nameFirst") == R"("Carla")", 33);
      CHILD_CHECK(client.Get(reply, "text") == R"("hi")", 34);
      CHILD_CHECK(client.Execute(reply, "release").find("error") == std::string::npos, 35);
      return 0;
    }));
  }
}

// A PUBLISH of the presence document for user sent to kamailio as that user's device would;
// its final status, 0 when none came within a second.
int PublishPresence(int port, const std::string& user, const std::string& tuples) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:" +
      user + "@127.0.0.1\">" + tuples + "</presence>";
  return FinalStatusThroughProxy(port, [&](const std::string& me) {
    return "PUBLISH sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-pub" + user +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:" + user + "@127.0.0.1>;tag=p" + user + "\r\nTo: <sip:" + user +
           "@127.0.0.1>\r\nCall-ID: pub-" + user + "@127.0.0.1\r\nCSeq: 1 PUBLISH\r\nEvent: presence\r\n" +
           "Expires: 600\r\nContent-Type: application/pidf+xml\r\nContent-Length: " + std::to_string(document.size()) +
           "\r\n\r\n" + document;
  });
}

std::string Tuple(const std::string& id, const std::string& basic, const std::string& note) {
  return "<tuple id=\"" + id + "\"><status><basic>" + basic + "</basic></status>" +
         (note.empty() ? "" : "<note>" + note + "</note>") + "</tuple>";
}

// An is-composing notice from user to alice through kamailio, as user's chat client sends it;
// its final status, 0 when none came within a second.
int SendComposing(int port, const std::string& user, const std::string& state, int attempt) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"><state>" +
      state + "</state><contenttype>text/plain</contenttype></isComposing>";
  return MessageToAlice(port, user + "@127.0.0.1", "typing-" + std::to_string(attempt),
                        "application/im-iscomposing+xml", document);
}

// body with alice registered at a presence server (kamailio) and watching presence, bob up
// and answering by hand, in a namespace of its own: its step, or the set-up's failed step.
template <typename Body>
int WithPresenceWatcher(Body body) {
  return peertest::InLoopbackNamespace([&body] {
    CallSetUp setUp("", "", true);
    setUp.beforeApply = [](AccountClient& client, const std::string& account) {
      return client.Set(account, "subscribePresence", "true");
    };
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    return body(setUp);
  });
}

// Devices publish their presence at the server; local contacts with their numbers, watched
// through alice, read the state each document gives: the first tuple counts, and its note
// names the state in the published spelling only (a note in other letter case, or none, is
// online). A closed document leaves the phone offline as it was, so it has no row here. An
// is-composing notice from a watched number is its phone's "started_typing", then
// "stopped_typing", and no message.
TEST(HeadlessContacts, PublishedPresenceDocumentsGiveTheContactsStates) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithPresenceWatcher([](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const struct {
      const char* user;
      std::string tuples;
      const char* state;
    } rows[] = {
        {"dave", Tuple("d1", "open", "Away") + Tuple("d2", "closed", ""), "4"},
        {"erin", Tuple("e1", "open", "Busy") + "<note>Busy</note>", "5"},
        {"gus", Tuple("g1", "open", "away"), "3"},
        {"hal", Tuple("h1", "open", ""), "3"},
    };
    for (const auto& row : rows) CHILD_CHECK(PublishPresence(setUp.kamailio.port(), row.user, row.tuples) == 200, 20);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 21);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 22);
    std::vector<std::string> phones;
    for (const auto& row : rows) {
      std::string contact;
      const std::string phone = WatchedPhone(client, local, row.user, "Device", row.user, contact);
      CHILD_CHECK(!phone.empty(), 26);
      phones.push_back(phone);
      // Watched, the phone reads offline until the server's first NOTIFY brings the document.
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(phone, "state") == row.state; }) ||
                      std::fprintf(stderr, "%s: %s\n", row.user, client.Get(phone, "state").c_str()) < 0,
                  27);
      CHILD_CHECK(!ContactEvents(client, "presence_state").empty(), 28);
    }
    // dave's chat client tells alice he is typing, then that he stopped: his phone's events.
    auto typing = [&](const std::string& name) {
      return client.AnswerUntil([&] {
        for (const std::string& e : ContactEvents(client, name))
          if (e.find(phones.front()) != std::string::npos) return true;
        return false;
      });
    };
    CHILD_CHECK(SendComposing(setUp.kamailio.port(), "dave", "active", 1) == 200, 30);
    CHILD_CHECK(typing("started_typing"), 31);
    CHILD_CHECK(ContactEvents(client, "stopped_typing").empty(), 32);
    CHILD_CHECK(SendComposing(setUp.kamailio.port(), "dave", "idle", 2) == 200, 33);
    CHILD_CHECK(typing("stopped_typing"), 34);
    CHILD_CHECK(ContactEvents(client, "incoming_message").empty(), 35);
    CHILD_CHECK(setUp.Stop(), 29);
    return 0;
  }));
}

// A local contact watched through the default account reads its published state again after
// the program was stopped and started, without being saved again.
TEST(HeadlessContacts, AWatchedContactIsWatchedAgainAfterARestart) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithPresenceWatcher([](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(PublishPresence(setUp.kamailio.port(), "dave", Tuple("d1", "open", "Away")) == 200, 20);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 21);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 22);
    std::string contact;
    const std::string phone = WatchedPhone(client, local, "Dave", "Device", "dave", contact);
    CHILD_CHECK(!phone.empty(), 23);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(phone, "state") == "4"; }), 24);
    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 25);
    CHILD_CHECK(setUp.Stop(), 26);

    const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
    CHILD_CHECK(again > 0, 27);
    Reaper reaper(again);
    AccountClient second;
    CHILD_CHECK(second.Open(setUp.program.port), 28);
    CHILD_CHECK(WatchContacts(second, kServiceEvents), 29);
    CHILD_CHECK(!ReadyLocalService(second).empty(), 30);
    const std::string contacts = ObjectOf(second.Get(second.root, "contacts"));
    CHILD_CHECK(FilterCount(second, contacts, "dave") == "1", 31);
    const std::string kept = ItemAt(second, contacts, 0);
    const std::string keptPhone = kept.empty() ? "" : ItemAt(second, ObjectOf(second.Get(kept, "phones")), 0);
    CHILD_CHECK(!keptPhone.empty(), 32);
    CHILD_CHECK(second.AnswerUntil([&] { return second.Get(keptPhone, "state") == "4"; }) ||
                    std::fprintf(stderr, "state %s\n%s\n", second.Get(keptPhone, "state").c_str(),
                                 ReadBytes(setUp.program.sandbox.Output()).c_str()) < 0,
                33);
    return 0;
  }));
}

// The contact list's order through "filter" and "itemAt": the first names of every listed
// contact, space-separated, once every service ended the run of "filter" with the mode;
// "?" for a step that failed.
std::string ListedOrder(AccountClient& client, const std::string& contacts, int mode) {
  const int before = Count(client, kServiceEvents, "search_completed");
  if (client.Execute(contacts, "filter", "\"\"," + std::to_string(mode) + ",0,true").find(R"("result":0)") ==
          std::string::npos ||
      !client.AnswerUntil([&] { return Count(client, kServiceEvents, "search_completed") >= before + 2; }))
    return "?";
  const int count = std::atoi(client.Get(contacts, "count").c_str());
  std::string order;
  for (int i = 0; i < count; ++i) {
    const std::string item = ItemAt(client, contacts, i);
    std::string name = item.empty() ? "?" : client.Get(item, "nameFirst");
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    order += (order.empty() ? "" : " ") + name;
  }
  return order;
}

// The presence sort modes through the program: local contacts whose numbers alice watches at
// the presence server (two devices that published there, and alice herself, whose state the
// profile sets) and one watched by nobody. "filter" with mode 2 lists them by the rank of each
// state (ONLINE, PHONE, BUSY, LUNCH, AWAY, BE_BACK, then the rest), mode 3 the same with last
// names within a rank, modes 0 and 1 by name alone; a new profile state moves alice's contact
// on the next "filter".
TEST(HeadlessContacts, ThePresenceSortModesOrderTheListByEachContactsState) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("", "", true);
    setUp.beforeApply = [](AccountClient& client, const std::string& account) {
      return client.Set(account, "subscribePresence", "true") && client.Set(account, "publishPresence", "true");
    };
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    AccountClient& client = setUp.client;
    auto dump = [&] {
      std::fprintf(stderr, "%s\n%s\n", setUp.kamailio.log().c_str(), ReadBytes(setUp.program.sandbox.Output()).c_str());
      return false;
    };
    CHILD_CHECK(PublishPresence(setUp.kamailio.port(), "dave", Tuple("d1", "open", "Away")) == 200, 20);
    CHILD_CHECK(PublishPresence(setUp.kamailio.port(), "erin", Tuple("e1", "open", "Busy")) == 200, 21);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 22);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 23);
    const std::string profile = ObjectOf(client.Get(client.root, "optionsProfile"));
    CHILD_CHECK(!profile.empty() && client.Set(profile, "state", "3"), 24);
    const struct {
      const char* first;
      const char* last;
      const char* number;
      const char* state;
    } watched[] = {{"Ann", "Kemp", "dave", "4"}, {"Ben", "Zorn", "erin", "5"}, {"Cal", "Abel", "alice", "3"}};
    std::string self;
    for (const auto& person : watched) {
      std::string contact;
      const std::string phone = WatchedPhone(client, local, person.first, person.last, person.number, contact);
      CHILD_CHECK(!phone.empty(), 25);
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(phone, "state") == person.state; }) ||
                      std::fprintf(stderr, "%s: %s\n", person.number, client.Get(phone, "state").c_str()) < 0 || dump(),
                  26);
      self = phone;
    }
    const std::string nobody = NewLocalContact(client, local, "Abe", "Moss", "2999");
    CHILD_CHECK(!nobody.empty() && client.Execute(nobody, "apply").find(R"("result":0)") != std::string::npos, 27);

    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 28);
    const struct {
      const char* profileState;  // alice's own, as Cal's phone then reads it
      const char* byFirst;       // mode 2
      const char* byLast;        // mode 3
    } steps[] = {
        {"3", "Cal Ben Ann Abe", "Cal Ben Ann Abe"},  // online, busy, away, nobody
        {"8", "Ben Ann Cal Abe", "Ben Ann Cal Abe"},  // be right back: after away
        {"6", "Cal Ben Ann Abe", "Cal Ben Ann Abe"},  // on the phone: before busy
        {"5", "Ben Cal Ann Abe", "Cal Ben Ann Abe"},  // busy as Ben: first names, then last names
    };
    int check = 30;
    for (const auto& row : steps) {
      CHILD_CHECK(client.Set(profile, "state", row.profileState), check);
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(self, "state") == row.profileState; }) || dump(),
                  check + 1);
      const std::string byFirst = ListedOrder(client, contacts, 2);
      CHILD_CHECK(byFirst == row.byFirst || std::fprintf(stderr, "mode 2: %s\n", byFirst.c_str()) < 0, check + 2);
      const std::string byLast = ListedOrder(client, contacts, 3);
      CHILD_CHECK(byLast == row.byLast || std::fprintf(stderr, "mode 3: %s\n", byLast.c_str()) < 0, check + 3);
      check += 4;
    }
    CHILD_CHECK(ListedOrder(client, contacts, 0) == "Abe Ann Ben Cal", 50);
    CHILD_CHECK(ListedOrder(client, contacts, 1) == "Cal Ann Abe Ben", 51);
    CHILD_CHECK(client.Get(contacts, "currentSortMode") == "1", 52);
    CHILD_CHECK(setUp.Stop(), 53);
    return 0;
  }));
}

}  // namespace

namespace {

using namespace headless;

// A CSV file read through "createContactCSVImport": its first line names the columns and is
// no contact, the typed columns make one contact per later line in the import's own
// "contacts", a line left with an open quote is told with its line and reason while the lines
// after it are read, a device is refused, and a listed contact copied into the local service
// is saved there; a file read through a character-set converter has a cell that set does not
// allow told the same way.
TEST(HeadlessContacts, ACsvFileIsImportedAndItsContactsListedAndCopied) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    const std::string file = program.sandbox.Root() + "/tmp/people.csv";
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBFName,Phone\r\n\"Cole, Ann\",100\r\n\"Bad,1\r\n\r\nBob,200";
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);
    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    const std::string local = ItemAt(client, services, 0);
    CHILD_CHECK(!local.empty() && client.AnswerUntil([&] { return client.Get(local, "state") == "3"; }), 4);

    const std::string import =
        PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
    CHILD_CHECK(!import.empty(), 5);
    CHILD_CHECK(client.Get(import, "type") == "8" && client.Get(import, "separator") == R"(",")", 6);
    CHILD_CHECK(client.Execute(import, "analyzeFile", R"("/dev/zero")").find(R"("result":4)") != std::string::npos, 7);
    CHILD_CHECK(client.Execute(import, "analyzeFile", "\"" + file + "\"").find(R"("result":6)") != std::string::npos,
                7);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kServiceEvents, R"("line_refused")") == 1; }), 7);
    CHILD_CHECK(client.Get(import, "refusedCount") == "1" && client.Get(import, "error") == "6", 7);
    CHILD_CHECK(client.Execute(import, "refusedLineAt", "0").find(R"("result":3)") != std::string::npos, 7);
    CHILD_CHECK(
        client.Execute(import, "refusedReasonAt", "0").find(R"("result":"unclosed quote")") != std::string::npos, 7);
    CHILD_CHECK(client.Get(import, "filename") == "\"" + file + "\"", 8);
    CHILD_CHECK(client.Get(import, "columnCount") == "2", 9);
    CHILD_CHECK(client.Execute(import, "columnNameAt", "1").find(R"("result":"Phone")") != std::string::npos, 10);
    CHILD_CHECK(client.Execute(import, "setColumnType", "0,4").find(R"("result":0)") != std::string::npos, 11);
    CHILD_CHECK(client.Execute(import, "setColumnType", "1,14").find(R"("result":0)") != std::string::npos, 12);
    CHILD_CHECK(client.Execute(import, "setColumnType", "2,14").find(R"("result":1)") != std::string::npos, 13);
    CHILD_CHECK(client.Execute(import, "processData").find(R"("result":6)") != std::string::npos, 14);

    // Two contacts, and the same two after a second build, which tells no line again.
    const std::string contacts = ObjectOf(client.Get(import, "contacts"));
    CHILD_CHECK(!contacts.empty(), 15);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(contacts, "count") == "2"; }), 16);
    CHILD_CHECK(client.Execute(import, "processData").find(R"("result":6)") != std::string::npos, 17);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(contacts, "count") == "2"; }), 18);
    CHILD_CHECK(Count(client, kServiceEvents, R"("line_refused")") == 1, 18);
    std::string ann;
    for (int i = 0; i < 2 && ann.empty(); ++i) {
      const std::string item = ItemAt(client, contacts, i);
      if (!item.empty() && client.Get(item, "name") == R"("Cole, Ann")") ann = item;
    }
    CHILD_CHECK(!ann.empty(), 19);

    const int saved = Count(client, kContactEvents, R"("saved")");
    CHILD_CHECK(client.Execute(ann, "copy", local).find(R"("result":0)") != std::string::npos, 20);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") > saved; }), 21);
    // "release" twice: the second gives up nothing, and the program goes on answering.
    CHILD_CHECK(client.Execute(import, "release").find(R"("result":0)") != std::string::npos, 22);
    client.Execute(import, "release");
    CHILD_CHECK(client.Get(local, "state") == "3", 23);

    // Through a Shift_JIS converter: a pair that character set does not have is told with
    // its line and field, and the good lines around it are read.
    const std::string sjis = program.sandbox.Root() + "/tmp/sjis.csv";
    std::ofstream(sjis, std::ios::binary) << "Name,Phone\n\x93\xfa,100\nA\x81 ,200\nBob,300\n";
    const std::string second =
        PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
    CHILD_CHECK(!second.empty(), 24);
    const std::string converter = ObjectOf(client.Get(second, "converter"));
    CHILD_CHECK(!converter.empty(), 25);
    CHILD_CHECK(
        client.Execute(converter, "initializeConverter", R"("Shift_JIS")").find(R"("result":0)") != std::string::npos,
        26);
    CHILD_CHECK(client.Execute(second, "analyzeFile", "\"" + sjis + "\"").find(R"("result":6)") != std::string::npos,
                27);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kServiceEvents, R"("line_refused")") == 2; }), 28);
    CHILD_CHECK(client.Get(second, "refusedCount") == "1", 29);
    CHILD_CHECK(client.Execute(second, "refusedLineAt", "0").find(R"("result":3)") != std::string::npos, 30);
    CHILD_CHECK(client.Execute(second, "refusedReasonAt", "0").find(R"("result":"invalid Shift_JIS in field 1")") !=
                    std::string::npos,
                31);
    client.Execute(second, "setColumnType", "0,4");
    client.Execute(second, "setColumnType", "1,14");
    CHILD_CHECK(client.Execute(second, "processData").find(R"("result":6)") != std::string::npos, 32);
    const std::string read = ObjectOf(client.Get(second, "contacts"));
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(read, "count") == "2"; }), 33);
    client.Execute(second, "release");
    return 0;
  }));
}

}  // namespace

namespace {

using namespace headless;

// A second connection that asks something every pauseMs on a thread of its own, counting the
// answers and keeping the slowest.
class OtherAsking {
 public:
  OtherAsking(AccountClient& other, int pauseMs)
      : thread_([this, &other, pauseMs] {
          while (!done_.load()) {
            const auto asked = std::chrono::steady_clock::now();
            if (!ObjectOf(other.Get(other.root, "optionsContactService")).empty()) ++answered_;
            const long long took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                    .count();
            if (took > slowest_.load()) slowest_.store(took);
            ::poll(nullptr, 0, pauseMs);
          }
          stopped_.store(true);
        }) {}
  ~OtherAsking() { Stop(); }
  // Its last request may wait behind a callback of the first connection (the phone answers
  // nobody while one waits): that connection, when given, answers them until the thread ends.
  void Stop(AccountClient* first = nullptr) {
    done_.store(true);
    if (first) first->AnswerUntil([&] { return stopped_.load(); });
    if (thread_.joinable()) thread_.join();
  }
  int Answered() const { return answered_.load(); }
  long long Slowest() const { return slowest_.load(); }

 private:
  std::atomic<bool> done_{false}, stopped_{false};
  std::atomic<int> answered_{0};
  std::atomic<long long> slowest_{0};
  std::thread thread_;  // last: it starts once the counts are made
};

// Generated CSV files of 12,000, 30,000 and 300,000 rows imported while a second connection
// asks something every 50 ms: "processData" answers once its list is whole, the import then
// "ready" and its count and last item right at once (it answered as the build began, at half
// the list or with the last item missing), the second connection's requests are answered
// while it builds, and this connection's next requests after it are answered; an item reads
// and copies as a small file's do. The build pauses 50 ms between its batches of 5,000 (the
// source's test hook), so that the largest lasts about 3 s however fast this machine builds.
TEST(HeadlessContacts, AnImportAnswersWhenItsListIsWholeAndAnotherConnectionIsAnsweredMeanwhile) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("", "", {"VORLAN_TEST_HOLD_CSV_BATCH_MS=50"});
    CHILD_CHECK(program.pid > 0, 1);
    const int port = program.port;
    AccountClient client;
    CHILD_CHECK(client.Open(port), 2);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 3);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 4);
    AccountClient other;
    CHILD_CHECK(other.Open(port), 5);
    for (const int rows : {12000, 30000, 300000}) {
      std::fprintf(stderr, "%d rows\n", rows);
      const std::string file = program.sandbox.Root() + "/tmp/large-" + std::to_string(rows) + ".csv";
      {
        std::ofstream out(file, std::ios::binary);
        out << "First,Last,Phone\n";
        for (int i = 0; i < rows; ++i) out << "Given" << i << ",Family" << i << ",+1555" << 1000000 + i << "\n";
      }
      const std::string import =
          PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
      CHILD_CHECK(!import.empty(), 6);
      CHILD_CHECK(client.Execute(import, "analyzeFile", "\"" + file + "\"").find(R"("result":0)") != std::string::npos,
                  7);
      for (const char* type : {"0,2", "1,1", "2,14"})
        CHILD_CHECK(client.Execute(import, "setColumnType", type).find(R"("result":0)") != std::string::npos, 8);
      const std::string contacts = ObjectOf(client.Get(import, "contacts"));
      CHILD_CHECK(!contacts.empty(), 9);

      // The second connection asks every 50 ms on a thread of its own while "processData"
      // waits for its answer (this connection's callbacks meanwhile are answered inside
      // Execute).
      OtherAsking asking(other, 50);
      ::alarm(120);  // the namespace's guard against a hang, moved on for each file
      const auto asked = std::chrono::steady_clock::now();
      // Answered once the whole list is built: 3 s of pauses at 300,000 rows, more in a
      // sanitiser tree on a busy machine.
      const bool processed = CallAnswering(client.ws, Request(++client.id, "execute", import + R"(,"processData")"),
                                           client.callbacks, 90000)
                                 .find(R"("result":0)") != std::string::npos;
      const long long took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
      const int answeredMeanwhile = asking.Answered();
      if (!processed) asking.Stop(&client);  // before the step's failure returns
      CHILD_CHECK(processed, 10);
      // At once: no wait, no second look.
      const std::string state = client.Get(import, "state");
      const std::string count = client.Get(contacts, "count");
      const std::string last = ItemAt(client, contacts, rows - 1);
      const std::string lastName = last.empty() ? "" : client.Get(last, "nameFirst");
      asking.Stop(&client);
      std::fprintf(stderr, "processData took %lld ms, the other connection answered %d times meanwhile (slowest %lld "
                   "ms); state %s, count %s, last %s\n",
                   took, answeredMeanwhile, asking.Slowest(), state.c_str(), count.c_str(),
                   last.empty() ? "(none)" : lastName.c_str());
      CHILD_CHECK(state == "3", 11);
      CHILD_CHECK(count == std::to_string(rows), 12);
      CHILD_CHECK(lastName.find("Given") != std::string::npos, 13);
      // Answered while the build ran: the largest lasts 3 s (the smaller ones 0.1 and 0.25 s,
      // too short to count on a busy machine).
      if (rows == 300000) CHILD_CHECK(answeredMeanwhile >= 3, 14);

      const std::string item = ItemAt(client, contacts, 0);
      CHILD_CHECK(!item.empty() && client.Get(item, "nameFirst").find("Given") != std::string::npos &&
                      client.Get(item, "nameLast").find("Family") != std::string::npos,
                  15);
      const int saved = Count(client, kContactEvents, R"("saved")");
      CHILD_CHECK(client.Execute(item, "copy", local).find(R"("result":0)") != std::string::npos, 16);
      CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") > saved; }), 17);
      CHILD_CHECK(client.Execute(import, "release").find(R"("result":0)") != std::string::npos, 18);
    }
    return 0;
  }));
}

// The answers (not the callbacks, each answered null and kept) to the next count requests.
std::vector<std::string> Answers(AccountClient& client, size_t count) {
  std::vector<std::string> answers;
  std::string message;
  while (answers.size() < count && client.ws.Receive(message, 30000)) {
    message = Compact(message);
    if (message.find(R"("method":"callback")") == std::string::npos) {
      answers.push_back(message);
      continue;
    }
    client.callbacks.push_back(message);
    std::smatch id;
    if (!std::regex_search(message, id, std::regex(R"re("id":("[^"]*"|[0-9]+))re")) ||
        !client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})"))
      break;
  }
  return answers;
}

// A file of 3 MiB with two refused lines, read while a second connection asks something every
// 20 ms: the read pauses 1 s after each MiB (the import's test hook), so that a read held on the
// application thread would keep the second connection waiting as long. It is answered within
// a fraction of that, answered meanwhile, and "analyzeFile" tells what a small file's read
// tells: 6, each refused line with its number and reason, then the good rows listed; a request
// sent right behind it on the same connection is answered after it.
TEST(HeadlessContacts, ALargeFileIsReadWhileAnotherConnectionIsAnswered) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 100000;
    constexpr int kBadAt[] = {40000, 90000};  // data rows, from 0
    ServedProgram program("", "", {"VORLAN_TEST_HOLD_CSV_READ_MS=1000"});
    CHILD_CHECK(program.pid > 0, 1);
    const std::string file = program.sandbox.Root() + "/tmp/read.csv";
    {
      std::ofstream out(file, std::ios::binary);
      out << "Name,Phone\n";
      for (int i = 0; i < kRows; ++i) {
        if (i == kBadAt[0] || i == kBadAt[1]) out << "\"Bad\"" << i << ",1\n";
        out << "Somebody Called Number" << i << ",+1555" << 1000000 + i << "\n";
      }
    }
    CHILD_CHECK(std::ifstream(file, std::ios::ate | std::ios::binary).tellg() > 3 << 20, 2);
    AccountClient client, other;
    CHILD_CHECK(client.Open(program.port) && other.Open(program.port), 3);
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 4);
    const std::string import =
        PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
    CHILD_CHECK(!import.empty(), 5);

    OtherAsking asking(other, 20);
    // A "get" sent on this connection while the file is read: answered after the read (the
    // connection's next request waits for its answer).
    const int readId = ++client.id;
    const int getId = ++client.id;
    CHILD_CHECK(client.ws.SendText(Request(readId, "execute", import + R"(,"analyzeFile",")" + file + "\"")), 6);
    ::poll(nullptr, 0, 500);  // the read takes 3 s at least
    CHILD_CHECK(client.ws.SendText(Request(getId, "get", import + R"(,"columnCount")")), 6);
    const std::vector<std::string> answers = Answers(client, 2);
    asking.Stop();
    CHILD_CHECK(answers.size() == 2, 6);
    const std::string read = answers[0];
    CHILD_CHECK(read.find(R"("id":)" + std::to_string(readId)) != std::string::npos, 6);
    CHILD_CHECK(answers[1].find(R"("id":)" + std::to_string(getId)) != std::string::npos &&
                    answers[1].find(R"("result":2)") != std::string::npos,
                6);
    std::fprintf(stderr, "while the file was read: %d answers to the other connection, slowest %lld ms\n",
                 asking.Answered(), asking.Slowest());
    CHILD_CHECK(read.find(R"("result":6)") != std::string::npos, 6);
    CHILD_CHECK(asking.Answered() >= 10, 7);
    // A read held on the application thread keeps it 1 s at each pause.
    CHILD_CHECK(asking.Slowest() < 500, 8);

    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kServiceEvents, R"("line_refused")") == 2; }), 9);
    CHILD_CHECK(client.Get(import, "refusedCount") == "2" && client.Get(import, "error") == "6", 10);
    for (int k = 0; k < 2; ++k) {
      // The header is line 1, data row i line i + 2, and each bad line comes before its row.
      const std::string line = std::to_string(kBadAt[k] + 2 + k);
      CHILD_CHECK(client.Execute(import, "refusedLineAt", std::to_string(k)).find(R"("result":)" + line + ",") !=
                      std::string::npos,
                  11);
      CHILD_CHECK(client.Execute(import, "refusedReasonAt", std::to_string(k))
                          .find(R"("result":"text after a closing quote")") != std::string::npos,
                  12);
    }
    CHILD_CHECK(client.Get(import, "filename") == "\"" + file + "\"" && client.Get(import, "columnCount") == "2", 13);
    CHILD_CHECK(client.Execute(import, "setColumnType", "0,4").find(R"("result":0)") != std::string::npos, 14);
    CHILD_CHECK(client.Execute(import, "setColumnType", "1,14").find(R"("result":0)") != std::string::npos, 14);
    CHILD_CHECK(client.Execute(import, "processData").find(R"("result":6)") != std::string::npos, 15);
    const std::string contacts = ObjectOf(client.Get(import, "contacts"));
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(contacts, "count") == std::to_string(kRows); }), 16);
    CHILD_CHECK(client.Execute(import, "release").find(R"("result":0)") != std::string::npos, 17);
    return 0;
  }));
}

// What comes while a file of 3.6 MiB is read waits for the read (which pauses 1 s after each
// MiB, the import's test hook). A request sent right behind "analyzeFile" on the same
// connection while the application thread is busy (its join of a new connection held 2 s, the
// provider's test hook) is handed on before the read could go to the worker: the file is then
// read at once, and the two answers keep their order. Another connection's "processData" during
// a read is answered after it and lists every row of the file.
TEST(HeadlessContacts, WhatComesDuringALargeReadIsAnsweredAfterIt) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 100000;
    ServedProgram program("", "", {"VORLAN_TEST_HOLD_CSV_READ_MS=1000", "VORLAN_TEST_HOLD_RPC_JOIN_MS=2000"});
    CHILD_CHECK(program.pid > 0, 1);
    const std::string file = program.sandbox.Root() + "/tmp/read.csv";
    {
      std::ofstream out(file, std::ios::binary);
      out << "Name,Phone\n";
      for (int i = 0; i < kRows; ++i) out << "Somebody Called Number" << i << ",+1555" << 1000000 + i << "\n";
    }
    CHILD_CHECK(std::ifstream(file, std::ios::ate | std::ios::binary).tellg() > 3 << 20, 2);
    AccountClient client, other;
    CHILD_CHECK(client.Open(program.port) && other.Open(program.port), 3);
    const auto newImport = [&client] {
      return PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
    };

    // Pipelined behind "analyzeFile" while the application thread holds the new connection's join.
    const std::string first = newImport();
    CHILD_CHECK(!first.empty(), 4);
    WsTestClient joining;
    CHILD_CHECK(joining.Connect(program.port), 5);
    ::poll(nullptr, 0, 200);  // its join has begun
    const int readId = ++client.id;
    const int getId = ++client.id;
    CHILD_CHECK(client.ws.SendText(Request(readId, "execute", first + R"(,"analyzeFile",")" + file + "\"")) &&
                    client.ws.SendText(Request(getId, "get", first + R"(,"columnCount")")),
                6);
    const std::vector<std::string> pair = Answers(client, 2);
    CHILD_CHECK(pair.size() == 2, 7);
    CHILD_CHECK(pair[0].find(R"("id":)" + std::to_string(readId) + "}") != std::string::npos &&
                    pair[0].find(R"("result":0)") != std::string::npos,
                8);
    CHILD_CHECK(pair[1].find(R"("id":)" + std::to_string(getId) + "}") != std::string::npos &&
                    pair[1].find(R"("result":2)") != std::string::npos,
                9);

    // Another connection's "processData" while the file is read on the worker.
    const std::string second = newImport();
    CHILD_CHECK(!second.empty(), 10);
    const int secondReadId = ++client.id;
    CHILD_CHECK(client.ws.SendText(Request(secondReadId, "execute", second + R"(,"analyzeFile",")" + file + "\"")), 11);
    ::poll(nullptr, 0, 500);  // its first MiB is in: the columns are known
    for (const char* type : {"0,4", "1,14"})
      CHILD_CHECK(other.Execute(second, "setColumnType", type).find(R"("result":0)") != std::string::npos, 12);
    CHILD_CHECK(other.Execute(second, "processData").find(R"("result":0)") != std::string::npos, 13);
    const std::vector<std::string> read = Answers(client, 1);
    CHILD_CHECK(read.size() == 1 &&
                    read[0].find(R"("id":)" + std::to_string(secondReadId) + "}") != std::string::npos &&
                    read[0].find(R"("result":0)") != std::string::npos,
                14);
    CHILD_CHECK(other.AnswerUntil([&] { return other.Get(second, "state") == "3"; }), 15);
    const std::string contacts = ObjectOf(other.Get(second, "contacts"));
    CHILD_CHECK(other.AnswerUntil([&] { return other.Get(contacts, "count") == std::to_string(kRows); }), 16);
    for (const std::string& import : {first, second})
      CHILD_CHECK(client.Execute(import, "release").find(R"("result":0)") != std::string::npos, 17);
    return 0;
  }));
}

// The resident size of a process in kB ("VmRSS" of /proc/PID/status), or -1.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// An import built, listed and its client gone: the program goes back near its size before the
// import. Released first, 500,000 rows (about 100 MB at its peak): within 20 s back within
// 32 MB (it stayed 60 MB above with the freed memory left in the allocator's arenas; the aim,
// 16 MB, is the benchmark's). Never released, 100,000 rows: the connection's end gives the
// import back, within 4 MB 10 s later (it stayed whole, one import more for each such client).
// The sanitizers' allocators keep what is freed by design: there the row has nothing to show.
TEST(HeadlessContacts, AnImportGivesItsMemoryBackWithItsReleaseOrItsConnection) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#endif
  struct Case {
    const char* name;
    int rows;
    bool release;  // "release" before the client goes
    long backWithinKb;
    int waitS;
  };
  const Case kCases[] = {
      {"released, then its client gone", 500000, true, 32 * 1024, 20},
      {"its client gone without release", 100000, false, 4 * 1024, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectPassed(peertest::InLoopbackNamespace([&c] {
      ServedProgram program;
      CHILD_CHECK(program.pid > 0, 1);
      const std::string file = program.sandbox.Root() + "/tmp/released.csv";
      {
        std::ofstream out(file, std::ios::binary);
        out << "First,Last,Phone\n";
        for (int i = 0; i < c.rows; ++i) out << "Given" << i << ",Family" << i << ",+1555" << 1000000 + i << "\n";
      }
      auto client = std::make_unique<AccountClient>();
      CHILD_CHECK(client->Open(program.port), 2);
      const auto newImport = [&client] {
        return PinnedItem(*client, client->root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
      };
      // A small import first, its item read and released: what the first import and the first
      // number load for good (the phone number library among them) is in before the count.
      const std::string small = program.sandbox.Root() + "/tmp/small.csv";
      std::ofstream(small, std::ios::binary) << "First,Last,Phone\nAnn,Cole,+15551000000\n";
      const std::string warm = newImport();
      CHILD_CHECK(!warm.empty(), 3);
      client->Execute(warm, "analyzeFile", "\"" + small + "\"");
      for (const char* type : {"0,2", "1,1", "2,14"}) client->Execute(warm, "setColumnType", type);
      client->Execute(warm, "processData");
      const std::string warmList = ObjectOf(client->Get(warm, "contacts"));
      CHILD_CHECK(client->AnswerUntil([&] { return client->Get(warmList, "count") == "1"; }), 3);
      const std::string warmItem = ItemAt(*client, warmList, 0);
      CHILD_CHECK(!warmItem.empty() && client->Get(warmItem, "nameFirst") == R"("Ann")", 3);
      client->Execute(warm, "release");
      const std::string import = newImport();
      CHILD_CHECK(!import.empty(), 3);
      const long before = ResidentKb(program.pid);
      CHILD_CHECK(
          client->Execute(import, "analyzeFile", "\"" + file + "\"").find(R"("result":0)") != std::string::npos, 4);
      for (const char* type : {"0,2", "1,1", "2,14"}) client->Execute(import, "setColumnType", type);
      CHILD_CHECK(client->Execute(import, "processData").find(R"("result":0)") != std::string::npos, 5);
      const std::string contacts = ObjectOf(client->Get(import, "contacts"));
      CHILD_CHECK(client->AnswerUntil([&] { return client->Get(contacts, "count") == std::to_string(c.rows); }), 6);
      CHILD_CHECK(!ItemAt(*client, contacts, 0).empty(), 7);  // the list sorted, an item held
      const long peak = ResidentKb(program.pid);
      if (c.release) CHILD_CHECK(client->Execute(import, "release").find(R"("result":0)") != std::string::npos, 8);
      client.reset();

      long after = ResidentKb(program.pid);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.waitS);
      while (after - before > c.backWithinKb && std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, 200);
        after = ResidentKb(program.pid);
      }
      std::fprintf(stderr, "%s: resident before the import %ld kB, at its peak %+ld kB, after %+ld kB\n", c.name,
                   before, peak - before, after - before);
      CHILD_CHECK(peak - before > 2 * c.backWithinKb, 9);  // the import was large enough to tell
      CHILD_CHECK(after - before <= c.backWithinKb, 10);
      return 0;
    }));
  }
}

// kill -9 during a burst of "copy" calls from an import into the local store: started again,
// the store passes its integrity check and holds every copy answered 0 before the kill, and
// none beyond those sent.
TEST(HeadlessContacts, ACopyingImportKilledKeepsEveryAcknowledgedCopy) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kRows = 200;
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    const std::string file = program.sandbox.Root() + "/tmp/many.csv";
    {
      std::ofstream out(file, std::ios::binary);
      out << "First,Phone\n";
      for (int i = 0; i < kRows; ++i) out << "Copied" << i << ",+1555" << 100000 + i << "\n";
    }
    // No "contact" callback on this connection: the server reads at most four requests ahead,
    // so a "saved" told inside a copy would wait for its answer behind the burst's requests.
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 3);
    const std::string import =
        PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
    CHILD_CHECK(!import.empty(), 4);
    CHILD_CHECK(client.Execute(import, "analyzeFile", "\"" + file + "\"").find(R"("result":0)") != std::string::npos,
                5);
    CHILD_CHECK(client.Execute(import, "setColumnType", "0,2").find(R"("result":0)") != std::string::npos, 6);
    CHILD_CHECK(client.Execute(import, "setColumnType", "1,14").find(R"("result":0)") != std::string::npos, 7);
    CHILD_CHECK(client.Execute(import, "processData").find(R"("result":0)") != std::string::npos, 8);
    const std::string contacts = ObjectOf(client.Get(import, "contacts"));
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(contacts, "count") == std::to_string(kRows); }), 9);
    // Every item pinned first, so that the burst is copies alone.
    std::vector<std::string> items;
    for (int i = 0; i < kRows; ++i) {
      items.push_back(ItemAt(client, contacts, i));
      CHILD_CHECK(!items.back().empty(), 10);
    }

    // Some copies answered one by one, then the rest sent without waiting, and the kill once
    // a part of those has been answered.
    int acknowledged = 0;
    for (int i = 0; i < 40; ++i)
      if (client.Execute(items[i], "copy", local).find(R"("result":0)") != std::string::npos) ++acknowledged;
    CHILD_CHECK(acknowledged == 40, 11);
    for (int i = 40; i < kRows; ++i)
      CHILD_CHECK(client.ws.SendText(Request(++client.id, "execute", items[i] + R"(,"copy",)" + local)), 12);
    int answered = 0;
    std::string message;
    while (answered < 30 && client.ws.Receive(message, 20000)) {
      message = Compact(message);
      if (message.find(R"("method":"callback")") == std::string::npos) {
        ++answered;
        if (message.find(R"("result":0)") != std::string::npos) ++acknowledged;
        continue;
      }
      std::smatch id;
      CHILD_CHECK(std::regex_search(message, id, std::regex(R"re("id":("[^"]*"|[0-9]+))re")), 13);
      CHILD_CHECK(client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})"), 13);
    }
    CHILD_CHECK(answered == 30, 14);
    CHILD_CHECK(::kill(program.pid, SIGKILL) == 0, 15);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 128 + SIGKILL, 16);
    program.reaper.Release();

    const std::string db = program.sandbox.Root() + "/data/Vorlan5/ContactsV2.db";
    const pid_t again = StartServer(program.sandbox, program.port);
    CHILD_CHECK(again > 0, 17);
    Reaper reaper(again);
    AccountClient second;
    CHILD_CHECK(second.Open(program.port), 18);
    CHILD_CHECK(WatchContacts(second, kServiceEvents), 19);
    CHILD_CHECK(!ReadyLocalService(second).empty(), 20);
    CHILD_CHECK(peertest::SqliteQuery(db, "PRAGMA integrity_check") == "ok", 21);
    const int listed = std::atoi(FilterCount(second, ObjectOf(second.Get(second.root, "contacts")), "Copied").c_str());
    std::fprintf(stderr, "acknowledged %d, listed after the kill: %d\n", acknowledged, listed);
    CHILD_CHECK(listed >= acknowledged && listed <= kRows, 22);
    return 0;
  }));
}

}  // namespace
