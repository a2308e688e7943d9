// A SIP account's server, outbound proxy and address written as providers' pages write them
// ("sip:host:port", "sips:host", ";transport=TLS" in any letter case, "sip:alice@host"), set
// up through the real headless program and a JSON-RPC client as a client sets them up:
// each registers at kamailio (HeadlessStrictRegistrar.h) over the transport it names, as the
// user it names, from the API and from the options file; forms that cannot be taken are
// refused by "addAccount" and "apply" with an error naming the field. Each row in a network
// namespace of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "HeadlessStrictRegistrar.h"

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

// Each way of writing the server, the outbound proxy and the address, on accounts whose
// transport setting is left as "addAccount" makes it (UDP) or set by the client before its
// "apply", or whose field is set after "addAccount" as a client edits it: each account
// registers, every REGISTER of its user over the transport its fields name, and its To
// user is the user part alone (a "sip:sip:" address reads user "sip" there).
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
    // Seven TLS handshakes among them: under a loaded sanitizer build up to 90 s in all.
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
