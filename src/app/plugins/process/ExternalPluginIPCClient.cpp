// The plug-in process's connection to the host: requests in, answers and notifications out.
#include "app/plugins/process/ExternalPluginIPCClient.h"

#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/TextConvert.h"
#include "app/rpc/JSONRPCMessages.h"

namespace {

constexpr auto kConnectWait = std::chrono::seconds(30);
constexpr auto kRunPause = std::chrono::milliseconds(500);

bool OneParam(const CJSONRPCRequest& request, CVariant& value) {
  if (request.GetParams().GetCount() != 1) return false;
  value = request.GetParams().GetAt(0)->GetValue();
  return true;
}

}  // namespace

CExternalPluginIPCClient::CExternalPluginIPCClient(const std::string& /*pluginId*/, int port)
    : handlers_{{u"start", &CExternalPluginIPCClient::HandleStart}, {u"stop", &CExternalPluginIPCClient::HandleStop},
                {u"hook", &CExternalPluginIPCClient::HandleHook},   {u"hold", &CExternalPluginIPCClient::HandleHold},
                {u"ring", &CExternalPluginIPCClient::HandleRing},   {u"mute", &CExternalPluginIPCClient::HandleMute}},
      endpoint_(nullptr), connectedFuture_(connected_.get_future()) {
  endpoint_.GetImpl()->callback = [this](CInterProcessConnection::Pointer c, int error, const std::u16string& text) {
    OnConnect(std::move(c), error, text);
  };
  if (!endpoint_.Connect(port)) throw std::system_error(0, std::generic_category(), "Cannot connect");
}

CExternalPluginIPCClient::~CExternalPluginIPCClient() {
  // The library first: closing the device ends its events before the connection goes.
  library_.reset();
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (connection_) connection_->Close();
  connection_.reset();
}

int CExternalPluginIPCClient::Run() {
  if (connectedFuture_.wait_for(kConnectWait) != std::future_status::ready) return 7;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(connectionMutex_);
      if (!connection_) break;
    }
    endpoint_.Run();
    {
      std::lock_guard<std::mutex> lock(connectionMutex_);
      if (!connection_) break;
    }
    endpoint_.Restart();
    std::this_thread::sleep_for(kRunPause);
  }
  return 0;
}

void CExternalPluginIPCClient::OnConnect(CInterProcessConnection::Pointer connection, int error,
                                         const std::u16string& /*text*/) {
  if (error != 0 || !connection) return;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection_ = connection;
  }
  connection->ReadUntil('\0', [this](CInterProcessConnection::Pointer c, const std::u16string& message, int code,
                                     const std::u16string& text) { OnReceive(std::move(c), message, code, text); });
  if (!promiseSet_) {
    promiseSet_ = true;
    connected_.set_value();
  }
}

void CExternalPluginIPCClient::OnReceive(CInterProcessConnection::Pointer connection, const std::u16string& message,
                                         int error, const std::u16string& /*text*/) {
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    if (connection != connection_) return;
  }
  if (error != 0) {
    EndSession();
    return;
  }
  HandleMessage(message);
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (connection_ != connection) return;
  connection->ReadUntil('\0', [this](CInterProcessConnection::Pointer c, const std::u16string& m, int code,
                                     const std::u16string& text) { OnReceive(std::move(c), m, code, text); });
}

void CExternalPluginIPCClient::HandleMessage(const std::u16string& message) {
  CJSONParser document;
  std::istringstream in(U16ToUTF8(message));
  if (!document.Load(in)) return;
  CPropertyBag root(document, false);
  if (IsJSONRPCResponse(root)) return;
  CJSONRPCRequest request;
  request.Persist(root, false);
  if (!HasValidId(request)) return;  // a notification: nothing to answer

  auto handler = handlers_.find(request.GetMethod());
  const bool done = handler != handlers_.end() && (this->*(handler->second))(request);

  CJSONRPCResponseScalar response(request);
  if (done)
    response.SetResult(CVariant::FromBool(false));
  else
    response.SetError(0, u"General error.");
  Send(JSONRPCMessageText(response));
}

bool CExternalPluginIPCClient::HandleStart(const CJSONRPCRequest& request) {
  CVariant path;
  if (!OneParam(request, path) || library_) return false;
  try {
    library_ = std::make_unique<hid::CPluginDLL>(U16ToUTF8(path.GetText()), this);
  } catch (const hid::FailedToLoadDLL&) {
    return false;
  }
  return true;
}

bool CExternalPluginIPCClient::HandleStop(const CJSONRPCRequest& /*request*/) {
  if (!library_) return false;
  library_->SetOnHook(1);
  library_.reset();
  // Its answer is never written: the session ends here and the host does not wait for one.
  EndSession();
  return true;
}

bool CExternalPluginIPCClient::HandleHook(const CJSONRPCRequest& request) {
  return WithFlag(request, [this](int value) { library_->SetOnHook(value); });
}

bool CExternalPluginIPCClient::HandleHold(const CJSONRPCRequest& request) {
  return WithFlag(request, [this](int value) { library_->SetHold(value, 0); });
}

bool CExternalPluginIPCClient::HandleRing(const CJSONRPCRequest& request) {
  return WithFlag(request, [this](int value) { library_->SetRing(value); });
}

bool CExternalPluginIPCClient::HandleMute(const CJSONRPCRequest& request) {
  return WithFlag(request, [this](int value) { library_->SetMute(value); });
}

bool CExternalPluginIPCClient::WithFlag(const CJSONRPCRequest& request, const std::function<void(int)>& call) {
  CVariant value;
  if (!OneParam(request, value) || !library_) return false;
  // The library's own result is not looked at: the request was carried out.
  call(JSONRPCTruthValue(value) ? 1 : 0);
  return true;
}

void CExternalPluginIPCClient::OnOffHook() { Notify(u"offhook", nullptr); }
void CExternalPluginIPCClient::OnOnHook() { Notify(u"onhook", nullptr); }

void CExternalPluginIPCClient::OnMute(bool muted) {
  CVariant value = CVariant::FromBool(muted);
  Notify(u"mute", &value);
}

void CExternalPluginIPCClient::OnHold(bool held) {
  CVariant value = CVariant::FromBool(held);
  Notify(u"hold", &value);
}

void CExternalPluginIPCClient::Notify(const std::u16string& method, const CVariant* param) {
  CJSONRPCRequest request;
  request.SetMethod(method);
  if (param != nullptr) request.AddParam(*param);
  Send(JSONRPCMessageText(request));
}

void CExternalPluginIPCClient::Send(const std::string& text) {
  CInterProcessConnection::Pointer connection;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection = connection_;
  }
  if (!connection) return;
  // Device events come on the library's threads while the main thread runs the I/O loop:
  // writing from there would race the loop on the socket, so the write is the loop's work.
  connection->Post([this, connection, text] {
    {
      std::lock_guard<std::mutex> lock(connectionMutex_);
      if (connection != connection_) return;
    }
    connection->Send(text, [this](CInterProcessConnection::Pointer, int code, const std::u16string&) {
      if (code != 0) EndSession();
    });
  });
}

void CExternalPluginIPCClient::EndSession() {
  endpoint_.Stop();
  std::lock_guard<std::mutex> lock(connectionMutex_);
  connection_.reset();
}
