// The OAuth loopback web server in process: a test owner, a scheduler whose wall clock the
// test moves and whose jobs run on the test thread, and raw TCP clients that send what a
// browser (or any local process) sends. Each row checks the status line, the content length
// and the page bytes, and the results the owner heard.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/AppThread.h"
#include "app/framework/HeadlessChromium.h"
#include "app/framework/LoopbackHttpServer.h"
#include "app/framework/TestSupport.h"
#include "app/framework/TextConvert.h"
#include "app/oauth/OAuthPages.h"
#include "app/oauth/OAuthWebServer.h"

namespace {

// A connection of the test's own to the server's port.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads what is there without waiting; true once the server closed.
  bool ReadSome() {
    pollfd entry{fd_, POLLIN, 0};
    while (::poll(&entry, 1, 0) == 1) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return closed_ = true;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return closed_;
  }
  const std::string& Received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

struct Result {
  int state;
  std::string code;
  bool operator==(const Result& o) const { return state == o.state && code == o.code; }
};
std::ostream& operator<<(std::ostream& out, const Result& r) { return out << "(" << r.state << ", " << r.code << ")"; }

class OAuthWebServerTest : public ::testing::Test, public IOAuthWebServerResultHandler {
 protected:
  OAuthWebServerTest() : scheduler_([this] { return now_; }) {}
  void SetUp() override {
    ASSERT_TRUE(scheduler_.Start([this] {
      poked_.store(true);
      return true;
    }));
  }
  void TearDown() override {
    server.reset();
    scheduler_.Stop();
  }

  void OnOAuthResult(int state, const std::u16string& code) override {
    results.push_back({state, U16ToUTF8(code)});
    if (destroyInCallback) server.reset();
  }
  void Make() {
    server = std::make_unique<COAuthWebServer>(this, &scheduler_, [this] { return now_; });
    ASSERT_TRUE(server->Listen());
    port = server->GetImpl()->GetPort();
    ASSERT_GT(port, 0);
  }
  // Runs the scheduler's jobs on this thread until pred holds (at most 30 s).
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return WaitFor(
        [&] {
          if (poked_.exchange(false)) scheduler_.ExecuteEvents();
          return pred();
        },
        limit);
  }
  // The answer the server gave one client for request, once it closed.
  std::string Exchange(const std::string& request) {
    RawClient client(port);
    EXPECT_TRUE(client.Connected() && client.Send(request));
    EXPECT_TRUE(PumpUntil([&] { return client.ReadSome(); })) << request;
    return client.Received();
  }
  // The response the server sends for a page: head, page and the endpoint's NUL byte.
  static std::string Response(const std::string& page) {
    return "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: " + std::to_string(page.size()) + "\r\n\r\n" +
           page + std::string(1, '\0');
  }

  ptime now_ = GetLocalTimeNow();
  CTimerScheduler scheduler_;
  std::atomic<bool> poked_{false};
  std::unique_ptr<COAuthWebServer> server;
  int port = 0;
  std::vector<Result> results;
  bool destroyInCallback = false;
};

// The request line decides the page and the result; "code" counts only as a query parameter.
TEST_F(OAuthWebServerTest, RequestLineGivesPageAndResult) {
  struct Row {
    const char* line;
    Result result;
  } rows[] = {
      {"GET /?code=4%2F0Ab&scope=contacts HTTP/1.1", {1, "4%2F0Ab"}},
      {"GET /?scope=contacts&code=abc HTTP/1.1", {1, "abc"}},
      {"GET /?code= HTTP/1.1", {1, ""}},
      {"GET /?error=access_denied HTTP/1.1", {2, ""}},
      {"GET /?error=access_denied&error_code=1 HTTP/1.1", {2, ""}},  // not a code
      {"GET /?xcode=5 HTTP/1.1", {2, ""}},
      {"GET /?code=abc", {1, "abc"}},  // no blank: the code stops before CR LF
      {"GET /favicon.ico HTTP/1.1", {2, ""}},
  };
  Make();
  for (const Row& row : rows) {
    results.clear();
    const std::string answer = Exchange(std::string(row.line) + "\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer, Response(row.result.state == 1 ? OAuthSuccessPage() : OAuthFailurePage())) << row.line;
    ASSERT_TRUE(PumpUntil([&] { return !results.empty(); })) << row.line;
    EXPECT_EQ(results, std::vector<Result>{row.result}) << row.line;
  }
  EXPECT_NE(OAuthSuccessPage().find("Success. You can leave this page now."), std::string::npos);
}

// A body announced by "content-length" is read before the answer, also in the same segment;
// "Content-Length" in capitals is no body length, so the answer follows the blank line.
TEST_F(OAuthWebServerTest, BodyLengthAndTwoConnections) {
  Make();
  EXPECT_EQ(Exchange("POST /?code=b1 HTTP/1.1\r\ncontent-length: 12\r\n\r\n0123456789ab"),
            Response(OAuthSuccessPage()));
  RawClient capital(port);
  ASSERT_TRUE(capital.Send("POST /?code=b2 HTTP/1.1\r\nContent-Length: 12\r\n\r\n"));
  EXPECT_TRUE(PumpUntil([&] { return capital.ReadSome(); }));
  EXPECT_EQ(capital.Received(), Response(OAuthSuccessPage()));

  RawClient first(port), second(port);
  ASSERT_TRUE(first.Send("GET /?code=one HTTP/1.1\r\n\r\n") && second.Send("GET /?code=two HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(PumpUntil([&] { return first.ReadSome() && second.ReadSome() && results.size() == 4; }));
  EXPECT_EQ(first.Received(), Response(OAuthSuccessPage()));
  EXPECT_EQ(second.Received(), Response(OAuthSuccessPage()));
  EXPECT_EQ(results[0], (Result{1, "b1"}));
  EXPECT_EQ(results[1], (Result{1, "b2"}));
}

// The browser's icon request served in the same poll as the redirect: the owner hears the
// code, destroys the server in its callback, and the icon's notification never runs.
TEST_F(OAuthWebServerTest, CodeThenIconRequestKeepsTheCode) {
  Make();
  destroyInCallback = true;
  RawClient redirect(port), icon(port);
  ASSERT_TRUE(redirect.Send("GET /?code=4%2F0Ab HTTP/1.1\r\n\r\n") && icon.Send("GET /favicon.ico HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<Result>{(Result{1, "4%2F0Ab"})});
  EXPECT_EQ(server, nullptr);
  now_ += boost::posix_time::seconds(700);  // no tick or time-out of the destroyed server
  PumpUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(results.size(), 1u);
}

// Local input past the bounds is dropped: no answer, no notification. At the bound of
// connections the oldest unanswered one is closed for the newcomer, which is served; one that
// sends no request in time is closed.
TEST_F(OAuthWebServerTest, BoundsOnHeaderLinesAndConnections) {
  Make();
  std::string many = "GET /?code=x HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "X-Line-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Exchange(many + "\r\n"), "");
  std::vector<std::unique_ptr<RawClient>> idle;
  for (size_t i = 0; i < COAuthWebServer::kMaxConnections; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->Send("GET /?co"));
  }
  EXPECT_EQ(Exchange("GET /?code=late HTTP/1.1\r\n\r\n"), Response(OAuthSuccessPage()));
  EXPECT_TRUE(PumpUntil([&] { return idle.front()->ReadSome(); }));  // the oldest, closed unanswered
  EXPECT_EQ(idle.front()->Received(), "");
  EXPECT_FALSE(idle.back()->ReadSome());
  // The read deadline closes the rest.
  now_ += boost::posix_time::seconds(COAuthWebServer::kReadSeconds + 1);
  EXPECT_TRUE(PumpUntil([&] { return idle.back()->ReadSome(); }));
  EXPECT_EQ(idle.back()->Received(), "");
}

// Once a state is required, the stand-in provider's redirect back to the listener (it echoes
// the state of the authorisation request, as a provider does) is taken only with the right
// state; any other request, with a code or without, gets the failure page and the owner hears
// nothing of it.
TEST_F(OAuthWebServerTest, OnlyTheRedirectWithTheRequiredStateIsTaken) {
  Make();
  const std::string state = U16ToUTF8(server->RequireState());
  ASSERT_EQ(state.size(), 32u);
  EXPECT_NE(U16ToUTF8(server->RequireState()), state);  // a fresh one each time
  const std::string required = U16ToUTF8(server->RequireState());
  const int listener = port;
  LoopbackHttpServer provider([listener](const HttpRequest& request) {
    // /authorize?state=S&code=C redirects to the listener with both.
    HttpResponse response;
    response.status = 302;
    response.headers["Location"] =
        "http://127.0.0.1:" + std::to_string(listener) + "/" + request.path.substr(request.path.find('?'));
    return response;
  });
  // What a browser does: the provider's page, then the listener's address it redirects to.
  auto signIn = [&](const std::string& query) {
    RawClient browser(provider.Port());
    EXPECT_TRUE(browser.Send("GET /authorize" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    while (!browser.ReadSome()) ::poll(nullptr, 0, 5);
    const std::string reply = browser.Received();
    const size_t at = reply.find("Location: http://127.0.0.1:");
    EXPECT_NE(at, std::string::npos) << reply;
    const size_t path = reply.find('/', at + 27);
    return Exchange("GET " + reply.substr(path, reply.find("\r\n", path) - path) + " HTTP/1.1\r\n\r\n");
  };
  struct Row {
    std::string query;
    bool taken;
  } rows[] = {
      {"?code=stolen", false},
      {"?state=0123&code=stolen", false},
      {"?state=" + required + "x&code=stolen", false},
      {"?state=" + state + "&code=stolen", false},  // an earlier state
      {"?code=stolen&state=" + required, true},
  };
  for (const Row& row : rows) {
    results.clear();
    EXPECT_EQ(signIn(row.query), Response(row.taken ? OAuthSuccessPage() : OAuthFailurePage())) << row.query;
    if (row.taken) {
      ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
      EXPECT_EQ(results, std::vector<Result>{(Result{1, "stolen"})});
    } else {
      PumpUntil([&] { return !results.empty(); }, std::chrono::seconds(1));
      EXPECT_TRUE(results.empty()) << row.query;
    }
  }
  // The provider's refusal with the right state is the redirect too: the owner hears it.
  results.clear();
  EXPECT_EQ(signIn("?error=access_denied&state=" + required), Response(OAuthFailurePage()));
  ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<Result>{(Result{2, ""})});
}

// Sixteen slow local connections, each reopened as the server closes it, never keep the
// browser's redirect out.
TEST_F(OAuthWebServerTest, SlowConnectionsDoNotKeepTheRedirectOut) {
  Make();
  const std::string state = U16ToUTF8(server->RequireState());
  std::vector<std::unique_ptr<RawClient>> slow;
  auto keepSlow = [&] {
    for (auto& c : slow)
      if (c->ReadSome()) c = std::make_unique<RawClient>(port), c->Send("GET /?co");
    while (slow.size() < COAuthWebServer::kMaxConnections) {
      slow.push_back(std::make_unique<RawClient>(port));
      slow.back()->Send("GET /?co");
    }
  };
  for (int round = 0; round < 5; ++round) {
    keepSlow();
    PumpUntil([] { return false; }, std::chrono::seconds(1));
    keepSlow();
    results.clear();
    EXPECT_EQ(Exchange("GET /?code=c" + std::to_string(round) + "&state=" + state + " HTTP/1.1\r\n\r\n"),
              Response(OAuthSuccessPage()))
        << round;
    ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<Result>{(Result{1, "c" + std::to_string(round)})});
    now_ += boost::posix_time::seconds(2);  // the read deadline passes for some on the way
  }
}

// Without a request the owner hears state 3 once, 600 s after the listen, and no tick follows.
TEST_F(OAuthWebServerTest, TimesOutOnce) {
  Make();
  now_ += boost::posix_time::seconds(599);
  PumpUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_TRUE(results.empty());
  now_ += boost::posix_time::seconds(2);
  ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<Result>{(Result{3, ""})});
  now_ += boost::posix_time::seconds(600);
  PumpUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(results.size(), 1u);
  // Not polled any more: a request gets no answer.
  RawClient late(port);
  ASSERT_TRUE(late.Send("GET /?code=x HTTP/1.1\r\n\r\n"));
  PumpUntil([] { return false; }, std::chrono::seconds(2));
  late.ReadSome();
  EXPECT_EQ(late.Received(), "");
}

// The listener cannot be made (no descriptor left for its socket): Listen says so, and the
// owner hears (4, "") once, later, from the scheduler and not inside Listen; no tick follows,
// so no time-out either, whether the owner keeps the server or destroys it in the callback.
TEST_F(OAuthWebServerTest, ListenRefusedTellsTheOwnerOnceAndStopsTicking) {
  // One listen that works first: the sanitizers check a virtual call's type once, with a
  // pipe of their own, which they could not make below.
  Make();
  server.reset();
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed in the callback" : "kept");
    results.clear();
    destroyInCallback = destroy;
    server = std::make_unique<COAuthWebServer>(this, &scheduler_, [this] { return now_; });
    // The soft limit at the lowest free descriptor: the next socket fails with EMFILE.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool listened = server->Listen();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(listened);
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<Result>{(Result{4, ""})});
    EXPECT_EQ(server == nullptr, destroy);
    now_ += boost::posix_time::seconds(700);
    PumpUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(results.size(), 1u);
    server.reset();
  }
}

// chromium, headless with a profile of its own, opens the stand-in's authorisation address,
// follows its redirect to the server and dumps the page it ends on. The owner hears one
// result and destroys the server in its callback; whatever the browser asks afterwards
// (its icon) changes nothing.
TEST_F(OAuthWebServerTest, SignInInARealBrowser) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed (scripts/packages.d/20-test-peers.txt)";
  struct Row {
    const char* query;
    const std::string* page;
    Result result;
  } rows[] = {
      {"?code=4%2F0Ab&scope=contacts", &OAuthSuccessPage(), {1, "4%2F0Ab"}},
      {"?error=access_denied&error_code=1", &OAuthFailurePage(), {2, ""}},
  };
  for (const Row& row : rows) {
    results.clear();
    destroyInCallback = true;
    Make();
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/" + row.query;
    LoopbackHttpServer provider([&](const HttpRequest&) {
      HttpResponse response;
      response.status = 302;
      response.headers["Location"] = redirect;
      return response;
    });
    TempDir dir;
    // The browser's socket, in its temporary folder and reached through a link in its profile,
    // takes a name of 107 bytes at most, which a long TMPDIR passes: both in a short folder.
    peertest::ShortTempFolder browserFolder(dir.path + "/chromium", "vorlan-chromium");
    ASSERT_FALSE(browserFolder.Path().empty());
    peertest::EnvironmentWithTempFolder environment(browserFolder.Path());
    std::vector<std::string> arguments = HeadlessChromiumArguments(browserFolder.Path() + "/profile");
    arguments.push_back("--dump-dom");
    arguments.push_back(provider.Url("/authorize?client_id=test&redirect_uri=http%3A%2F%2F127.0.0.1"));
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir.path + "/dom.html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir.path + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t browser = -1;
    ASSERT_EQ(::posix_spawn(&browser, argv[0], &actions, &attributes, argv.data(), environment.Envp()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The server answers from the scheduler's ticks on this thread while the browser runs.
    int status = 0;
    const bool ended =
        PumpUntil([&] { return ::waitpid(browser, &status, WNOHANG) == browser; }, std::chrono::seconds(90));
    if (!ended) {
      ::kill(-browser, SIGKILL);
      ::waitpid(browser, nullptr, 0);
    }
    ::kill(-browser, SIGKILL);  // helpers it may leave behind
    ASSERT_TRUE(ended) << ReadBytes(dir.path + "/log.txt");
    const std::string dom = ReadBytes(dir.path + "/dom.html");
    const std::string message = row.page == &OAuthSuccessPage() ? "Success. You can leave this page now."
                                                                : "Access denied or something went wrong.";
    EXPECT_NE(dom.find(message), std::string::npos) << dom << ReadBytes(dir.path + "/log.txt");
    EXPECT_EQ(results, std::vector<Result>{row.result}) << row.query;
    EXPECT_EQ(server, nullptr);
  }
}

}  // namespace
