// The JSON-RPC API server end to end: the real listening thread on a loopback port, the
// provider and its method handlers over a root object of the test's own, driven by a
// WebSocket client of the test's own. Requests and their exact answers, authentication per
// connection, the callback protocol, two connections, the framework's testing object, the
// frame cap, a silent client, a taken port, and load from two clients while the
// application thread runs jobs and fires callbacks.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "RPCServerHarness.h"
#include "app/rpc/RPCConnectionLimits.h"
#include "app/rpc/RPCMethodHandler.h"
#include "app/rpc/RPCRequestDispatch.h"
#include "app/rpc/RPCStrangerLog.h"
#include "app/rpc/websocket/WebSocketServer.h"

using namespace rpctest;

namespace {

const ::testing::Environment* const kServer = ::testing::AddGlobalTestEnvironment(new Server);

const char kParseError[] = R"({"id":null,"jsonrpc":"2.0","error":-32700})";

struct Exchange {
  const char* request;
  const char* response;  // $ROOT stands for the root object's id
};

void RunTable(RpcClient& client, const std::string& root, const std::vector<Exchange>& rows) {
  for (const Exchange& row : rows) {
    std::string request = row.request, expected = row.response;
    ReplaceAll(request, "$ROOT", root);
    ReplaceAll(expected, "$ROOT", root);
    EXPECT_EQ(client.Call(request), Canonical(expected)) << request;
  }
}

class RPCServer : public ::testing::Test {
 protected:
  void SetUp() override {
    TheLog().Clear();
    CRPCStrangerLog::Get().Reset();  // each test has the minute's lines of strangers to spend
  }
  void TearDown() override {
    // Every connection of a test is gone, and its provider removed, before the next.
    EXPECT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitFor([] { return CRPCConnectionLimits::Get().GetCounts().connections == 0; }))
        << CRPCConnectionLimits::Get().GetCounts().connections << " connections, "
        << CRPCConnectionLimits::Get().GetCounts().unauthenticated << " unauthenticated, "
        << CRPCConnectionLimits::Get().GetCounts().handshakes << " handshakes";
  }
};

// Holds the application thread in a job of its own until released.
class HeldApplicationThread {
 public:
  HeldApplicationThread() {
    std::shared_future<void> released = release_.get_future().share();
    CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
        [this, released] {
          running_.set_value();
          released.wait();
        },
        std::chrono::milliseconds(0), 0, u"test hold");
    running_.get_future().wait();
  }
  ~HeldApplicationThread() { Release(); }
  void Release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> running_;
  std::promise<void> release_;
  bool released_ = false;
};

TEST_F(RPCServer, RequestsAndTheirAnswers) {
  RpcClient client;
  ASSERT_TRUE(client.Open());
  RunTable(client, "",
           {
               {"not json", kParseError},
               {R"({"jsonrpc":"2.0","method":"get","params":[]})", kParseError},  // a notification
               {R"([{"jsonrpc":"2.0","method":"get","id":1}])", kParseError},     // a batch
               {R"({"jsonrpc":"2.0","method":"get","id":1,"id":2})", kParseError},
               {R"({"jsonrpc":"2.0","id":7,"method":""})",
                R"({"error":{"code":-32600,"message":"Invalid request received."},"jsonrpc":"2.0","id":7})"},
               {R"({"jsonrpc":"1.0","id":8,"method":"get"})",
                R"({"error":{"code":-32600,"message":"Invalid request received.get"},"jsonrpc":"2.0","id":8})"},
               // Before authentication a stranger cannot tell known methods from unknown ones.
               {R"({"jsonrpc":"2.0","id":0,"method":"getRootObject"})",
                R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":0})"},
               {R"({"jsonrpc":"2.0","id":0,"method":"noSuchMethod"})",
                R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":0})"},
               {R"({"jsonrpc":"2.0","id":"x","method":"Get"})",
                R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":"x"})"},
               {R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":[12]})",
                R"({"error":{"code":-32602,"message":"Invalid argument type."},"jsonrpc":"2.0","id":1})"},
               {R"({"jsonrpc":"2.0","id":1,"method":"authenticate"})",
                R"({"error":{"code":-32602,"message":"Invalid argument count."},"jsonrpc":"2.0","id":1})"},
               {R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":["vtoken1"]})",
                R"({"result":false,"jsonrpc":"2.0","id":1})"},  // case matters
               {R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":["Vtoken1"]})",
                R"({"result":true,"jsonrpc":"2.0","id":1})"},
               {R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":["wrong"]})",
                R"({"result":true,"jsonrpc":"2.0","id":1})"},  // latched for the connection
           });
  const std::string root = client.RootId();
  ASSERT_FALSE(root.empty());
  const std::string obj = R"({"type":"scriptObject","scriptObject":$ROOT})";
  auto with = [&](std::string text) {
    ReplaceAll(text, "$OBJ", obj);
    return text;
  };
  const std::string longName(100000, 'm');
  const std::string shownName = std::string(64, 'm') + "\u2026";
  std::vector<std::string> texts[2];
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"jsonrpc":"2.0","id":"x","method":"Get"})",
       R"({"error":{"code":-32601,"message":"Method not found - Get"},"jsonrpc":"2.0","id":"x"})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"noSuchMethod"})",
       R"({"error":{"code":-32601,"message":"Method not found - noSuchMethod"},"jsonrpc":"2.0","id":"x"})"},
      // A long name is echoed and logged cut to its first 64 characters.
      {R"({"jsonrpc":"2.0","id":2,"method":")" + longName + R"("})",
       R"({"error":{"code":-32601,"message":"Method not found - )" + shownName + R"("},"jsonrpc":"2.0","id":2})"},
      {R"({"jsonrpc":"1.0","id":2,"method":")" + longName + R"("})",
       R"({"error":{"code":-32600,"message":"Invalid request received.)" + shownName + R"("},"jsonrpc":"2.0","id":2})"},
      {R"({"jsonrpc":"2.0","id":0,"method":"getRootObject","params":[1]})",
       R"({"result":{"type":"scriptObject","scriptObject":$ROOT},"jsonrpc":"2.0","id":0})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"get","params":[$OBJ,"VERSION"]})",
       R"({"result":5,"jsonrpc":"2.0","id":3})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"get","params":[$OBJ,"name"]})",
       R"({"result":"constant","jsonrpc":"2.0","id":3})"},  // a constant before a property
      {R"({"jsonrpc":"2.0","id":4,"method":"set","params":[$OBJ,"VERSION",6]})",
       R"({"error":{"code":5,"message":"Could not set the value"},"jsonrpc":"2.0","id":4})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"get","params":[$OBJ]})",
       R"({"error":{"code":-32602,"message":"Invalid argument count."},"jsonrpc":"2.0","id":5})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"get","params":[$OBJ,5]})",
       R"({"error":{"code":-32602,"message":"Invalid argument type."},"jsonrpc":"2.0","id":5})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"get","params":[{"type":"scriptObject","scriptObject":0},"count"]})",
       R"({"error":{"code":-32602,"message":"Invalid API object."},"jsonrpc":"2.0","id":5})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"get","params":[{"type":"scriptObject","scriptObject":4096},"count"]})",
       R"({"error":{"code":-32602,"message":"Invalid API object."},"jsonrpc":"2.0","id":5})"},  // never an object
      {R"({"jsonrpc":"2.0","id":6,"method":"get","params":[$OBJ,"nope"]})",
       R"({"error":{"code":4,"message":"Failed to execute getter : "},"jsonrpc":"2.0","id":6})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"get","params":[$OBJ,"ratio"]})",
       R"({"result":0.75,"jsonrpc":"2.0","id":7})"},  // a DOUBLE result is a JSON real
      {R"({"jsonrpc":"2.0","id":8,"method":"set","params":[$OBJ,"ratio",1.5]})",
       R"({"result":0.0,"jsonrpc":"2.0","id":8})"},  // a real comes empty: what the property then reads
      {R"({"jsonrpc":"2.0","id":8,"method":"set","params":[$OBJ,"count",1]})",
       R"({"error":{"code":5,"message":"Could not set the value"},"jsonrpc":"2.0","id":8})"},  // read-only
      {R"({"jsonrpc":"2.0","id":9,"method":"set","params":[$OBJ,"count"]})",
       R"({"error":{"code":-32602,"message":"Invalid argument count."},"jsonrpc":"2.0","id":9})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"execute","params":[$OBJ,"argTypes",1.5,"x",2,true,null]})",
       R"({"result":"0,3,1,4,0","jsonrpc":"2.0","id":9})"},  // 1.5 arrives empty, as null does; nothing moves
      {R"({"jsonrpc":"2.0","id":10,"method":"execute","params":[$OBJ,"nothing"]})",
       R"({"result":{"type":"empty"},"jsonrpc":"2.0","id":10})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"execute","params":[$OBJ,"missing"]})",
       R"({"error":{"code":2,"message":"Error executing method : "},"jsonrpc":"2.0","id":11})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"execute","params":[$OBJ,"fire","x"]})",
       R"({"result":3,"jsonrpc":"2.0","id":11})"},  // rejected arguments still count as a call
      {R"({"jsonrpc":"2.0","id":12,"method":"execute","params":[$OBJ,"createTestObject"]})",
       R"({"result":{"type":"empty"},"jsonrpc":"2.0","id":12})"},  // never for a remote client
      {R"({"jsonrpc":"2.0","id":13,"method":"listProperties","params":[$OBJ]})",
       R"({"result":["ALPHA","VERSION","name","count","label","name","ratio"],"jsonrpc":"2.0","id":13})"},
      {R"({"jsonrpc":"2.0","id":14,"method":"listMethods","params":[$OBJ]})",
       R"({"result":["argTypes","busy","createTestObject","fire","getUserData","nothing","registerCallback","report",)"
       R"("setChangeCallback","setUserData"],"jsonrpc":"2.0","id":14})"},
      {R"({"jsonrpc":"2.0","id":15,"method":"listMethods","params":[]})",
       R"({"error":{"code":-32602,"message":"Invalid argument count."},"jsonrpc":"2.0","id":15})"},
      {R"({"jsonrpc":"2.0","id":16,"method":"set","params":[$OBJ,"name","new"]})",
       R"({"result":"new","jsonrpc":"2.0","id":16})"},
      {R"({"jsonrpc":"2.0","id":17,"method":"execute","params":[$OBJ,"setUserData",{"type":"scriptObject","scriptObject":99}]})",
       R"({"result":0,"jsonrpc":"2.0","id":17})"},
      {R"({"jsonrpc":"2.0","id":18,"method":"execute","params":[$OBJ,"getUserData"]})",
       R"({"result":{"type":"scriptObject","scriptObject":99},"jsonrpc":"2.0","id":18})"},
  };
  for (const auto& [request, response] : rows) {
    std::string q = with(request), a = response;
    ReplaceAll(q, "$ROOT", root);
    ReplaceAll(a, "$ROOT", root);
    EXPECT_EQ(client.Call(q), Canonical(a)) << q;
  }
  EXPECT_EQ(OnAppThread([] { return Server::Instance()->root->name; }), u"new");
  // No log line holds the token, and an unparsable text is logged by its length only.
  for (const std::string& line : TheLog().Texts()) {
    EXPECT_EQ(line.find("Vtoken1"), std::string::npos) << line;
    EXPECT_EQ(line.find("not json"), std::string::npos) << line;
  }
  EXPECT_EQ(TheLog().Count("RPC API Provider - Unknown method called: Get"), 1);
  EXPECT_EQ(TheLog().Count("RPC API Provider - Unknown method called: noSuchMethod"), 1);
  EXPECT_EQ(TheLog().Count("RPC API Provider - Unknown method called: " + shownName), 1);
  for (const std::string& line : TheLog().Texts()) EXPECT_LT(line.size(), 200u) << line.substr(0, 200);
}

// The root reaches the provider as the phone interface; only a live API object with this
// provider's binding becomes its root binding.
TEST_F(RPCServer, RootObjectChecks) {
  struct PlainPhone : IPhoneBase {
    PlainPhone() : IPhoneBase(&Class()) {}
    static CAPIClass& Class() {
      static CAPIClass c(APITypeKey<PlainPhone>());
      return c;
    }
    bool Initialize(IPhoneBaseEvents*) override { return true; }
    void Shutdown() override {}
    void ApplyOptions() override {}
    void OnApplicationMessage(const std::u16string&, const std::vector<CVariant>&) override {}
  };
  int fds[4];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds + 2), 0);
  const std::string answer = OnAppThread([&] {
    CRPCAPIProvider provider(new CWebSocketServer(fds[0]), 1000, nullptr);  // not registered: no bindings
    provider.SetRootObject(nullptr);
    EXPECT_EQ(provider.GetRootBinding(), nullptr);
    PlainPhone plain;  // a live phone, but no binding of this provider
    provider.SetRootObject(&plain);
    EXPECT_EQ(provider.GetRootBinding(), nullptr);
    provider.SetRootObject(Server::Instance()->root);
    EXPECT_EQ(provider.GetRootBinding(), nullptr);
    EXPECT_FALSE(provider.Authenticate(u"Vtoken1"));  // no token check: nothing passes
    CJSONRPCRequest request;
    request.SetId(CVariant::FromLong(1));
    request.SetMethod(u"getRootObject");
    const std::string text =
        Canonical(JSONRPCMessageText(*FindRPCMethodHandler(u"getRootObject")->Execute(request, provider)));
    // Not authenticated: no binding is looked for. Once authenticated the provider is bound to
    // every live object, the root among them; an object made later binds only to registered
    // providers.
    CRPCAPIProvider bound(new CWebSocketServer(fds[2]), 1000, [](const std::u16string&) { return true; });
    EXPECT_EQ(bound.GetRootBinding(), nullptr);
    EXPECT_TRUE(bound.Authenticate(u"any"));
    EXPECT_NE(bound.GetRootBinding(), nullptr);
    PlainPhone later;
    bound.SetRootObject(&later);
    EXPECT_EQ(bound.GetRootBinding(), nullptr);
    CAPIProviderManager::GetInstance().RemoveProvider(&bound);  // its bindings go before it does
    return text;
  });
  ::close(fds[1]);
  ::close(fds[3]);
  EXPECT_EQ(answer, R"({"error":{"code":3,"message":"Root binding not found."},"jsonrpc":"2.0","id":1})");
  EXPECT_EQ(TheLog().Count("RPC API Provider - Failed to cast the root object binding."), 1);
  EXPECT_EQ(TheLog().Count("RPC API Provider - Invalid root binding, something went horribly wrong - PANIC"), 1);
  EXPECT_EQ(FindRPCMethodHandler(u"Get"), nullptr);
  EXPECT_EQ(FindRPCMethodHandler(u"get "), nullptr);
}

TEST_F(RPCServer, EveryMethodButAuthenticateNeedsAuthentication) {
  RpcClient client;
  ASSERT_TRUE(client.Open());
  for (const char* method : {"getRootObject", "get", "set", "execute", "listProperties", "listMethods"}) {
    EXPECT_EQ(client.Call(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + R"(","params":[1,2,3]})"),
              R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":1})")
        << method;
  }
}

// Before authentication only "authenticate" reaches the application thread: the rest is
// refused on the connection's own thread, so a client without a token cannot queue work
// there. An "authenticate" and a request sent in one burst are still taken in order.
TEST_F(RPCServer, UnauthenticatedRequestsAreRefusedWithoutTheApplicationThread) {
  RpcClient client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 1; }));
  {
    HeldApplicationThread held;
    EXPECT_EQ(client.Call(R"({"jsonrpc":"2.0","id":4,"method":"get","params":[1,"x"]})"),
              R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":4})");
    // An id is echoed up to a bound; a longer one is answered as a request without an id.
    const std::string shortId = "\"V" + std::string(200, 'i') + "\"";
    EXPECT_EQ(client.Call(R"({"jsonrpc":"2.0","id":)" + shortId + R"(,"method":"get","params":[1,"x"]})"),
              Canonical(R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":)" + shortId + "}"));
    const std::string longId = "\"V" + std::string(400 * 1024, 'i') + "\"";
    EXPECT_EQ(client.Call(R"({"jsonrpc":"2.0","id":)" + longId + R"(,"method":"get","params":[1,"x"]})"), kParseError);
  }
  const std::string burst =
      WsTestClient::Frame(R"({"jsonrpc":"2.0","method":"authenticate","params":["Vtoken1"],"id":1})") +
      WsTestClient::Frame(R"({"jsonrpc":"2.0","method":"getRootObject","id":2})");
  ASSERT_TRUE(client.ws.SendRaw(burst));
  EXPECT_EQ(client.Next(), R"({"result":true,"jsonrpc":"2.0","id":1})");
  EXPECT_EQ(MemberOf(client.Next(), "id"), "2");
  EXPECT_EQ(TheLog().Count("RPC API Provider - Invalid root binding"), 0);  // bound at authentication
}

// "authenticate" is answered on the connection's own thread: with the application thread
// busy, the provider joins there only after its client authenticated. It is bound then,
// with no failure logged, and its client is served.
TEST_F(RPCServer, AClientAuthenticatedBeforeItsProviderJoinsIsBoundWithoutAnError) {
  RpcClient client;
  {
    HeldApplicationThread held;  // the provider's join waits behind it
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Authenticate());
  }
  EXPECT_FALSE(client.RootId().empty());
  EXPECT_EQ(TheLog().Count("RPC API Provider - Invalid root binding"), 0);
  EXPECT_EQ(TheLog().Count("PANIC"), 0);
}

// A stranger writes one line when its connection opens and one when it closes, with what it
// refused, however much it sends: wrong tokens, denied calls, texts that are not JSON, an
// invalid request and an answer to a callback never sent. The owner's connection writes its
// lines for the same texts as before.
TEST_F(RPCServer, AStrangerWritesOnlyItsOpeningAndClosingLines) {
  constexpr int kNotJson = 200;
  for (const bool owner : {false, true}) {
    SCOPED_TRACE(owner ? "owner" : "stranger");
    TheLog().Clear();
    RpcClient client;
    // A browser's origin is shown as it came, its control characters as "?".
    ASSERT_TRUE(client.ws.Connect(Server::Instance()->port,
                                  "Sec-WebSocket-Protocol: text\r\nOrigin: https://pages.example\x01\r\n"));
    if (owner) {
      ASSERT_TRUE(client.Authenticate());
    } else {
      EXPECT_EQ(client.Call(R"({"jsonrpc":"2.0","method":"authenticate","params":["Vwrong"],"id":1})"),
                R"({"result":false,"jsonrpc":"2.0","id":1})");
      for (const std::string id : {"2", "3"})
        EXPECT_EQ(client.Call(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"get","params":[1,"x"]})"),
                  R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":)" + id + "}");
    }
    for (int i = 0; i < kNotJson; ++i) ASSERT_EQ(client.Call("not JSON"), kParseError);
    EXPECT_EQ(client.Call(R"({"jsonrpc":"1.0","id":5,"method":"get"})"),
              R"({"error":{"code":-32600,"message":"Invalid request received.get"},"jsonrpc":"2.0","id":5})");
    ASSERT_TRUE(client.ws.SendText(R"({"jsonrpc":"2.0","id":77,"result":0})"));  // ends the connection
    EXPECT_TRUE(client.ws.WaitClosed());
    ASSERT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }));
    if (!owner) {
      // Its last line, written once its removal is queued.
      ASSERT_TRUE(WaitFor([] { return TheLog().Count("closed before it authenticated") == 1; }));
      EXPECT_EQ(TheLog().Texts(), (std::vector<std::string>{
                                      "RPC API Provider - Connection from 127.0.0.1, origin https://pages.example? "
                                      "opened.",
                                      "RPC API Provider - Connection from 127.0.0.1, origin https://pages.example? "
                                      "closed before it authenticated; refused: 2 requests, 1 tokens, 202 malformed "
                                      "texts."}));
      continue;
    }
    EXPECT_EQ(TheLog().Count("RPC API Read Message - Failed to parse message - 8 bytes"), kNotJson);
    EXPECT_EQ(TheLog().Count("RPC API Provider - Invalid request received."), kNotJson + 1);  // each text's too
    EXPECT_EQ(TheLog().Count("RPC API Provider - Received response for a callback that is not on the top"), 1);
    EXPECT_EQ(TheLog().Count("closed before it authenticated"), 0);
  }
}

// Strangers' connections share the minute's few lines: once they are spent, one opening and
// closing with a close frame writes nothing. The owner's connection opened then writes its
// opening line once it authenticates.
TEST_F(RPCServer, StrangersPastTheMinutesLinesWriteNothingAndTheOwnersOpeningLineStays) {
  constexpr uint64_t kWritten = CRPCStrangerLog::kLinesPerMinute / 2;  // two lines each
  auto stranger = [] {
    WsTestClient client;
    client.SetSource("127.0.4.1");
    return client.Connect(Server::Instance()->port) && client.SendClose(1000) && client.WaitClosed();
  };
  for (uint64_t i = 0; i < kWritten; ++i) {
    ASSERT_TRUE(stranger());
    // Its closing line before the next one's opening, so that the minute's last goes to it.
    ASSERT_TRUE(
        WaitFor([i] { return TheLog().Count("127.0.4.1 closed before it authenticated") == static_cast<int>(i + 1); }));
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stranger());
  RpcClient owner;
  owner.ws.SetSource("127.0.4.2");
  ASSERT_TRUE(owner.Open());
  ASSERT_TRUE(owner.Authenticate());
  EXPECT_EQ(TheLog().Count("RPC API Provider - Connection from 127.0.4.2 opened."), 1);
  EXPECT_EQ(TheLog().Count("127.0.4.1 opened."), static_cast<int>(kWritten));
  EXPECT_EQ(TheLog().Count("127.0.4.1 closed before it authenticated"), static_cast<int>(kWritten));
}

// Ten seconds to authenticate, then a close frame with 1008, for a client that sent nothing
// and one whose first frame stopped half-way; an authenticated connection of the same age
// stays.
TEST_F(RPCServer, AConnectionThatDoesNotAuthenticateIsClosedAfterTheDeadline) {
  const std::string frame =
      WsTestClient::Frame(R"({"jsonrpc":"2.0","method":"authenticate","params":["Vtoken1"],"id":1})");
  const std::string firstBytes[] = {"", frame.substr(0, frame.size() / 2)};
  std::vector<std::unique_ptr<RpcClient>> waiting;
  for (const std::string& bytes : firstBytes) {
    waiting.push_back(std::make_unique<RpcClient>());
    ASSERT_TRUE(waiting.back()->Open());
    if (!bytes.empty()) {
      ASSERT_TRUE(waiting.back()->ws.SendRaw(bytes));
    }
  }
  RpcClient served;
  ASSERT_TRUE(served.Open());
  ASSERT_TRUE(served.Authenticate());
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE("first bytes " + std::to_string(firstBytes[i].size()));
    uint16_t code = 0;
    std::string reason;
    ASSERT_TRUE(waiting[i]->ws.ReceiveClose(code, &reason, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              CRPCAPIProvider::kAuthenticateTimeLimit - std::chrono::seconds(1));
    EXPECT_EQ(code, 1008);
    EXPECT_EQ(reason, "Not authenticated in time");
    EXPECT_TRUE(waiting[i]->ws.WaitClosed());
  }
  EXPECT_EQ(MemberOf(served.Call(R"({"jsonrpc":"2.0","method":"getRootObject","id":3})"), "id"), "3");
}

long ProcessThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

// Upgraded connections wait for their first message without threads of their own: silent
// ones, and ones whose first frame has come only in part, in any split. Each is answered
// once its frame is whole; a ping first is answered with a pong, and a client that leaves
// while it waits takes its provider with it.
TEST_F(RPCServer, ConnectionsWaitForTheirFirstMessageWithoutThreads) {
  const std::string frame =
      WsTestClient::Frame(R"({"jsonrpc":"2.0","method":"authenticate","params":["Vtoken1"],"id":1})");
  const size_t firstParts[] = {0, 1, 2, 6, 7, frame.size() - 1};
  constexpr int kPerCase = 4;
  {
    RpcClient warm;  // the room's own thread, once per process
    ASSERT_TRUE(warm.Open());
    ASSERT_TRUE(warm.Authenticate());
  }
  ASSERT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }));
  const long threadsBefore = ProcessThreads();
  std::vector<std::unique_ptr<RpcClient>> clients;
  for (size_t part : firstParts) {
    for (int i = 0; i < kPerCase; ++i) {
      clients.push_back(std::make_unique<RpcClient>());
      clients.back()->ws.SetSource("127.0.6." + std::to_string(1 + clients.size() % 8));
      ASSERT_TRUE(clients.back()->Open());
      if (part > 0) {
        ASSERT_TRUE(clients.back()->ws.SendRaw(frame.substr(0, part)));
      }
    }
  }
  const size_t count = clients.size();
  ASSERT_TRUE(WaitFor([count] { return CRPCAPIProvider::GetLiveCount() == count; }));
  // Two threads per connection, as each had before it authenticated, would be 48 here.
  EXPECT_LT(ProcessThreads() - threadsBefore, static_cast<long>(count) / 2);
  size_t at = 0;
  for (size_t part : firstParts) {
    for (int i = 0; i < kPerCase; ++i, ++at) {
      SCOPED_TRACE("first part " + std::to_string(part));
      ASSERT_TRUE(clients[at]->ws.SendRaw(frame.substr(part)));
      EXPECT_EQ(clients[at]->Next(), R"({"result":true,"jsonrpc":"2.0","id":1})");
    }
  }
  clients.clear();
  ASSERT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }));

  RpcClient pinging, leaving;
  ASSERT_TRUE(pinging.Open());
  ASSERT_TRUE(leaving.Open());
  ASSERT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 2; }));
  ASSERT_TRUE(pinging.ws.SendPing("first"));
  uint8_t first = 0;
  std::string payload;
  ASSERT_TRUE(pinging.ws.ReceiveFrame(first, payload));
  EXPECT_EQ(first, 0x8A);
  EXPECT_EQ(payload, "first");
  EXPECT_TRUE(pinging.Authenticate());
  leaving.ws.Close();
  EXPECT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 1; }));
}

TEST_F(RPCServer, TwoConnectionsAuthenticateApartAndShareObjectIds) {
  RpcClient first, second;
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(second.Open());
  ASSERT_TRUE(first.Authenticate());
  const std::string root = first.RootId();
  const std::string get = R"({"jsonrpc":"2.0","id":3,"method":"get","params":[{"type":"scriptObject","scriptObject":)" +
                          root + R"(},"count"]})";
  EXPECT_EQ(second.Call(get), R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":3})");
  ASSERT_TRUE(second.Authenticate());
  EXPECT_EQ(second.Call(get), R"({"result":3,"jsonrpc":"2.0","id":3})");  // an id the other connection received
  first.ws.Close();
  EXPECT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 1; }));
  EXPECT_EQ(second.Call(get), R"({"result":3,"jsonrpc":"2.0","id":3})");
  RpcClient third;  // a new connection starts unauthenticated
  ASSERT_TRUE(third.Open());
  EXPECT_EQ(third.Call(get), R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":3})");
}

// What the program does before its end: every connection ends and its provider is removed,
// while the objects its requests reach are still there.
TEST_F(RPCServer, EndingTheConnectionsRemovesEveryProvider) {
  RpcClient first, second;
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(second.Open());
  ASSERT_TRUE(first.Authenticate());
  ASSERT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 2; }));
  EXPECT_TRUE(OnAppThread([] { return EndRPCAPIConnections(std::chrono::seconds(10)); }));
  EXPECT_EQ(CRPCAPIProvider::GetLiveCount(), 0u);
  EXPECT_TRUE(first.ws.WaitClosed());
  EXPECT_TRUE(second.ws.WaitClosed());
}

// A client with a callback registered under "phone" (its own value 77).
struct CallbackClient : RpcClient {
  void Prepare() {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Authenticate());
    root = RootId();
    Register("phone", 77);
  }
  void Register(const char* name, int value) {
    ASSERT_EQ(Call(Execute("registerCallback", std::string("\"") + name + "\",{\"type\":\"scriptObject\",\"scriptObject\":" +
                                                   std::to_string(value) + "}", 20)),
              R"({"result":0,"jsonrpc":"2.0","id":20})");
  }
  std::string Execute(const std::string& method, const std::string& arguments, int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"execute","params":[{"type":"scriptObject","scriptObject":)" + root + R"(},")" + method + "\"" +
           (arguments.empty() ? "" : "," + arguments) + "]}";
  }
  std::string root;
};

TEST_F(RPCServer, CallbackAnsweredWithARequestMeanwhile) {
  CallbackClient client;
  client.Prepare();
  ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0,\"hello\",2.5,true", 30)));
  const std::string callback = client.Next();
  EXPECT_EQ(MemberOf(callback, "method"), "\"callback\"");
  // The real came empty, and an empty argument is not written.
  EXPECT_EQ(MemberOf(callback, "params"), R"([{"type":"scriptObject","scriptObject":77},"hello",true])");
  const std::string id = MemberOf(callback, "id");
  ASSERT_GE(id.size(), 4u);
  EXPECT_EQ(id.substr(0, 2), "\"V");
  // While the application thread waits for the answer, this connection's requests still run.
  EXPECT_EQ(client.Call(client.Execute("argTypes", "1", 31)), R"({"result":"1","jsonrpc":"2.0","id":31})");
  EXPECT_EQ(client.Call(R"({"jsonrpc":"2.0","result":null,"id":)" + id + "}"), R"({"result":true,"jsonrpc":"2.0","id":30})");
  EXPECT_EQ(Server::Instance()->root->lastFire.load(), 1);

  // A request and the answer in one burst: the answer may reach the server before its
  // application thread has begun to wait, and the request must still be answered.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0", 32)));
    const std::string next = client.Next();
    ASSERT_EQ(MemberOf(next, "method"), "\"callback\"");
    ASSERT_TRUE(client.ws.SendRaw(WsTestClient::Frame(client.Execute("argTypes", "", 33)) +
                                  WsTestClient::Frame(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(next, "id") + "}")));
    EXPECT_EQ(client.Next(), R"({"result":"","jsonrpc":"2.0","id":33})");
    EXPECT_EQ(client.Next(), R"({"result":true,"jsonrpc":"2.0","id":32})");
  }
}

// A request sent while a callback is outstanding runs inside that callback's wait and may
// fire a callback of its own; a client that answers in the order the callbacks came (the
// outer one first) breaks no rule, so both answers are taken and both requests answered,
// whichever order the answers come in, and the connection stays up.
TEST_F(RPCServer, NestedCallbacksAnsweredInEitherOrder) {
  struct Row {
    const char* name;
    bool outerFirst;
  };
  const Row rows[] = {{"outer answered first", true}, {"inner answered first", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CallbackClient client;
    client.Prepare();
    ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0,\"outer\"", 60)));
    const std::string outer = client.Next();
    ASSERT_EQ(MemberOf(outer, "method"), "\"callback\"");
    ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0,\"inner\"", 61)));
    const std::string inner = client.Next();
    ASSERT_EQ(MemberOf(inner, "method"), "\"callback\"");
    EXPECT_EQ(MemberOf(inner, "params"), R"([{"type":"scriptObject","scriptObject":77},"inner"])");
    const std::string answerOuter = R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(outer, "id") + "}";
    const std::string answerInner = R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(inner, "id") + "}";
    ASSERT_TRUE(client.ws.SendText(row.outerFirst ? answerOuter : answerInner));
    ASSERT_TRUE(client.ws.SendText(row.outerFirst ? answerInner : answerOuter));
    // The inner request ends first: the outer one waits beneath it.
    EXPECT_EQ(client.Next(), R"({"result":true,"jsonrpc":"2.0","id":61})");
    EXPECT_EQ(client.Next(), R"({"result":true,"jsonrpc":"2.0","id":60})");
    EXPECT_EQ(client.Call(client.Execute("argTypes", "1", 62)), R"({"result":"1","jsonrpc":"2.0","id":62})");
  }
  EXPECT_EQ(TheLog().Count("Received response for a callback that is not on the top of the stack"), 0);
}

// A callback fired inside the wait of another ends by that one's deadline only while it is
// unanswered: the outer one answered as the inner one comes, 2 s into a 4 s time-out, the
// inner one answered 3 s after it came (past the outer deadline, within its own) is taken,
// both requests are answered and the connection stays up.
TEST_F(RPCServer, ANestedCallbackAnsweredInTimeOutlivesTheDeadlineOfTheAnsweredOneItNestsIn) {
  CallbackTimeoutMs().store(4000);
  const int timedOut = TheLog().Count("Stopping the provider because callback timeout is hit");
  CallbackClient client;
  client.Prepare();
  ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0,\"outer\"", 60)));
  const std::string outer = client.Next();
  ASSERT_EQ(MemberOf(outer, "method"), "\"callback\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0,\"inner\"", 61)));
  const std::string inner = client.Next();
  ASSERT_EQ(MemberOf(inner, "method"), "\"callback\"");
  ASSERT_TRUE(client.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(outer, "id") + "}"));
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_TRUE(client.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(inner, "id") + "}"));
  EXPECT_EQ(client.Next(), R"({"result":true,"jsonrpc":"2.0","id":61})");
  EXPECT_EQ(client.Next(), R"({"result":true,"jsonrpc":"2.0","id":60})");
  EXPECT_EQ(client.Call(client.Execute("argTypes", "1", 62)), R"({"result":"1","jsonrpc":"2.0","id":62})");
  EXPECT_EQ(TheLog().Count("Stopping the provider because callback timeout is hit"), timedOut);
  CallbackTimeoutMs().store(1000);
}

// Thousands of requests in one write that each fire a callback, every callback answered as
// it comes: each request runs inside the wait of the callback before it, so the waits would
// nest as deep as the requests go, each holding the application thread's stack. Past the
// bound a wait runs no request until it ends; all are answered and the connection stays up.
TEST_F(RPCServer, RequestsThatEachFireACallbackNestNoDeeperThanTheBound) {
  constexpr int kRequests = 20000;
  CallbackClient client;
  client.Prepare();
  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += WsTestClient::Frame(client.Execute("fire", "0", 1000 + i));
  ASSERT_TRUE(client.ws.SendRaw(burst));
  std::set<std::string> answered;
  while (answered.size() < static_cast<size_t>(kRequests)) {
    const std::string message = client.Next();
    ASSERT_NE(message, "no reply");
    if (MemberOf(message, "method") == "\"callback\"") {
      ASSERT_TRUE(client.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(message, "id") + "}"));
      continue;
    }
    ASSERT_EQ(MemberOf(message, "result"), "true") << message;
    answered.insert(MemberOf(message, "id"));
  }
  EXPECT_EQ(client.Call(client.Execute("argTypes", "1", 62)), R"({"result":"1","jsonrpc":"2.0","id":62})");
}

// Requests reach the application thread many at a time and their answers go out in one
// hand-over: on every connection they still come in the order asked, none lost, whether a
// run holds them all (the application thread was busy) or they come as they are answered.
TEST_F(RPCServer, PipelinedAnswersKeepTheirOrderOnEveryConnection) {
  constexpr int kClients = 8;
  constexpr int kDepth = static_cast<int>(CRPCAPIProvider::kMaxOutstandingRequests);
  std::vector<std::unique_ptr<RpcClient>> clients;
  std::string root;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<RpcClient>());
    clients.back()->ws.SetSource("127.0.6." + std::to_string(1 + c));
    ASSERT_TRUE(clients.back()->Open());
    ASSERT_TRUE(clients.back()->Authenticate());
    root = clients.back()->RootId();
  }
  // A burst of the outstanding bound per client: reads, a root-object id, a call.
  auto burst = [&](int round) {
    std::string frames;
    for (int i = 0; i < kDepth; ++i) {
      const int id = round * 100 + i;
      const std::string object = R"({"type":"scriptObject","scriptObject":)" + root + "}";
      std::string request;
      switch (i % 3) {
        case 0: request = R"({"jsonrpc":"2.0","method":"get","params":[)" + object + R"(,"count"],"id":)"; break;
        case 1: request = R"({"jsonrpc":"2.0","method":"getRootObject","id":)"; break;
        default: request = R"({"jsonrpc":"2.0","method":"execute","params":[)" + object + R"(,"argTypes",1],"id":)";
      }
      frames += WsTestClient::Frame(request + std::to_string(id) + "}");
    }
    return frames;
  };
  auto expected = [&](int id) {
    switch (id % 100 % 3) {
      case 0: return R"({"result":3,"jsonrpc":"2.0","id":)" + std::to_string(id) + "}";
      case 1:
        return R"({"result":{"type":"scriptObject","scriptObject":)" + root + R"(},"jsonrpc":"2.0","id":)" +
               std::to_string(id) + "}";
      default: return R"({"result":"1","jsonrpc":"2.0","id":)" + std::to_string(id) + "}";
    }
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      // Every other round, one run takes them all.
      std::optional<HeldApplicationThread> held;
      if (round % 2 == 0) held.emplace();
      for (auto& client : clients) ASSERT_TRUE(client->ws.SendRaw(burst(round)));
      if (held) {
        ASSERT_TRUE(WaitFor([] { return CRPCRequestDispatch::Get().WaitingCount() == kClients * kDepth; },
                            std::chrono::seconds(30)));
      }
    }
    for (auto& client : clients)
      for (int i = 0; i < kDepth; ++i) ASSERT_EQ(client->Next(), Canonical(expected(round * 100 + i)));
  }
}

// A client with one request outstanding has its answer sent by the connection's reader when
// the reader is still waiting for it, and the usual way when the reader has given up: handlers
// that take about as long as that wait (either side of it) lose no answer and send none twice,
// also when a connection has several requests outstanding now and then.
TEST_F(RPCServer, EveryAnswerComesOnceWhetherTheReaderWaitsForItOrNot) {
  constexpr int kClients = 6;
  constexpr int kRounds = 400;
  // Most near the end of the reader's wait, where the two sides meet.
  const int kWaitUs = static_cast<int>(CRPCAPIProvider::kAnswerWait.count());
  const std::vector<int> busyUs = {0,           kWaitUs - 5, kWaitUs - 4, kWaitUs - 3,
                                   kWaitUs - 2, kWaitUs - 1, kWaitUs,     3 * kWaitUs};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      CallbackClient client;
      client.ws.SetSource("127.0.7." + std::to_string(1 + c));
      if (!client.Open() || !client.Authenticate()) {
        wrong.fetch_add(1);
        return;
      }
      client.root = client.RootId();
      auto expected = [](int us, int id) {
        return R"({"result":)" + std::to_string(us) + R"(,"jsonrpc":"2.0","id":)" + std::to_string(id) + "}";
      };
      for (int round = 0; round < kRounds; ++round) {
        const int us = busyUs[(round + c) % busyUs.size()];
        const int id = 1000 + round;
        if (round % 10 == 9) {
          // Two at once: the second is read while the first is outstanding.
          const std::string both = WsTestClient::Frame(client.Execute("busy", std::to_string(us), id)) +
                                   WsTestClient::Frame(client.Execute("busy", "0", id + 5000));
          if (!client.ws.SendRaw(both) || client.Next() != expected(us, id) || client.Next() != expected(0, id + 5000))
            wrong.fetch_add(1);
          continue;
        }
        if (client.Call(client.Execute("busy", std::to_string(us), id)) != expected(us, id)) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A run keeps its answers until it ends; when a request of the run waits for a client's
// answer to a callback, what the run answered before goes out first. A client that answers
// the callback only once it has its earlier answer is not held up to the callback timeout.
TEST_F(RPCServer, AnswersOfARunGoOutBeforeACallbackWaits) {
  CallbackClient client;
  client.Prepare();
  {
    HeldApplicationThread held;
    ASSERT_TRUE(client.ws.SendRaw(WsTestClient::Frame(client.Execute("argTypes", "1", 40)) +
                                  WsTestClient::Frame(client.Execute("fire", "0", 41))));
    ASSERT_TRUE(WaitFor([] { return CRPCRequestDispatch::Get().WaitingCount() == 2; }));
  }
  EXPECT_EQ(client.Next(), R"({"result":"1","jsonrpc":"2.0","id":40})");
  const std::string callback = client.Next();
  ASSERT_EQ(MemberOf(callback, "method"), "\"callback\"");
  ASSERT_TRUE(client.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(callback, "id") + "}"));
  EXPECT_EQ(client.Next(), R"({"result":true,"jsonrpc":"2.0","id":41})");
  EXPECT_EQ(Server::Instance()->root->lastFire.load(), 1);
}

TEST_F(RPCServer, AChangeCallbackReachesOnlyTheConnectionThatSetIt) {
  CallbackClient watching, changing;
  watching.Prepare();
  changing.Prepare();
  EXPECT_EQ(watching.Call(watching.Execute("setChangeCallback", R"({"type":"scriptObject","scriptObject":88})", 80)),
            R"({"result":{"type":"empty"},"jsonrpc":"2.0","id":80})");
  const std::string set = R"({"jsonrpc":"2.0","id":81,"method":"set","params":[{"type":"scriptObject","scriptObject":)" +
                          changing.root + R"(},"label","changed"]})";
  ASSERT_TRUE(changing.ws.SendText(set));
  const std::string callback = watching.Next();
  EXPECT_EQ(MemberOf(callback, "method"), "\"callback\"");
  EXPECT_EQ(MemberOf(callback, "params"),
            R"([{"type":"scriptObject","scriptObject":88},{"type":"scriptObject","scriptObject":)" + watching.root + "}]");
  ASSERT_TRUE(watching.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(callback, "id") + "}"));
  EXPECT_EQ(changing.Next(), R"({"result":"changed","jsonrpc":"2.0","id":81})");  // and no callback before it
}

TEST_F(RPCServer, CallbacksNeverSent) {
  CallbackClient client;
  client.Prepare();
  client.Register("audio-level", 78);
  client.Register("call", 79);
  // Audio levels, a call's network statistics, a name nobody registered: false, nothing sent.
  EXPECT_EQ(client.Call(client.Execute("fire", "7,1", 40)), R"({"result":false,"jsonrpc":"2.0","id":40})");
  EXPECT_EQ(client.Call(client.Execute("fire", "1,1,\"netAudioStat\"", 41)), R"({"result":false,"jsonrpc":"2.0","id":41})");
  EXPECT_EQ(client.Call(client.Execute("fire", "2", 42)), R"({"result":false,"jsonrpc":"2.0","id":42})");
  ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "1,1,\"other\"", 43)));
  EXPECT_EQ(MemberOf(client.Next(), "params"), R"([{"type":"scriptObject","scriptObject":79},1,"other"])");
}

TEST_F(RPCServer, CallbackAnswersOutOfOrderCloseTheConnection) {
  {  // a response while no callback is outstanding
    CallbackClient client;
    client.Prepare();
    ASSERT_TRUE(client.ws.SendText(R"({"jsonrpc":"2.0","result":1,"id":"V1"})"));
    EXPECT_TRUE(client.ws.WaitClosed());
  }
  {  // a response with an unknown id
    CallbackClient client;
    client.Prepare();
    ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0", 50)));
    EXPECT_EQ(MemberOf(client.Next(), "method"), "\"callback\"");
    ASSERT_TRUE(client.ws.SendText(R"({"jsonrpc":"2.0","result":1,"id":"Vnot-it"})"));
    EXPECT_TRUE(client.ws.WaitClosed());
  }
  EXPECT_EQ(TheLog().Count("Received response for a callback that is not on the top of the stack"), 2);
}

TEST_F(RPCServer, UnansweredCallbackTimesOutAndEndsTheConnection) {
  CallbackClient client;
  client.Prepare();
  Server::Instance()->root->lastFire.store(-1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0", 60)));
  EXPECT_EQ(MemberOf(client.Next(), "method"), "\"callback\"");
  // The request in flight gets its error, then the close frame (RFC 6455 section 7.4.1: 1008).
  EXPECT_EQ(client.Next(),
            R"({"error":{"code":2,"message":"Error executing method : A callback was not answered in time."},)"
            R"("jsonrpc":"2.0","id":60})");
  uint16_t code = 0;
  std::string reason;
  ASSERT_TRUE(client.ws.ReceiveClose(code, &reason));
  EXPECT_EQ(code, 1008);
  EXPECT_EQ(reason, "Callback not answered in time");
  EXPECT_TRUE(client.ws.WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CallbackTimeoutMs().load() - 100));
  EXPECT_TRUE(WaitFor([] { return Server::Instance()->root->lastFire.load() == 0; }));  // the API call saw false
  EXPECT_EQ(TheLog().Count("RPC API Provider - Stopping the provider because callback timeout is hit - 77"), 1);
  // Named with the bound it hit.
  EXPECT_EQ(TheLog().Count("hit - 77: not answered within \"callback_timeout\" (" +
                           std::to_string(CallbackTimeoutMs().load()) + " ms)"),
            1);

  // Fired by a job of the application thread, with no request of the client in flight: the
  // close frame alone.
  CallbackClient idle;
  idle.Prepare();
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [] { CAPIProviderManager::GetInstance().FireCallback(eAPICallbackPhone, {CVariant(u"tick")}); },
      std::chrono::milliseconds(0), 0, u"test fire");
  EXPECT_EQ(MemberOf(idle.Next(), "method"), "\"callback\"");
  ASSERT_TRUE(idle.ws.ReceiveClose(code, &reason));
  EXPECT_EQ(code, 1008);
  EXPECT_TRUE(idle.ws.WaitClosed());
}

TEST_F(RPCServer, DisconnectWhileACallbackWaits) {
  CallbackClient client;
  client.Prepare();
  Server::Instance()->root->lastFire.store(-1);
  ASSERT_TRUE(client.ws.SendText(client.Execute("fire", "0", 70)));
  EXPECT_EQ(MemberOf(client.Next(), "method"), "\"callback\"");
  client.ws.Close();
  // The wait ends as soon as the channel has stopped (well before the timeout, which a
  // wait that did not end would have to reach first).
  CallbackTimeoutMs().store(20000);
  EXPECT_TRUE(WaitFor([] { return Server::Instance()->root->lastFire.load() == 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }));
  CallbackTimeoutMs().store(1000);
}

// The owner's connection says why in the channel's own line; a stranger's writes only its
// closing line then.
TEST_F(RPCServer, OversizedFrameClosesTheConnection) {
  for (const bool owner : {true, false}) {
    SCOPED_TRACE(owner ? "owner" : "stranger");
    TheLog().Clear();
    RpcClient client;
    ASSERT_TRUE(client.Open());
    if (owner) {
      ASSERT_TRUE(client.Authenticate());
    }
    // A header that claims 2 MiB, and no payload: refused at once, before anything is read.
    ASSERT_TRUE(client.ws.SendRaw(std::string("\x81\xff\x00\x00\x00\x00\x00\x20\x00\x00\x01\x02\x03\x04", 14)));
    EXPECT_TRUE(client.ws.WaitClosed());
    ASSERT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }));
    if (owner) {
      EXPECT_GE(TheLog().Count("Stopping message channel due to protocol or transport error!"), 1);
      EXPECT_EQ(TheLog().Count("closed before it authenticated"), 0);
    } else {
      EXPECT_TRUE(WaitFor([] {
        return TheLog().Count("closed before it authenticated; refused: 0 requests, 0 tokens, 0 malformed texts.") == 1;
      }));
      EXPECT_EQ(TheLog().Count("Stopping message channel"), 0);
    }
  }
}

TEST_F(RPCServer, ASilentClientHoldsUpNoOtherConnection) {
  WsTestClient silent;
  ASSERT_TRUE(silent.ConnectTcp(Server::Instance()->port));
  ASSERT_TRUE(silent.SendRaw("GET / HTTP/1.1\r\n"));  // and nothing more
  const auto start = std::chrono::steady_clock::now();
  RpcClient client;
  ASSERT_TRUE(client.Open());
  EXPECT_TRUE(client.Authenticate());
  EXPECT_LT(std::chrono::steady_clock::now() - start, webSocketTools::kHandshakeTimeLimit);
  EXPECT_TRUE(silent.WaitClosed(15000));  // given up after the handshake's time limit
}

// Handshakes take no slots: forty silent connections from the client's own address hold
// up neither its upgrade nor its authentication, and each is given up after the first-byte
// deadline.
TEST_F(RPCServer, SilentHandshakesHoldUpNoOneOfTheSameAddress) {
  std::vector<std::unique_ptr<WsTestClient>> silent;
  for (int i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<WsTestClient>());
    silent.back()->SetSource("127.0.1.1");
    ASSERT_TRUE(silent.back()->ConnectTcp(Server::Instance()->port));
  }
  ASSERT_TRUE(WaitFor([] { return CRPCConnectionLimits::Get().GetCounts().handshakes == 40; }));
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    RpcClient client;
    client.ws.SetSource("127.0.1.1");
    ASSERT_TRUE(client.Open());
    EXPECT_TRUE(client.Authenticate());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : silent) EXPECT_TRUE(c->WaitClosed(15000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, webSocketTools::kHandshakeTimeLimit);
}

// At the cap of unauthenticated connections the oldest is closed for the newcomer, not the
// newcomer; a connection that authenticates leaves the cap and is never closed for one.
TEST_F(RPCServer, AtTheCapTheOldestUnauthenticatedConnectionMakesRoom) {
  constexpr size_t kCap = CRPCConnectionLimits::kMaxUnauthenticated;
  const size_t shutBefore = CRPCConnectionLimits::Get().GetCounts().shut;
  RpcClient owner;
  owner.ws.SetSource("127.0.3.1");
  ASSERT_TRUE(owner.Open());
  ASSERT_TRUE(owner.Authenticate());
  std::vector<std::unique_ptr<WsTestClient>> idle;
  auto openIdle = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      idle.push_back(std::make_unique<WsTestClient>());
      idle.back()->SetSource("127.0.3.1");
      ASSERT_TRUE(idle.back()->Connect(Server::Instance()->port)) << i;
    }
  };
  openIdle(kCap);
  ASSERT_TRUE(WaitFor([] { return CRPCConnectionLimits::Get().GetCounts().handshakes == 0; }));
  EXPECT_EQ(CRPCConnectionLimits::Get().GetCounts().unauthenticated, kCap);
  EXPECT_EQ(CRPCConnectionLimits::Get().GetCounts().shut, shutBefore);
  // One more: it gets in and authenticates, and the oldest is closed for it. Once it has
  // authenticated it no longer counts: the next idle one closes none.
  RpcClient newcomer;
  newcomer.ws.SetSource("127.0.3.1");
  ASSERT_TRUE(newcomer.Open());
  EXPECT_TRUE(newcomer.Authenticate());
  openIdle(1);
  EXPECT_TRUE(idle[0]->WaitClosed(10000));
  EXPECT_FALSE(idle[1]->WaitClosed(100));
  EXPECT_FALSE(idle.back()->WaitClosed(100));
  EXPECT_EQ(CRPCConnectionLimits::Get().GetCounts().shut, shutBefore + 1);
  // A whole cap more closes as many of the oldest; the authenticated ones are not among them.
  openIdle(kCap);
  EXPECT_EQ(CRPCConnectionLimits::Get().GetCounts().shut, shutBefore + 1 + kCap);
  // Each closed for room has its warning only within the minute's lines of strangers.
  EXPECT_LE(TheLog().Count("Too many unauthenticated connections"), static_cast<int>(CRPCStrangerLog::kLinesPerMinute));
  for (size_t i = 0; i <= kCap; ++i) EXPECT_TRUE(idle[i]->WaitClosed(10000)) << i;
  EXPECT_EQ(MemberOf(owner.Call(R"({"jsonrpc":"2.0","method":"getRootObject","id":3})"), "id"), "3");
  EXPECT_EQ(MemberOf(newcomer.Call(R"({"jsonrpc":"2.0","method":"getRootObject","id":4})"), "id"), "4");
  idle.clear();
}

TEST_F(RPCServer, ATakenPortIsReportedOnceWithoutSpinning) {
  int port = 0;
  const int holder = ListenOnLoopback(&port);
  ASSERT_GE(holder, 0);

  ProviderSink sink;
  auto thread = std::make_unique<CRPCListenConnectionThread>("127.0.0.1", static_cast<uint16_t>(port), &sink);
  EXPECT_FALSE(thread->Start());
  const std::string line = "RPC API server - Failed to listen on port " + std::to_string(port) + ": ";
  EXPECT_EQ(TheLog().Count(line), 1);
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the interval measured, not a synchronisation
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double cpu = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.2);
  EXPECT_EQ(TheLog().Count(line), 1);  // retries are quiet

  ::close(holder);  // once the port is free the thread binds it on its next attempt
  EXPECT_TRUE(WaitFor([&] { return thread->IsListening(); }, std::chrono::seconds(15)));
  WsTestClient client;
  EXPECT_TRUE(client.Connect(port));
  client.Close();
  thread->Stop();
  thread.reset();
}

// Two clients send requests while the application thread also runs jobs of its own that
// fire callbacks, which the first client answers as they come.
TEST_F(RPCServer, TwoClientsWhileTheApplicationThreadFiresCallbacks) {
  CallbackTimeoutMs().store(20000);  // a slow (sanitised) run must not end the connection
  CallbackClient answering;
  answering.Prepare();
  RpcClient other;
  ASSERT_TRUE(other.Open());
  ASSERT_TRUE(other.Authenticate());
  const std::string root = other.RootId();
  constexpr int kRequests = 40;
  constexpr int kFires = 20;
  std::atomic<int> firesDone{0};
  for (int i = 0; i < kFires; ++i) {
    CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
        [&firesDone] {
          CAPIProviderManager::GetInstance().FireCallback(eAPICallbackPhone, {CVariant(u"tick")});
          firesDone.fetch_add(1);
        },
        std::chrono::milliseconds(2 * i), 0, u"test fire");
  }
  int answered = 0, callbacks = 0;
  std::thread first([&] {
    for (int i = 0; i < kRequests; ++i) {
      answering.ws.SendText(answering.Execute("argTypes", "1", 100 + i));
      for (;;) {  // callbacks may come before the response
        const std::string message = answering.Next();
        if (MemberOf(message, "method") == "\"callback\"") {
          ++callbacks;
          answering.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(message, "id") + "}");
          continue;
        }
        if (MemberOf(message, "id") == std::to_string(100 + i)) ++answered;
        break;
      }
    }
    // Each fire sends this client exactly one callback; answer those still to come.
    while (callbacks < kFires) {
      const std::string message = answering.Next();
      if (MemberOf(message, "method") != "\"callback\"") break;
      ++callbacks;
      answering.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(message, "id") + "}");
    }
  });
  int otherAnswered = 0;
  const std::string get = R"({"jsonrpc":"2.0","id":5,"method":"get","params":[{"type":"scriptObject","scriptObject":)" +
                          root + R"(},"count"]})";
  for (int i = 0; i < kRequests; ++i)
    if (other.Call(get) == R"({"result":3,"jsonrpc":"2.0","id":5})") ++otherAnswered;
  first.join();
  EXPECT_EQ(answered, kRequests);
  EXPECT_EQ(otherAnswered, kRequests);
  EXPECT_TRUE(WaitFor([&] { return firesDone.load() == kFires; }));
  EXPECT_EQ(callbacks, kFires);
  CallbackTimeoutMs().store(1000);
}

}  // namespace
