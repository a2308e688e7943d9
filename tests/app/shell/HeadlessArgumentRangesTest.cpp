// Numbers held to the range of what takes them, through the real headless program and a
// JSON-RPC client: a method's integer argument one past its range fails the method with that
// range, where its low bits were taken for another number; and "recordPath" "~" refused while
// the program has no home folder.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "peer/silent_udp_port.h"

namespace {

using namespace headless;

std::string RangeError(int argument, const char* range) {
  return std::string(R"("error":{"code":2,"message":"Error executing method : argument )") +
         std::to_string(argument) + " must be a whole number from " + range + "\"}";
}

constexpr char kInt32[] = "-2147483648 to 2147483647";
constexpr char kUint32[] = "0 to 4294967295";
constexpr char kTime[] = "0 to 9223372036854775807";
constexpr char kFlag[] = "0 to 1";

using SilentPeer = peertest::SilentUdpPort;  // takes a call's INVITE and never answers

// Each method of the family given a number one past its argument's range fails with error 2
// naming the argument and the range, and does nothing (no phone of type 8 added, no device at
// index 0 given, no tone 5 sent, no shortcut or service added); at the range's end it runs. A contact address's "type" past
// 32 bits is error 5, where it stored its low bits.
TEST(HeadlessArgumentRanges, ANumberPastAnArgumentsRangeFailsTheMethodWithTheRange) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 3);
    const std::string contact = NewLocalContact(client, local, "Range", "Row", "5550100");
    CHILD_CHECK(!contact.empty(), 4);
    const std::string phone = LastItem(client);
    const std::string phones = ObjectOf(client.Get(contact, "phones"));
    const std::string addresses = ObjectOf(client.Get(contact, "addresses"));
    const std::string address = PinnedItem(client, addresses, "addContactAddress", kItem);
    CHILD_CHECK(!address.empty(), 5);
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    const AddedAccount added = AddAccount(client, accounts, AliceRegisteringAt("127.0.0.1", 5060));
    // Another account's fields after its protocol: 2^32 was taken as 0, SIP.
    const std::string bob = AliceRegisteringAt("127.0.0.1", 5062).substr(1) + kListCallback;
    CHILD_CHECK(added.answered && !added.account.empty(), 6);
    const std::string devices = ObjectOf(client.Get(client.Get(client.root, "optionsAudio"), "devices"));
    const std::string analytics = ObjectOf(client.Get(client.root, "googleAnalytics"));
    SilentPeer silent;
    CHILD_CHECK(silent.port > 0, 7);
    const std::string call =
        CreateCallTo(client, "sip:nobody@127.0.0.1:" + std::to_string(silent.port), client.callbacks.size());
    CHILD_CHECK(!call.empty() && !devices.empty() && !analytics.empty(), 8);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    const std::string shortcuts = ObjectOf(client.Get(client.root, "optionsShortcut"));
    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    CHILD_CHECK(!contacts.empty() && !shortcuts.empty() && !services.empty(), 9);
    const std::string shortcut = std::string(",\"dial\",") + kItem;

    struct Row {
      std::string object;
      const char* method;
      std::string past;  // the arguments, one past the range
      int argument;
      const char* range;
      std::string within;  // the arguments at the range's end
    };
    const Row rows[] = {
        {call, "sendTone", "4294967301", 1, kInt32, "5"},
        {call, "sendTone", "-2147483649", 1, kInt32, "-2147483648"},
        {phones, "addContactPhone", std::string("4294967304,") + kItem, 1, kInt32, std::string("8,") + kItem},
        {phones, "getDefaultPhone", std::string("2147483648,") + kItem, 1, kInt32, std::string("2147483647,") + kItem},
        {phone, "getDefault", "4294967297", 1, kInt32, "1"},
        {phone, "setDefault", "4294967297,true", 1, kInt32, "1,true"},
        {added.account, "historyChangeStatus", "4294967297", 1, kInt32, "1"},
        {accounts, "addAccount", "4294967296" + bob, 1, kInt32, "0" + bob},
        {accounts, "getSimilarAccount", std::string(R"(4294967296,"alice","","127.0.0.1:5060","",)") + kItem, 1, kInt32,
         std::string(R"(0,"alice","","127.0.0.1:5060","",)") + kItem},
        {client.root, "setWindowSize", "2147483648,400", 1, kInt32, "800,600"},
        {client.root, "setWindowSize", "800,-2147483649", 2, kInt32, "800,600"},
        {analytics, "eventHit", R"("a","b","c",4294967296)", 4, kUint32, R"("a","b","c",4294967295)"},
        {analytics, "timingHit", R"("a","b","c",-1)", 4, kTime, R"("a","b","c",9223372036854775807)"},
        // "favourites only" is a flag: each of these was taken as "on" or "off".
        {contacts, "filter", R"("",0,4294967296,true)", 3, kFlag, R"("",0,1,true)"},
        {contacts, "filter", R"("",0,4294967301,true)", 3, kFlag, R"("",0,0,true)"},
        {contacts, "filter", R"("",0,-1,true)", 3, kFlag, R"("",0,1,true)"},
        {contacts, "filter", R"("",0,9007199254740992,true)", 3, kFlag, R"("",0,0,true)"},
        {client.root, "showPopupNotification", R"("t","m",2147483648,false)", 3, kInt32, R"("t","m",2147483647,false)"},
        {client.root, "hidePopupNotification", "-2147483649", 1, kInt32, "-2147483648"},
        {accounts, "checkAccount", R"(4294967296,"alice@127.0.0.1","127.0.0.1:5060","",-1)", 1, kInt32,
         R"(0,"alice@127.0.0.1","127.0.0.1:5060","",-1)"},
        {accounts, "checkAccount", R"(0,"alice@127.0.0.1","127.0.0.1:5060","",4294967297)", 5, kInt32,
         R"(0,"alice@127.0.0.1","127.0.0.1:5060","",1)"},
        {shortcuts, "addShortcut", "true,false,false,false,4294967296" + shortcut, 5, kInt32,
         "true,false,false,false,3" + shortcut},
        {services, "addContactServiceXML", R"("x","http://127.0.0.1:9/","","",4294967296)", 5, kInt32,
         R"("x","http://127.0.0.1:9/","","",0)"},
        {services, "addContactServiceLDAP", R"("l","127.0.0.1:9","","","dc=x",4294967306,0)", 6, kInt32,
         R"("l","127.0.0.1:9","","","dc=x",10,0)"},
        {services, "addContactServiceLDAP", R"("l","127.0.0.1:9","","","dc=x",10,4294967297)", 7, kInt32,
         R"("l","127.0.0.1:9","","","dc=x",10,1)"},
    };
    int failed = 0;
    for (const Row& row : rows) {
      const size_t before = client.callbacks.size();
      const std::string refused = client.Execute(row.object, row.method, row.past);
      const bool quiet = ObjectReportedTo(client.callbacks, before, kItem).empty();
      const std::string taken = client.Execute(row.object, row.method, row.within);
      if (refused.find(RangeError(row.argument, row.range)) != std::string::npos && quiet &&
          taken.find(R"("error")") == std::string::npos)
        continue;
      std::fprintf(stderr, "%s(%s): %s; then (%s): %s\n", row.method, row.past.c_str(), refused.c_str(),
                   row.within.c_str(), taken.c_str());
      ++failed;
    }
    CHILD_CHECK(failed == 0, 20);
    // One phone of type 8 came, from the row at the range's end.
    CHILD_CHECK(client.Get(phones, "count") == "2", 21);
    // A converter's index past 32 bits is past the list, where its low bits named the first.
    CHILD_CHECK(client.Execute(client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem)
                        .find(R"("result":0)") != std::string::npos,
                25);
    const std::string converter = ObjectOf(client.Get(LastItem(client), "converter"));
    CHILD_CHECK(!converter.empty(), 26);
    CHILD_CHECK(client.Execute(converter, "converterAvailableNameAt", "0").find(R"("result":"")") == std::string::npos &&
                    client.Execute(converter, "converterAvailableNameAt", "4294967296").find(R"("result":"")") !=
                        std::string::npos,
                27);

    const std::string type = CallAnswering(
        client.ws, Request(++client.id, "set", address + R"(,"type",4294967297)"), client.callbacks);
    CHILD_CHECK(type.find(R"({"error":{"code":5,"message":"Could not set the value","data":"the value must be a whole )"
                          R"(number from -2147483648 to 2147483647"})") != std::string::npos,
                22);
    CHILD_CHECK(client.Get(address, "type") == "0", 23);
    CHILD_CHECK(client.Set(address, "type", "2147483647") && client.Get(address, "type") == "2147483647", 24);
    CHILD_CHECK(StopProgram(program), 30);
    return 0;
  }));
}

// With HOME empty the program knows no home folder: "recordPath" "~" and "~/rec" are error 5
// with the reason and the setting keeps its value, where "~" made the root folder the
// recordings' folder; a path that names no home is taken.
TEST(HeadlessArgumentRanges, ARecordingFolderInTheHomeIsRefusedWhileThereIsNone) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("", "", {"HOME="});
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string general = ObjectOf(client.Get(client.root, "optionsGeneral"));
    CHILD_CHECK(!general.empty() && client.Set(general, "recordPath", R"("calls")"), 3);
    int step = 10;
    for (const char* path : {"~", "~/rec"}) {
      const std::string reply = CallAnswering(
          client.ws, Request(++client.id, "set", general + R"(,"recordPath",")" + path + "\""), client.callbacks);
      std::fprintf(stderr, "recordPath %s: %s\n", path, reply.c_str());
      CHILD_CHECK(reply.find(std::string(R"({"error":{"code":5,"message":"Could not set the value","data":"the )") +
                             R"(recording folder \")" + path +
                             R"x(\" is refused: the home folder is not known (HOME is empty or not set)"})x") !=
                      std::string::npos,
                  step);
      CHILD_CHECK(client.Get(general, "recordPath") == R"("calls")", step + 1);
      step += 2;
    }
    CHILD_CHECK(client.Set(general, "recordPath", R"("/tmp/rec")") && client.Get(general, "recordPath") == R"("/tmp/rec")",
                20);
    CHILD_CHECK(StopProgram(program), 30);
    return 0;
  }));
}

}  // namespace
