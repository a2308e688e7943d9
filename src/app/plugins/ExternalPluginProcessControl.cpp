// One plug-in process: its port, its start, its connection and its end.
#include "app/plugins/ExternalPluginProcessControl.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <sstream>
#include <system_error>

#include "app/base/CommonPaths.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/TextConvert.h"
#include "app/rpc/JSONRPCMessages.h"

extern char** environ;

namespace {

constexpr const char* kSource = "ExternalPluginProcessControl";
constexpr auto kReaperPause = std::chrono::milliseconds(50);
constexpr auto kStopGrace = std::chrono::seconds(5);
// Error responses never clear their entry; without an age limit the list only grows.
constexpr auto kOutstandingLimit = std::chrono::seconds(60);

// Waits for the plug-in process to end after "stop": SIGTERM after 5 s, and SIGKILL 5 s
// after that, so that a process that ignores SIGTERM cannot hold the host's shutdown forever.
void Reap(pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  bool terminated = false;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!terminated && waited > kStopGrace) {
      ::kill(pid, SIGTERM);
      terminated = true;
    } else if (waited > 2 * kStopGrace) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(kReaperPause);
  }
}

}  // namespace

CExternalPluginProcessControl::CExternalPluginProcessControl(IExternalPluginEventHandler* handler,
                                                             const std::u16string& libraryPath,
                                                             const std::string& pluginId,
                                                             std::vector<std::thread>* reapers, FailureHandler failure,
                                                             int startPort)
    : CWorkerThread(u"External plugin process control thread"), group_(NewTimerGroupKey()), endpoint_(nullptr),
      libraryPath_(libraryPath), pluginId_(pluginId), handler_(handler), reapers_(reapers),
      failure_(std::move(failure)), expectedUid_(::geteuid()) {
  endpoint_.GetImpl()->callback = [this](CInterProcessConnection::Pointer c, int error, const std::u16string& text) {
    OnAccept(std::move(c), error, text);
  };
  ChoosePort(startPort);
  StartProcess();
  if (!Start()) {
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    throw std::system_error(0, std::generic_category(), "Could not start the plugin process control thread");
  }
}

CExternalPluginProcessControl::~CExternalPluginProcessControl() {
  StopPlugin();
  Stop();
  Join();
  // The worker is gone: this thread may run the endpoint now and write the "stop" it posted.
  endpoint_.Poll();
  if (child_ > 0 && reapers_ != nullptr) {
    reapers_->emplace_back(Reap, child_);
  } else if (child_ > 0) {
    Reap(child_);
  }
  child_ = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_) connection_->Close();
    connection_.reset();
    outstanding_.clear();
  }
  // A notification or failure job still due would reach a destroyed object.
  RemoveTimerEventsByGroup(group_);
}

void CExternalPluginProcessControl::ChoosePort(int startPort) {
  if (startPort < 0) {
    std::random_device device;
    startPort = std::uniform_int_distribution<int>(kFirstPortLow, kFirstPortHigh)(device);
  }
  for (int port = startPort; port < startPort + kPortCount; ++port) {
    if (endpoint_.Listen(port)) {
      port_ = port;
      return;
    }
  }
  throw std::system_error(0, std::generic_category(), "Could not find open port");
}

void CExternalPluginProcessControl::StartProcess() {
  // Everything the child needs is built before the spawn; the child inherits standard
  // input, output and error only, never the host's sockets.
  const std::string program = U16ToUTF8(GetHelperProgramPath());
  std::vector<std::string> args = {program, "--start-plugin-process", "--plugin-id=" + pluginId_,
                                   "--plugin-port=" + std::to_string(port_)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(0, std::generic_category());
  child_ = pid;
}

bool CExternalPluginProcessControl::ProcessEnded() const {
  // kill(pid, 0) succeeds on a zombie, so a crashed child would go unnoticed; WNOWAIT
  // leaves it for the reaper.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == child_;
}

void CExternalPluginProcessControl::Run() {
  while (running_.load()) {
    try {
      if (ProcessEnded()) ThrowLoadingException();
      endpoint_.Poll();
      if (failed_.load()) throw IExternalPluginEventHandler::CProtocolException(pluginId_);
    } catch (const IExternalPluginEventHandler::CException& e) {
      LogApp(
          kSource, __LINE__, eLogLevelError,
          Concat(u"External plugin ", UTF8ToU16(e.GetPluginId()), u" failed: ",
                 dynamic_cast<const IExternalPluginEventHandler::CLoadingException*>(&e) ? u"its process ended"
                                                                                         : u"its connection failed"));
      endpoint_.Poll();  // writes the "stop" as far as the connection still carries it
      ScheduleFailure();
      running_.store(false);
      break;
    } catch (const std::exception& e) {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"External plugin ", UTF8ToU16(pluginId_), u" control thread: ", UTF8ToU16(e.what())));
    } catch (...) {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"External plugin ", UTF8ToU16(pluginId_), u" control thread: unknown exception"));
    }
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait_for(lock, kPollPeriod, [this] { return !running_.load(); });
  }
}

void CExternalPluginProcessControl::ScheduleFailure() {
  FailureHandler failure = failure_;
  std::string id = pluginId_;
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [failure, id] {
        try {
          if (failure) failure(id);
        } catch (const std::exception& e) {
          LogApp(kSource, __LINE__, eLogLevelError,
                 Concat(u"External plugin ", UTF8ToU16(id), u" failure handling: ", UTF8ToU16(e.what())));
        }
      },
      std::chrono::milliseconds(0), group_, u"");
}

void CExternalPluginProcessControl::ThrowLoadingException() {
  SendRequest(u"stop", nullptr);
  throw IExternalPluginEventHandler::CLoadingException(pluginId_);
}

void CExternalPluginProcessControl::ThrowProtocolException() {
  // Runs inside Poll, whose completions must not throw: Run raises it after Poll returns.
  if (failed_.exchange(true)) return;
  SendRequest(u"stop", nullptr);
}

void CExternalPluginProcessControl::OnAccept(CInterProcessConnection::Pointer connection, int error,
                                             const std::u16string& /*text*/) {
  if (error != 0 || !connection) return;
  // Any local process could otherwise take the plug-in's place on this port and drive calls.
  const PeerOwner peer = connection->GetPeerOwner();
  if (!peer.Found() || peer.uid != expectedUid_.load()) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"External plugin ", UTF8ToU16(pluginId_), u": refused a connection of ",
                  peer.Found() ? Concat(u"uid ", Int64ToU16(static_cast<int64_t>(peer.uid))) : u"an unknown owner"));
    connection->Close();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_) {
      connection->Close();
      return;
    }
    connection_ = connection;
  }
  connection->ReadUntil('\0', [this](CInterProcessConnection::Pointer c, const std::u16string& message, int code,
                                     const std::u16string&) { OnReceive(std::move(c), message, code); });
  CVariant path(libraryPath_);
  SendRequest(u"start", &path);
}

void CExternalPluginProcessControl::OnReceive(CInterProcessConnection::Pointer connection,
                                              const std::u16string& message, int error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection != connection_) return;
  }
  if (error != 0) {
    ThrowProtocolException();
    return;
  }
  HandleMessage(message);
  connection->ReadUntil('\0', [this](CInterProcessConnection::Pointer c, const std::u16string& m, int code,
                                     const std::u16string&) { OnReceive(std::move(c), m, code); });
}

void CExternalPluginProcessControl::HandleMessage(const std::u16string& message) {
  CJSONParser document;
  std::istringstream in(U16ToUTF8(message));
  if (!document.Load(in)) return;
  CPropertyBag root(document, false);
  if (IsJSONRPCResponse(root)) {
    CJSONRPCResponseScalar response;
    response.Persist(root, false);
    HandleResponse(response.GetId(), response.IsError());
    return;
  }
  auto request = std::make_shared<CJSONRPCRequest>();
  request->Persist(root, false);
  if (HasValidId(*request)) return;  // the plug-in process asks nothing of the host
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([this, request] { HandleNotification(*request); },
                                                               std::chrono::milliseconds(0), group_, u"");
}

bool CExternalPluginProcessControl::HandleResponse(const CVariant& id, bool isError) {
  if (isError) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
    if (it->id == id) {
      outstanding_.erase(it);
      return true;
    }
  }
  return false;
}

void CExternalPluginProcessControl::HandleNotification(const CJSONRPCRequest& request) {
  const std::u16string& method = request.GetMethod();
  const size_t count = request.GetParams().GetCount();
  try {
    if (method == u"offhook" && count == 0) {
      handler_->OnOffHook();
    } else if (method == u"onhook" && count == 0) {
      handler_->OnOnHook();
    } else if (method == u"mute" && count == 1) {
      handler_->OnMute(JSONRPCTruthValue(request.GetParams().GetAt(0)->GetValue()));
    } else if (method == u"hold" && count == 1) {
      handler_->OnHold(JSONRPCTruthValue(request.GetParams().GetAt(0)->GetValue()));
    }
  } catch (const std::exception& e) {
    LogApp(
        kSource, __LINE__, eLogLevelError,
        Concat(u"External plugin ", UTF8ToU16(pluginId_), u" notification \"", method, u"\": ", UTF8ToU16(e.what())));
  } catch (...) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"External plugin ", UTF8ToU16(pluginId_), u" notification \"", method, u"\": unknown exception"));
  }
}

bool CExternalPluginProcessControl::SendRequest(const std::u16string& method, const CVariant* param) {
  CInterProcessConnection::Pointer connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = connection_;
  }
  if (!connection) return false;
  CJSONRPCRequest request;
  CPropertyIdent ident;
  ident.Generate();
  const CVariant id(ident.GetValue());
  request.SetId(id);
  request.SetMethod(method);
  if (param != nullptr) request.AddParam(*param);
  const std::string text = JSONRPCMessageText(request);
  // The worker thread polls this socket; a write from the application thread would race it,
  // so the write is the endpoint's work at its next poll.
  connection->Post([this, connection, text] {
    connection->Send(text, [this](CInterProcessConnection::Pointer, int code, const std::u16string&) {
      if (code != 0) ThrowProtocolException();
    });
  });
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = clock_();
  std::erase_if(outstanding_, [now](const Outstanding& o) { return now - o.sent > kOutstandingLimit; });
  for (const Outstanding& o : outstanding_)
    if (o.id == id) return false;
  outstanding_.push_back({id, now});
  return true;
}

void CExternalPluginProcessControl::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

std::vector<CVariant> CExternalPluginProcessControl::GetOutstandingIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CVariant> ids;
  for (const Outstanding& o : outstanding_) ids.push_back(o.id);
  return ids;
}

bool CExternalPluginProcessControl::SetHook(bool offHook) {
  CVariant value = CVariant::FromBool(!offHook);
  return SendRequest(u"hook", &value);
}

bool CExternalPluginProcessControl::SetHold(bool held) {
  CVariant value = CVariant::FromBool(held);
  return SendRequest(u"hold", &value);
}

bool CExternalPluginProcessControl::SetRing(bool ringing) {
  CVariant value = CVariant::FromBool(ringing);
  return SendRequest(u"ring", &value);
}

bool CExternalPluginProcessControl::StopPlugin() { return SendRequest(u"stop", nullptr); }

bool CExternalPluginProcessControl::Stop() {
  running_.store(false);
  { std::lock_guard<std::mutex> lock(wakeMutex_); }
  wake_.notify_all();
  return true;
}
