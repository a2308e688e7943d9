// A SIP account's server, outbound proxy and address written as providers' pages write them
// ("sip:host:port", "sips:host", ";transport=TLS" in any letter case, "sip:alice@host",
// "Alice <sip:alice@host>"), set up through the real headless program and a JSON-RPC client
// as a client sets them up: each registers at kamailio (HeadlessStrictRegistrar.h) over the
// transport it names, as the user it names, from the API and from the options file, and the
// account probe of each ends once over that transport; forms that cannot be taken are
// refused by "addAccount", "apply" and the probe with an error naming the field, and a
// refused "apply" leaves the account as it was; a server the hosts file names registers, and
// a probe that fails says why. Each row in a network namespace of its own.
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessStrictRegistrar.h"
#include "peer/iax2_registrar.h"
#include "peer/mount_namespace.h"
#include "peer/silent_udp_port.h"
#include "peer/temp_folder.h"

namespace {

using namespace headless;

// "addAccount" with the three fields as given (protocol SIP, password "secret"): the whole
// reply; the account the callback reported in *account ("" when none came).
std::string AddWritten(RegistrarClient& client, const std::string& address, const std::string& server,
                       const std::string& proxy, std::string* account) {
  const size_t before = client.callbacks.size();
  const std::string reply = client.Execute(client.accounts, "addAccount",
                                           "0,\"" + address + "\",\"" + address + "\",\"secret\",\"" + server +
                                               "\",\"" + proxy + "\",\"\"," + kListCallback);
  if (account != nullptr) *account = ObjectReportedTo(client.callbacks, before, kListCallback);
  return reply;
}

// The JSON text of s as a string's content ("\"" for a quote).
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Each way of writing the server, the outbound proxy and the address (in a name-addr's
// brackets too, where "<sip:alice@host>" was refused with words about a host name), on
// accounts whose transport setting is left as "addAccount" makes it (UDP) or set by the
// client before its "apply", or whose field is set after "addAccount" as a client edits it:
// each account registers, every REGISTER of its user over the transport its fields name, and
// its To user is the user part alone (a "sip:sip:" address reads user "sip" there).
TEST(HeadlessAccountFields, EachWayOfWritingAFieldRegistersOverTheTransportItNames) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server(true);
    CHILD_CHECK(server.kamailio.ok(), 1);
    ServedProgram program(server.TrustingConfig());
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string plain = "127.0.0.1:" + std::to_string(server.kamailio.port());
    const std::string tls = "127.0.0.1:" + std::to_string(server.kamailio.tlsPort());
    struct Row {
      std::string user, address, server, proxy;
      int setting;              // the transport set before "apply", -1 for none
      std::string setProperty;  // a field set after "addAccount" ("" none), to setValue
      std::string setValue;
      const char* proto;  // as kamailio logs the REGISTERs
      std::string account;
    };
    std::vector<Row> rows = {
        {"srv-sip", "srv-sip", "sip:" + plain, "", -1, "", "", "udp", ""},
        {"srv-sips", "srv-sips", "sips:" + tls, "", -1, "", "", "tls", ""},
        {"srv-sip-tls", "srv-sip-tls", "sip:" + tls + ";transport=TLS", "", -1, "", "", "tls", ""},
        {"srv-tls", "srv-tls", tls + ";transport=tls", "", -1, "", "", "tls", ""},
        {"srv-tcp", "srv-tcp", plain + ";transport=tcp", "", -1, "", "", "tcp", ""},
        {"srv-UDP", "srv-UDP", "SIP:" + plain + ";Transport=UDP", "", 1, "", "", "udp", ""},
        {"srv-sips-over-tcp", "srv-sips-over-tcp", "sips:" + tls, "", 1, "", "", "tls", ""},
        {"srv-tls-setting", "srv-tls-setting", "sip:" + tls, "", 2, "", "", "tls", ""},
        {"proxy-sips", "proxy-sips", "127.0.0.1", "sips:" + tls, -1, "", "", "tls", ""},
        {"proxy-tcp", "proxy-tcp", "127.0.0.1", "sip:" + plain + ";lr;transport=TCP", -1, "", "", "tcp", ""},
        {"proxy-tls", "proxy-tls", "127.0.0.1", tls + ";transport=Tls", -1, "", "", "tls", ""},
        {"addr-sip", "sip:addr-sip@" + plain, "", "", -1, "", "", "udp", ""},
        {"addr-sips", "sips:addr-sips@" + tls, "", "", -1, "", "", "tls", ""},
        {"addr-tcp", "sip:addr-tcp@127.0.0.1", plain + ";transport=tcp", "", -1, "", "", "tcp", ""},
        {"set-context", "set-context", plain, "", -1, "context", "\"sips:" + tls + "\"", "tls", ""},
        {"set-username", "set-username", plain, "", -1, "username", "\"sip:set-username@127.0.0.1\"", "udp", ""},
        // A name-addr, as a provider's page shows the address and a Route header the proxy.
        {"addr-name", "Addr Name <sip:addr-name@" + plain + ">", "", "", -1, "", "", "udp", ""},
        {"addr-bare", "Addr Bare <addr-bare@" + plain + ";transport=tcp>", "", "", -1, "", "", "tcp", ""},
        {"srv-name", "srv-name", "Our server <SIPS:" + tls + ">", "", -1, "", "", "tls", ""},
        {"proxy-name", "proxy-name", "127.0.0.1", "<sip:" + plain + ";transport=tcp;lr>", -1, "", "", "tcp", ""},
        {"set-name", "set-name", plain, "", -1, "username", "\"Set <sip:set-name@127.0.0.1>\"", "udp", ""},
    };
    for (Row& r : rows) {
      const std::string reply = AddWritten(client, r.address, r.server, r.proxy, &r.account);
      std::fprintf(stderr, "%s: %s\n", r.user.c_str(), reply.c_str());
      CHILD_CHECK(reply.find(R"("result":0)") != std::string::npos && !r.account.empty(), 4);
      CHILD_CHECK(client.Set(client.Get(r.account, "optionsSTUN"), "STUNMode", "0"), 5);
      if (r.setting >= 0) CHILD_CHECK(client.Set(r.account, "transportType", std::to_string(r.setting)), 6);
      if (!r.setProperty.empty()) CHILD_CHECK(client.Set(r.account, r.setProperty, r.setValue), 7);
      CHILD_CHECK(client.Apply(r.account), 8);
    }
    // Eight TLS handshakes among them: under a loaded sanitizer build up to 90 s in all.
    const auto allRegistered = [&] {
      return std::all_of(rows.begin(), rows.end(), [&](const Row& r) { return client.Get(r.account, "state") == "3"; });
    };
    for (int round = 0; round < 3 && !client.AnswerUntil(allRegistered); ++round) {
    }
    const std::string log = server.kamailio.log();
    int step = 10;
    for (const Row& r : rows) {
      std::vector<Logged> sent;
      for (const Logged& l : LoggedRequests(log, r.user))
        if (l.method == "REGISTER") sent.push_back(l);
      std::string protos;
      for (const Logged& l : sent) protos += l.proto + " ";
      std::fprintf(stderr, "%s: state %s, transportType %s, REGISTERs %s\n", r.user.c_str(),
                   client.Get(r.account, "state").c_str(), client.Get(r.account, "transportType").c_str(),
                   protos.c_str());
      CHILD_CHECK(client.Get(r.account, "state") == "3", step);
      CHILD_CHECK(!sent.empty() && sent.back().answer == 200, step + 1);
      for (const Logged& l : sent) CHILD_CHECK(l.proto == r.proto, step + 2);
      // What the fields named is the account's transport setting from now on.
      const std::string setting = std::string(r.proto) == "tls" ? "2" : std::string(r.proto) == "tcp" ? "1" : "0";
      CHILD_CHECK(client.Get(r.account, "transportType") == setting, step + 3);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 900);
    return 0;
  }));
}

// A server named "localhost", or by a name only the hosts file knows, in any letter case,
// registers: its addresses are found as every program of the system finds them, the hosts
// file first (a file of the row's own laid over /etc/hosts in a mount namespace of its own).
// "No DNS results" was all these accounts ever said, the resolver asking DNS alone.
TEST(HeadlessAccountFields, AServerNamedInTheHostsFileRegisters) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CHILD_CHECK(peertest::EnterPrivateMountNamespace(), 1);
    const std::string folder = peertest::MakeTempFolder("vorlan-hosts");
    CHILD_CHECK(!folder.empty(), 2);
    const std::string hosts = folder + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 registrar.provider.test\n";
    const bool laid = ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    StrictRegistrar server(true);
    CHILD_CHECK(laid && server.kamailio.ok(), 3);
    ServedProgram program(server.TrustingConfig());
    CHILD_CHECK(program.pid > 0, 4);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 5);
    const std::string port = std::to_string(server.kamailio.port());
    struct Row {
      std::string user, server;
      const char* proto;
      std::string account;
    };
    std::vector<Row> rows = {
        {"hosts-localhost", "localhost:" + port, "udp", ""},
        {"hosts-upper", "LocalHost:" + port + ";transport=tcp", "tcp", ""},
        {"hosts-named", "sip:registrar.provider.test:" + port, "udp", ""},
        {"hosts-named-tcp", "Registrar.Provider.TEST:" + port + ";transport=tcp", "tcp", ""},
        {"hosts-proxy", "registrar.provider.test", "udp", ""},
    };
    for (Row& r : rows) {
      const std::string proxy = r.user == "hosts-proxy" ? "localhost:" + port : "";
      CHILD_CHECK(AddWritten(client, r.user, r.server, proxy, &r.account).find(R"("result":0)") != std::string::npos,
                  6);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 7);
    }
    const auto allRegistered = [&] {
      return std::all_of(rows.begin(), rows.end(), [&](const Row& r) { return client.Get(r.account, "state") == "3"; });
    };
    client.AnswerUntil(allRegistered);
    const std::string log = server.kamailio.log();
    int step = 10;
    for (const Row& r : rows) {
      std::fprintf(stderr, "%s: state %s\n", r.user.c_str(), client.Get(r.account, "state").c_str());
      CHILD_CHECK(client.Get(r.account, "state") == "3", step);
      std::vector<Logged> sent;
      for (const Logged& l : LoggedRequests(log, r.user))
        if (l.method == "REGISTER") sent.push_back(l);
      CHILD_CHECK(!sent.empty() && sent.back().answer == 200, step + 1);
      for (const Logged& l : sent) CHILD_CHECK(l.proto == r.proto, step + 2);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 900);
    ::umount("/etc/hosts");
    peertest::RemoveTempFolder(folder);
    return 0;
  }));
}

// Forms that cannot be taken: "addAccount" answers error 2 naming the field and why, with no
// callback and no account added; "apply" of an account's field set to one answers the same,
// and the account goes on as it was: registered on its former settings, or (never applied)
// not registered with the reason in its error record, having sent nothing.
TEST(HeadlessAccountFields, FormsThatCannotBeTakenAreRefusedNamingTheField) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string plain = "127.0.0.1:" + std::to_string(server.kamailio.port());
    const struct {
      std::string address, server, proxy;
      std::string refused;  // the start of the error's message after "Error executing method : "
    } added[] = {
        {"bad1", "sip:sip:" + plain, "",
         "The server \"sip:sip:" + plain + "\" cannot be taken: a scheme is written twice"},
        {"sip:sip:bad2@127.0.0.1", plain, "", "The address \"sip:sip:bad2@127.0.0.1\" cannot be taken"},
        {"bad3", "127.0.0.1", "sips:sip:" + plain, "The outbound proxy \"sips:sip:" + plain + "\" cannot be taken"},
        {"bad4", "sip:bad4@" + plain, "", "The server \"sip:bad4@" + plain + "\" cannot be taken: it names a user"},
        {"bad5", "127.0.0.1:70000", "", "The server \"127.0.0.1:70000\" cannot be taken: its port is not 1 to 65535"},
        {"bad6", plain + ";transport=sctp", "", "The server \"" + plain + ";transport=sctp\" cannot be taken"},
        {"bad7", "http://127.0.0.1", "", "The server \"http://127.0.0.1\" cannot be taken"},
        {"bad8", "sips:" + plain + ";transport=udp", "", "The server \"sips:" + plain + ";transport=udp\" cannot"},
        {"bad9", "sips:127.0.0.1", plain + ";transport=udp",
         "The outbound proxy \"" + plain + ";transport=udp\" cannot be taken: it names UDP where the server names TLS"},
        {"sip:bad10", plain, "", "The address \"sip:bad10\" cannot be taken"},
        {"bad11", "<sip:" + plain, "",
         "The server \"<sip:" + plain + "\" cannot be taken: its \"<\" is not closed by a \">\""},
        {"sip:bad12@127.0.0.1>", plain, "",
         "The address \"sip:bad12@127.0.0.1>\" cannot be taken: its \">\" closes no \"<\""},
        {"bad13", "127.0.0.1", "<sip:" + plain + ">;lr",
         "The outbound proxy \"<sip:" + plain + ">;lr\" cannot be taken: only the address in"},
    };
    int step = 10;
    for (const auto& a : added) {
      std::string account;
      const std::string reply = AddWritten(client, a.address, a.server, a.proxy, &account);
      std::fprintf(stderr, "%s\n", reply.c_str());
      CHILD_CHECK(reply.find(R"("code":2)") != std::string::npos, step);
      CHILD_CHECK(reply.find("Error executing method : " + Escaped(a.refused)) != std::string::npos, step + 1);
      CHILD_CHECK(account.empty(), step + 2);
      step += 10;
    }
    CHILD_CHECK(client.Get(client.accounts, "count") == "0", 200);

    // Applied and registered, then a field set to a form that cannot be taken.
    std::string running;
    CHILD_CHECK(AddWritten(client, "keeps", plain, "", &running).find(R"("result":0)") != std::string::npos, 201);
    CHILD_CHECK(client.Set(client.Get(running, "optionsSTUN"), "STUNMode", "0") && client.Apply(running), 202);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(running, "state") == "3"; }), 203);
    const struct {
      const char* property;
      std::string value;
      std::string refused;
    } edits[] = {
        {"context", "sip:sip:" + plain, "The server \"sip:sip:" + plain + "\" cannot be taken"},
        {"username", "sip:keeps:pw@127.0.0.1", "The user name \"sip:keeps:pw@127.0.0.1\" cannot be taken"},
        {"transportType", "2", "The server \"" + plain + ";transport=tcp\" cannot be taken: it names TCP, but"},
    };
    step = 210;
    for (const auto& e : edits) {
      const std::string before = client.Get(running, e.property);
      if (std::string(e.property) == "transportType")
        CHILD_CHECK(client.Set(running, "context", "\"" + plain + ";transport=tcp\""), step);
      CHILD_CHECK(
          client.Set(running, e.property, std::string(e.property) == "transportType" ? e.value : "\"" + e.value + "\""),
          step + 1);
      const std::string reply = client.Execute(running, "apply");
      std::fprintf(stderr, "%s\n", reply.c_str());
      CHILD_CHECK(reply.find("Error executing method : " + Escaped(e.refused)) != std::string::npos, step + 2);
      CHILD_CHECK(client.Get(running, "state") == "3", step + 3);
      CHILD_CHECK(client.Set(running, e.property, before), step + 4);
      if (std::string(e.property) == "transportType")
        CHILD_CHECK(client.Set(running, "context", "\"" + plain + "\""), step);
      step += 10;
    }

    // Never applied: no engine user, so the account tells why it does not register.
    std::string fresh;
    CHILD_CHECK(AddWritten(client, "fresh", plain, "", &fresh).find(R"("result":0)") != std::string::npos, 300);
    CHILD_CHECK(client.Set(fresh, "host", "\"sip:sip:" + plain + "\"") && client.Set(fresh, "useOutboundProxy", "true"),
                301);
    const std::string reply = client.Execute(fresh, "apply");
    CHILD_CHECK(reply.find("Error executing method : The outbound proxy \\\"sip:sip:" + plain +
                           "\\\" cannot be taken: a scheme is written twice") != std::string::npos,
                302);
    CHILD_CHECK(client.AnswerUntil([&] { return !client.ErrorOf(fresh).empty(); }), 303);
    const std::string error = client.ErrorOf(fresh);
    CHILD_CHECK(client.Get(error, "text") ==
                    "\"The outbound proxy \\\"sip:sip:" + plain + "\\\" cannot be taken: a scheme is written twice\"",
                304);
    CHILD_CHECK(client.Get(error, "layerCode") == "3" && client.Get(fresh, "state") == "1", 305);
    Settle(client, std::chrono::milliseconds(500));
    CHILD_CHECK(LoggedRequests(server.kamailio.log(), "fresh").empty(), 306);
    CHILD_CHECK(StopProgram(program), 900);
    return 0;
  }));
}

// "addAccount" of an account already listed, written another way ("sip:host", a transport
// named, "sips:" against ";transport=tls", an address as the user): refused as the same
// account, as the same text is, answering 1 with the listed account told "already_exists";
// another port or another user is another account, added. Written as given, each second form
// was another text and a second account of one user at one domain.
TEST(HeadlessAccountFields, AnAccountWrittenAnotherWayIsRefusedAsTheSameAccount) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 2);
    const struct {
      std::string firstAddress, firstServer, secondAddress, secondServer;
      bool same;
    } rows[] = {
        {"alice1", "127.0.0.1", "alice1", "127.0.0.1", true},
        {"alice2", "127.0.0.1", "alice2", "sip:127.0.0.1", true},
        {"alice3", "127.0.0.1:5070", "alice3", "SIP:127.0.0.1:5070;transport=TCP", true},
        {"alice4", "sips:127.0.0.1:5061", "alice4", "127.0.0.1:5061;transport=tls", true},
        {"alice5", "127.0.0.1", "sip:alice5@127.0.0.1", "", true},
        {"alice6", "127.0.0.1", "alice6", "sip:127.0.0.1:5070", false},
        {"alice7", "sip:127.0.0.1", "alice7b", "sip:127.0.0.1", false},
    };
    int step = 10;
    int count = 0;
    for (const auto& row : rows) {
      std::string first;
      CHILD_CHECK(AddWritten(client, row.firstAddress, row.firstServer, "", &first).find(R"("result":0)") !=
                      std::string::npos,
                  step);
      CHILD_CHECK(!first.empty(), step + 1);
      ++count;
      const size_t before = client.callbacks.size();
      std::string second;
      const std::string reply = AddWritten(client, row.secondAddress, row.secondServer, "", &second);
      std::fprintf(stderr, "%s\n", reply.c_str());
      if (row.same) {
        CHILD_CHECK(reply.find(R"("result":1)") != std::string::npos && second.empty(), step + 2);
        const std::vector<std::string> told(client.callbacks.begin() + static_cast<long>(before), client.callbacks.end());
        const std::vector<std::string> names = EventNames(told, kAccountCallback, first);
        CHILD_CHECK(std::find(names.begin(), names.end(), "already_exists") != names.end(), step + 3);
      } else {
        CHILD_CHECK(reply.find(R"("result":0)") != std::string::npos && !second.empty() && second != first, step + 4);
        ++count;
      }
      CHILD_CHECK(client.Get(client.accounts, "count") == std::to_string(count), step + 5);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 900);
    return 0;
  }));
}

// "checkAccount" reads the fields as "addAccount" (no account) or an account's "apply" (its
// user name whole, its own transport where none was chosen) would, a transport chosen that a
// field contradicts refused naming both, and writes nothing: no account is added, the
// account it was asked about keeps its fields and its registration, and a wrong transport or
// last argument is error 3.
TEST(HeadlessAccountFields, CheckAccountReadsTheFieldsAsTheAccountWouldAndWritesNothing) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string plain = "127.0.0.1:" + std::to_string(server.kamailio.port());
    std::string running;
    CHILD_CHECK(AddWritten(client, "keeps", plain, "", &running).find(R"("result":0)") != std::string::npos, 4);
    CHILD_CHECK(client.Set(client.Get(running, "optionsSTUN"), "STUNMode", "0") && client.Apply(running), 4);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(running, "state") == "3"; }), 5);
    // Never applied, on a TLS setting: a field naming another transport leaves it only when chosen.
    const std::string tls = client.Add("tls", "tls", "secret", "", 2);
    CHILD_CHECK(!tls.empty(), 6);
    const std::string fieldsBefore = client.Get(running, "context") + client.Get(running, "username") +
                                     client.Get(running, "transportType") + client.Get(running, "host");
    const struct {
      int protocol;
      std::string user, server, proxy;
      int transport;
      std::string account;  // "" for none
      std::string answer;   // "0", "3", or the error's message after "Error executing method : "
    } rows[] = {
        {0, "alice", plain, "", -1, "", "0"},
        {0, "alice", "sip:sip:" + plain, "", -1, "",
         "The server \"sip:sip:" + plain + "\" cannot be taken: a scheme is written twice"},
        {0, "alice", plain + ";transport=tls", "", 1, "",
         "The server \"" + plain +
             ";transport=tls\" cannot be taken: it names TLS where the transport chosen is TCP: "
             "an account runs on one transport"},
        {0, "alice", "sips:" + plain, "", -1, "", "0"},
        {0, "alice", plain + ";transport=tcp", "", 1, "", "0"},
        {0, "alice@127.0.0.1;transport=udp", plain, "", 1, "",
         "The address \"alice@127.0.0.1;transport=udp\" cannot be taken: it names UDP where the transport chosen is "
         "TCP"},
        {0, "alice@127.0.0.1;transport=udp", plain, "", 1, running, "0"},
        {0, "keeps", plain, "sip:sip:" + plain, -1, running,
         "The outbound proxy \"sip:sip:" + plain + "\" cannot be taken"},
        {0, "tls", plain + ";transport=tcp", "", -1, tls,
         "The server \"" + plain +
             ";transport=tcp\" cannot be taken: it names TCP, but the account's transport is TLS"},
        {0, "tls", plain + ";transport=tcp", "", 1, tls, "0"},
        {0, "tls", plain + ";transport=tcp", "", 0, tls,
         "The server \"" + plain + ";transport=tcp\" cannot be taken: it names TCP where the transport chosen is UDP"},
        {1, "sip:sip:iax", "sip:sip:" + plain, "", -1, "", "0"},
        {0, "alice", plain, "", 3, "", "3"},
        {0, "alice", plain, "", -2, "", "3"},
        {0, "alice", plain, "", -1, client.accounts, "3"},
    };
    int step = 10;
    for (const auto& r : rows) {
      const std::string reply = client.Execute(
          client.accounts, "checkAccount",
          std::to_string(r.protocol) + ",\"" + Escaped(r.user) + "\",\"" + Escaped(r.server) + "\",\"" +
              Escaped(r.proxy) + "\"," + std::to_string(r.transport) + (r.account.empty() ? "" : "," + r.account));
      std::fprintf(stderr, "%s | %s | %s | %d: %s\n", r.user.c_str(), r.server.c_str(), r.proxy.c_str(), r.transport,
                   reply.c_str());
      if (r.answer == "0" || r.answer == "3")
        CHILD_CHECK(reply.find("\"result\":" + r.answer) != std::string::npos, step);
      else
        CHILD_CHECK(reply.find("\"code\":2") != std::string::npos &&
                        reply.find("Error executing method : " + Escaped(r.answer)) != std::string::npos,
                    step);
      step += 1;
    }
    // Nothing written or made.
    CHILD_CHECK(client.Get(client.accounts, "count") == "2", 50);
    CHILD_CHECK(client.Get(running, "context") + client.Get(running, "username") +
                        client.Get(running, "transportType") + client.Get(running, "host") ==
                    fieldsBefore,
                51);
    CHILD_CHECK(client.Get(tls, "transportType") == "2" && client.Get(running, "state") == "3", 52);
    CHILD_CHECK(StopProgram(program), 900);
    return 0;
  }));
}

// The options file as a person or an older version wrote it: accounts whose server is
// "sips:..." or names TCP register at the start over that transport; one whose server cannot
// be taken does not register, sends nothing, and its "apply" says why, naming the server.
TEST(HeadlessAccountFields, AccountsOfTheOptionsFileRegisterAsTheirServerIsWrittenOrSayWhyNot) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server(true);
    CHILD_CHECK(server.kamailio.ok(), 1);
    const std::string plain = "127.0.0.1:" + std::to_string(server.kamailio.port());
    const std::string tls = "127.0.0.1:" + std::to_string(server.kamailio.tlsPort());
    const struct {
      const char* user;
      std::string domain;
      const char* proto;  // null: not taken
    } rows[] = {{"cfg-sips", "sips:" + tls, "tls"},
                {"cfg-tcp", plain + ";transport=TCP", "tcp"},
                {"cfg-doubled", "sip:sip:" + plain, nullptr}};
    std::string accounts = "<accounts>\n";
    for (const auto& r : rows)
      accounts += std::string("  <account><name>") + r.user + "</name><protocol>sip</protocol><username>" + r.user +
                  "</username><password>secret</password><SIP_domain>" + r.domain +
                  "</SIP_domain><register_on_startup>true</register_on_startup></account>\n";
    accounts += "</accounts>\n";
    ServedProgram program(server.TrustingConfig() + accounts);
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    CHILD_CHECK(client.Get(client.accounts, "count") == "3", 4);
    int step = 10;
    for (int i = 0; i < 3; ++i) {
      const size_t before = client.callbacks.size();
      client.Execute(client.accounts, "itemAt", std::to_string(i) + "," + kListCallback);
      const std::string account = ObjectReportedTo(client.callbacks, before, kListCallback);
      CHILD_CHECK(!account.empty(), step);
      const std::string user = client.Get(account, "username");
      const auto& r = *std::find_if(std::begin(rows), std::end(rows),
                                    [&](const auto& row) { return "\"" + std::string(row.user) + "\"" == user; });
      if (r.proto != nullptr) {
        CHILD_CHECK(client.AnswerUntil([&] { return client.Get(account, "state") == "3"; }), step + 1);
        for (const Logged& l : LoggedRequests(server.kamailio.log(), r.user))
          CHILD_CHECK(l.method != "REGISTER" || l.proto == r.proto, step + 2);
      } else {
        CHILD_CHECK(client.Get(account, "state") == "1", step + 3);
        const std::string reply = client.Execute(account, "apply");
        CHILD_CHECK(reply.find("Error executing method : " +
                               Escaped("The server \"" + r.domain + "\" cannot be taken: a scheme is written twice")) !=
                        std::string::npos,
                    step + 4);
        CHILD_CHECK(LoggedRequests(server.kamailio.log(), r.user).empty() && client.Get(account, "state") == "1",
                    step + 5);
      }
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 900);
    return 0;
  }));
}

}  // namespace

namespace {

using namespace headless;

// The account properties an apply can refuse, as "get" reads them, in this order.
const char* const kTakenProperties[] = {"context",        "host",         "useOutboundProxy",
                                        "username",       "transportType", "authenticationUsername",
                                        "callerIDName",   "callerIDPhone", "useAuthenticationUsername"};

// A registered account's fields set by a client to each form "apply" refuses (the server, the
// outbound proxy, the address, transports that disagree, a transport setting the server
// contradicts, an empty server, a password, authentication user and caller ID set beside a
// refused server): the apply answers error 2 naming the field, and every property reads what the
// account runs on again, from this client and from a second one beside it; an IAX2 account
// made SIP with a server that cannot be taken stays IAX2; the account goes on registering,
// "saveOptions" writes the old fields, and after a restart the account reads them and
// registers again.
TEST(HeadlessAccountFields, ARefusedApplyLeavesEveryFieldAsItWasThroughASaveAndARestart) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server;
    CHILD_CHECK(server.kamailio.ok(), 1);
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 2);
    auto reaper = std::make_unique<Reaper>(pid);
    auto client = std::make_unique<RegistrarClient>();
    CHILD_CHECK(client->OpenList(port), 3);
    const std::string plain = "127.0.0.1:" + std::to_string(server.kamailio.port());
    std::string account;
    CHILD_CHECK(AddWritten(*client, "keeps", plain, "", &account).find(R"("result":0)") != std::string::npos, 4);
    CHILD_CHECK(client->Set(client->Get(account, "optionsSTUN"), "STUNMode", "0") && client->Apply(account), 5);
    CHILD_CHECK(client->AnswerUntil([&] { return client->Get(account, "state") == "3"; }), 6);
    std::vector<std::string> held;
    for (const char* property : kTakenProperties) held.push_back(client->Get(account, property));
    const std::string kept = held[0] + " " + held[1] + " " + held[2] + " " + held[3] + " " + held[4];
    CHILD_CHECK(kept == "\"" + plain + "\" \"\" false \"keeps\" 0", 7);
    RegistrarClient beside;
    CHILD_CHECK(beside.OpenList(port), 8);

    const struct {
      std::vector<std::pair<const char*, std::string>> set;  // property, JSON value
      std::string refused;                                   // the error's message after "Error executing method : "
    } edits[] = {
        {{{"context", "\"127.0.0.1:99999\""}},
         "The server \"127.0.0.1:99999\" cannot be taken: its port is not 1 to 65535"},
        {{{"useOutboundProxy", "true"}, {"host", "\"sip:sip:" + plain + "\""}},
         "The outbound proxy \"sip:sip:" + plain + "\" cannot be taken: a scheme is written twice"},
        {{{"username", "\"sip:keeps:pw@127.0.0.1\""}},
         "The user name \"sip:keeps:pw@127.0.0.1\" cannot be taken: a password"},
        {{{"context", "\"" + plain + ";transport=tcp\""},
          {"useOutboundProxy", "true"},
          {"host", "\"" + plain + ";transport=udp\""}},
         "The outbound proxy \"" + plain + ";transport=udp\" cannot be taken: it names UDP where the server names TCP"},
        {{{"transportType", "2"}, {"context", "\"" + plain + ";transport=tcp\""}},
         "The server \"" + plain +
             ";transport=tcp\" cannot be taken: it names TCP, but the account's transport is TLS"},
        {{{"context", "\"<sip:" + plain + "\""}},
         "The server \"<sip:" + plain + "\" cannot be taken: its \"<\" is not closed by a \">\""},
        // No host at all: the account un-registered with an empty reason and the empty server
        // was saved.
        {{{"context", "\"\""}}, "The server is needed: neither it nor the user name names a host"},
        {{{"context", "\"  \""}}, "The server is needed: neither it nor the user name names a host"},
        // The credentials and caller ID given beside a refused field are refused with it: they
        // were kept, saved, and sent at the next start.
        {{{"password", "\"changed-secret\""},
          {"useAuthenticationUsername", "true"},
          {"authenticationUsername", "\"someone-else\""},
          {"callerIDName", "\"Changed Name\""},
          {"callerIDPhone", "\"5550199\""},
          {"context", "\"127.0.0.1:0\""}},
         "The server \"127.0.0.1:0\" cannot be taken: its port is not 1 to 65535"},
    };
    int step = 10;
    for (const auto& e : edits) {
      for (const auto& [property, value] : e.set) CHILD_CHECK(client->Set(account, property, value), step);
      const std::string reply = client->Execute(account, "apply");
      std::fprintf(stderr, "%s\n", reply.c_str());
      CHILD_CHECK(reply.find(R"("code":2)") != std::string::npos, step + 1);
      CHILD_CHECK(reply.find("Error executing method : " + Escaped(e.refused)) != std::string::npos, step + 2);
      for (size_t i = 0; i < held.size(); ++i) {
        const std::string read = client->Get(account, kTakenProperties[i]);
        const std::string readBeside = beside.Get(account, kTakenProperties[i]);
        if (read != held[i] || readBeside != held[i])
          std::fprintf(stderr, "%s reads %s (beside %s), not %s\n", kTakenProperties[i], read.c_str(),
                       readBeside.c_str(), held[i].c_str());
        CHILD_CHECK(read == held[i] && readBeside == held[i], step + 3);
      }
      CHILD_CHECK(client->Get(account, "state") == "3", step + 4);
      step += 10;
    }
    // An IAX2 account made SIP with a server that cannot be taken stays the IAX2 account it
    // was, its host and context as they were.
    const size_t added = client->callbacks.size();
    CHILD_CHECK(client->Execute(client->accounts, "addAccount",
                                "1,\"iax-keeps\",\"iax-keeps\",\"secret\",\"127.0.0.1:4569\",\"\",\"\"," +
                                    std::string(kListCallback))
                        .find(R"("result":0)") != std::string::npos,
                80);
    const std::string iax = ObjectReportedTo(client->callbacks, added, kListCallback);
    CHILD_CHECK(!iax.empty() && client->Apply(iax), 81);
    const std::string iaxHeld = client->Get(iax, "host") + " " + client->Get(iax, "context");
    CHILD_CHECK(client->Set(iax, "protocolType", "0") && client->Set(iax, "context", "\"sip:sip:127.0.0.1\""), 82);
    CHILD_CHECK(client->Execute(iax, "apply").find(R"("code":2)") != std::string::npos, 83);
    CHILD_CHECK(client->Get(iax, "protocolType") == "1", 84);
    CHILD_CHECK(client->Get(iax, "host") + " " + client->Get(iax, "context") == iaxHeld, 85);

    // Still registered on its own fields: its binding answers an OPTIONS through the server.
    int attempt = 0;
    CHILD_CHECK(AwaitBinding(server.kamailio.port(), attempt, "keeps") == 200, 90);
    CHILD_CHECK(client->Execute(client->root, "saveOptions").find(R"("result":0)") != std::string::npos, 91);
    const std::string saved = ReadBytes(sandbox.Config());
    CHILD_CHECK(saved.find("<SIP_domain>" + plain + "</SIP_domain>") != std::string::npos, 92);
    CHILD_CHECK(saved.find("<username>keeps</username>") != std::string::npos, 93);
    CHILD_CHECK(saved.find("<SIP_transport_type>udp</SIP_transport_type>") != std::string::npos, 94);
    CHILD_CHECK(saved.find("<SIP_use_outbound_proxy>false</SIP_use_outbound_proxy>") != std::string::npos, 95);
    CHILD_CHECK(saved.find("<protocol>iax2</protocol>") != std::string::npos, 96);
    for (const char* refused : {"99999", "sip:sip:", "keeps:pw", "transport=", "someone-else", "Changed Name", "5550199",
                                "<SIP_domain></SIP_domain>", "<SIP_domain/>"})
      CHILD_CHECK(saved.find(refused) == std::string::npos, 96);

    // The next start reads the fields it ran on, and registers on them.
    client.reset();
    beside.ws.Close();
    CHILD_CHECK(::kill(pid, SIGTERM) == 0 && ExitReported(pid, sandbox, std::chrono::seconds(60)) == 0, 97);
    reaper->Release();
    pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 98);
    reaper = std::make_unique<Reaper>(pid);
    client = std::make_unique<RegistrarClient>();
    CHILD_CHECK(client->OpenList(port), 99);
    const size_t before = client->callbacks.size();
    client->Execute(client->accounts, "itemAt", std::string("0,") + kListCallback);
    account = ObjectReportedTo(client->callbacks, before, kListCallback);
    CHILD_CHECK(!account.empty(), 100);
    for (size_t i = 0; i < held.size(); ++i) CHILD_CHECK(client->Get(account, kTakenProperties[i]) == held[i], 101);
    CHILD_CHECK(client->AnswerUntil([&] { return client->Get(account, "state") == "3"; }), 102);
    client.reset();
    CHILD_CHECK(::kill(pid, SIGTERM) == 0 && ExitReported(pid, sandbox, std::chrono::seconds(60)) == 0, 103);
    reaper->Release();
    return 0;
  }));
}

}  // namespace

namespace {

using namespace headless;

const char kProbeCallback[] = R"({"type":"scriptObject","scriptObject":24})";

// One "probe-account" event: the probe, the status, the error.
struct ProbeEvent {
  std::string probe, status, error;
};

std::vector<ProbeEvent> ProbeEvents(const std::vector<std::string>& callbacks, size_t from) {
  static const std::regex event(std::string(R"re("params":\[)re") +
                                R"re(\{"type":"scriptObject","scriptObject":24\},)re" +
                                R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}),"([a-z]+)",)re" +
                                R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re");
  std::vector<ProbeEvent> found;
  std::smatch m;
  for (size_t i = from; i < callbacks.size(); ++i)
    if (std::regex_search(callbacks[i], m, event)) found.push_back({m[1].str(), m[2].str(), m[3].str()});
  return found;
}

bool IsOutcome(const ProbeEvent& e) { return e.status == "success" || e.status == "failed"; }

// "probeAccount" runs of each row against kamailio (StrictRegistrar with TLS): each ends once
// (the first end awaited, then one attempt's time for a second), from the SIP probe (type 0),
// every event one docs/api.md lists; a row that names its transport is probed over that one
// alone (only its stage told, each REGISTER of the row's user over it); a row refused ends
// "failed" with its reason and sends nothing. The step that failed, 0 when none did.
struct ProbeRow {
  std::string user, address, server;
  const char* proto;    // the one transport named (kamailio's spelling), null: any
  std::string refused;  // the error's text, "" for a success
  bool sends = false;   // a refusal that comes after the probe's requests
};
int ProbeEachOnce(const std::function<std::vector<ProbeRow>(const std::string& plain, const std::string& tls)>& make,
                  bool locked = false) {
  StrictRegistrar server(true);
  CHILD_CHECK(server.kamailio.ok(), 1);
  CHILD_CHECK(!locked || server.Lock(true), 1);
  ServedProgram program(server.TrustingConfig());
  CHILD_CHECK(program.pid > 0, 2);
  RegistrarClient client;
  CHILD_CHECK(client.OpenList(program.port), 3);
  CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("probe-account",)") + kProbeCallback)
                      .find(R"("result":0)") != std::string::npos,
              4);
  const std::vector<ProbeRow> rows = make("127.0.0.1:" + std::to_string(server.kamailio.port()),
                                          "127.0.0.1:" + std::to_string(server.kamailio.tlsPort()));
  int step = 10;
  for (const ProbeRow& r : rows) {
    const size_t before = client.callbacks.size();
    CHILD_CHECK(
        client.Execute(client.accounts, "probeAccount",
                       "\"probe\",\"" + Escaped(r.address) + "\",\"secret\",\"" + Escaped(r.server) + "\",\"\",\"\"")
                .find(R"("result":0,)") != std::string::npos,
        step);
    const auto ended = [&] {
      const std::vector<ProbeEvent> events = ProbeEvents(client.callbacks, before);
      return std::any_of(events.begin(), events.end(), IsOutcome);
    };
    CHILD_CHECK(client.AnswerUntil(ended), step + 1);
    // A second end, had there been one, came within one attempt (3 s) of the first.
    Settle(client, std::chrono::milliseconds(3500));
    const std::vector<ProbeEvent> events = ProbeEvents(client.callbacks, before);
    std::string told;
    for (const ProbeEvent& e : events) told += e.status + " ";
    std::fprintf(stderr, "%s: %s\n", r.user.c_str(), told.c_str());
    CHILD_CHECK(std::count_if(events.begin(), events.end(), IsOutcome) == 1, step + 2);
    const ProbeEvent& end = *std::find_if(events.begin(), events.end(), IsOutcome);
    for (const ProbeEvent& e : events) {
      const bool listed =
          IsOutcome(e) || e.status == "config" || e.status == "tls" || e.status == "tcp" || e.status == "udp";
      CHILD_CHECK(listed, step + 3);
      if (r.proto != nullptr && !IsOutcome(e)) CHILD_CHECK(e.status == "config" || e.status == r.proto, step + 4);
    }
    CHILD_CHECK(client.Get(end.probe, "type") == "0", step + 5);
    const std::vector<Logged> sent = LoggedRequests(server.kamailio.log(), r.user);
    if (!r.refused.empty()) {
      CHILD_CHECK(end.status == "failed", step + 6);
      const std::string text = client.Get(end.error, "text");
      std::fprintf(stderr, "%s: failed %s\n", r.user.c_str(), text.c_str());
      CHILD_CHECK(text == "\"" + Escaped(r.refused) + "\"", step + 7);
      CHILD_CHECK(sent.empty() != r.sends, step + 8);
    } else {
      CHILD_CHECK(end.status == "success", step + 6);
      CHILD_CHECK(!sent.empty(), step + 7);
      for (const Logged& l : sent) CHILD_CHECK(r.proto == nullptr || l.proto == r.proto, step + 8);
    }
    step += 10;
  }
  CHILD_CHECK(StopProgram(program), 900);
  return 0;
}

// The probe of each server (and address) form "addAccount" takes, over UDP, TCP and TLS, ends
// once, "success", over the transport a form names. A run used to end twice: "success" from
// the SIP probe, then "failed" (layerCode 11) from the IAX2 probe, which had looked "sip:host"
// up in DNS; and a form naming UDP was probed over TCP, which kamailio took first.
TEST(HeadlessAccountFields, AProbeOfEachFormEndsOnceOverTheTransportItNames) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    return ProbeEachOnce([](const std::string& plain, const std::string& tls) {
      return std::vector<ProbeRow>{
          {"p-plain", "p-plain", plain, nullptr, ""},
          {"p-sip", "p-sip", "sip:" + plain, nullptr, ""},
          {"p-udp", "p-udp", "SIP:" + plain + ";Transport=UDP", "udp", ""},
          {"p-tcp", "p-tcp", plain + ";transport=tcp", "tcp", ""},
          {"p-sips", "p-sips", "sips:" + tls, "tls", ""},
          {"p-tls", "p-tls", tls + ";transport=TLS", "tls", ""},
          {"p-addr", "sip:p-addr@" + plain + ";transport=udp", "", "udp", ""},
          {"p-named", "Probe <sip:p-named@127.0.0.1>", "<sip:" + plain + ";transport=udp;lr>", "udp", ""},
      };
    });
  }));
}

// The probe of a form that cannot be taken ends once, "failed", with the reason naming the
// field, and sends nothing: a host and port no SIP account takes is no IAX2 server either.
TEST(HeadlessAccountFields, AProbeOfAFormThatCannotBeTakenEndsOnceSayingWhy) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    return ProbeEachOnce([](const std::string& plain, const std::string&) {
      return std::vector<ProbeRow>{
          {"p-doubled", "p-doubled", "sip:sip:" + plain, nullptr,
           "The server \"sip:sip:" + plain + "\" cannot be taken: a scheme is written twice"},
          {"p-port", "p-port", "127.0.0.1:70000", nullptr,
           "The server \"127.0.0.1:70000\" cannot be taken: its port is not 1 to 65535"},
          {"p-unclosed", "p-unclosed", "<sip:" + plain, nullptr,
           "The server \"<sip:" + plain + "\" cannot be taken: its \"<\" is not closed by a \">\""},
      };
    });
  }));
}

}  // namespace

namespace {

using namespace headless;

// A probe whose every attempt failed says which failure ended it: the registrar's refusal of
// the password, over each transport named and over all three; "Request timed out" for a server
// that takes the REGISTERs and never answers. Each ended "All protocols failed".
TEST(HeadlessAccountFields, AProbeThatFailsSaysWhy) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const peertest::SilentUdpPort silent;
    CHILD_CHECK(silent.port != 0, 1);
    const std::string quiet = "127.0.0.1:" + std::to_string(silent.port) + ";transport=udp";
    const int rc = ProbeEachOnce(
        [&](const std::string& plain, const std::string& tls) {
          return std::vector<ProbeRow>{
              {"f-udp", "f-udp", plain + ";transport=udp", "udp", "Unauthorized", true},
              {"f-tcp", "f-tcp", plain + ";transport=tcp", "tcp", "Unauthorized", true},
              {"f-tls", "f-tls", "sips:" + tls, "tls", "Unauthorized", true},
              {"f-any", "f-any", plain, nullptr, "Unauthorized", true},
              {"f-silent", "f-silent", quiet, "udp", "Request timed out", false},
          };
        },
        true);
    return rc;
  }));
}

// The probe of an IAX2 server, a host and port either protocol could be, ends once: "success"
// from the IAX2 probe (type 1), the SIP probe's run ended with it. Its "failed" followed once
// its attempts ran out (TLS, TCP, UDP: none answers there).
TEST(HeadlessAccountFields, AProbeOfAnIax2ServerEndsOnceWithTheIax2ProbesSuccess) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Iax2Registrar registrar({});
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 2);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("probe-account",)") + kProbeCallback)
                        .find(R"("result":0)") != std::string::npos,
                3);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(registrar.address().sin_port));
    CHILD_CHECK(
        client.Execute(client.accounts, "probeAccount", "\"probe\",\"alice\",\"secret\",\"" + server + "\",\"\",\"\"")
                .find(R"("result":0,)") != std::string::npos,
        4);
    const auto ended = [&] {
      const std::vector<ProbeEvent> events = ProbeEvents(client.callbacks, 0);
      return std::any_of(events.begin(), events.end(), IsOutcome);
    };
    CHILD_CHECK(client.AnswerUntil(ended), 5);
    // The SIP probe's three attempts, had it gone on, ended within 10 s.
    Settle(client, std::chrono::seconds(10));
    const std::vector<ProbeEvent> events = ProbeEvents(client.callbacks, 0);
    std::string told;
    for (const ProbeEvent& e : events) told += e.status + " ";
    std::fprintf(stderr, "told: %s\n", told.c_str());
    CHILD_CHECK(std::count_if(events.begin(), events.end(), IsOutcome) == 1, 6);
    const ProbeEvent& end = *std::find_if(events.begin(), events.end(), IsOutcome);
    CHILD_CHECK(end.status == "success" && client.Get(end.probe, "type") == "1", 7);
    CHILD_CHECK(registrar.registrations() >= 1, 8);
    CHILD_CHECK(StopProgram(program), 900);
    return 0;
  }));
}

}  // namespace
