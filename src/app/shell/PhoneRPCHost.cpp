// The headless host: the phone's start-up and end in RPC-server mode.
#include "app/shell/PhoneRPCHost.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/phone/Phone.h"
#include "app/rpc/RPCAPIProvider.h"
#include "utils/base/test_hold.h"

namespace {
constexpr const char* kSource = "PhoneRPCHost";

void Say(const std::string& text) {
  std::fprintf(stderr, "\n%s\n", text.c_str());
  std::fflush(stderr);
}

// A start that found no access token made the token "default". Headless, no client can get in
// to save it, so this start writes it through the options' own save (the file stays the
// user's alone, 0600, and keeps what else it holds) and says where to read it. A file that
// is there but could not be read is not written over: the user's settings may be in it.
void WriteMadeToken(CPhone& phone, bool fileReadable) {
  if (!phone.GetOptions().rpcApi.accessTokens.TakeMadeDefault()) return;
  const std::string path = U16ToUTF8(phone.GetApplicationPaths().OptionsFilePath());
  if (!fileReadable) {
    Say("No access token is set and " + path +
        " could not be read: the token \"default\" this start made is not written over it; stop the program and "
        "write a token of your own into the section \"rpc_api\" of that file.");
    return;
  }
  if (phone.PersistOptions(true)) {
    Say("No access token was set: the token \"default\" was made and written to " + path +
        " (the section \"rpc_api\"); read it there.");
    return;
  }
  Say("No access token was set: the token \"default\" was made but could not be written to " + path + " (" +
      U16ToUTF8(phone.GetOptions().LastErrorText()) + ").");
}
}  // namespace

CPhoneRPCHost::CPhoneRPCHost(IContainerApplication* /*container*/, const std::vector<CVariant>& arguments,
                             std::function<void()> stop)
    : logger_(eLogLevelDebug), arguments_(arguments), stop_(std::move(stop)) {}

bool CPhoneRPCHost::OnPhoneShutdown() {
  if (stop_) stop_();
  return true;
}

CPhoneRPCHost::~CPhoneRPCHost() {
  // A connection the server accepted while nothing ran the loop (a stop during the start) is
  // still queued for its provider: made now, it ends with the others instead of leaking.
  CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
  // The connections end first, while the phone their last requests reach is still there.
  EndRPCAPIConnections(std::chrono::seconds(5));
  CAPIProviderManager::GetInstance().DestroyRootObject();
}

bool CPhoneRPCHost::Start(std::function<bool()> poke) {
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  if (!manager.Start(nullptr, this, std::move(poke))) return false;
  auto* phone = dynamic_cast<CPhone*>(manager.GetRootObject());
  if (!phone) return false;
  // The options were loaded with the phone: a file that is missing is as good as read.
  std::error_code ec;
  const bool optionsReadable = !phone->GetOptions().LastFileFailed() ||
                               !std::filesystem::exists(U16ToUTF8(phone->GetApplicationPaths().OptionsFilePath()), ec);
  // Before the start: its first apply opens the debug log when "enable_debug_log" is set.
  phone->GetOptions().diagnostics.SetLogger(&logger_);
  // Clients are answered "authenticate" as soon as the server listens, the start beside it.
  CRPCAPIProvider::SetPhoneStarting(true);
  phone->Start();
  // VORLAN_TEST_HOLD_START_MS: the start takes that much longer, for the rows of what is
  // answered while it runs.
  qtx::utils::HoldForTests("VORLAN_TEST_HOLD_START_MS");
  CRPCAPIProvider::SetPhoneStarting(false);
  // Applying the options started the server; without a bound port this mode serves nobody.
  if (!phone->GetOptions().rpcApi.IsListening()) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"The JSON-RPC server is not listening on port ", phone->GetOptions().rpcApi.port.GetValue(),
                  u" (switched off, or the port is taken)."));
    return false;
  }
  WriteMadeToken(*phone, optionsReadable);
  return true;
}
