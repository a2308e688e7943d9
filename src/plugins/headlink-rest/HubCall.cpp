// The hub's call commands.
#include "plugins/headlink-rest/HubCall.h"

namespace {
// Registers the plug-in with the hub under this name and sends the call commands that carry it.
// Commands for one call are put together in CallCommand from the verb, the call id, an optional
// contact and a tail, then go through SendCommandWithPluginName, which can renew the registration
// and repeat the command once. Methods that examine a reply hold the re-entrant lock from the
// request to the last look at it.
const char kPluginName[] = "VorlanPlugin";
}

// A registration left under the same name is dropped first. Neither result is checked: a call
// command refused for want of registration registers again later.
CHubCall::CHubCall() {
  Unregister();
  Register();
}

CHubCall::~CHubCall() { Unregister(); }

bool CHubCall::Registration(const char* command, const char* alreadySo) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // This uses plain SendCommand because SendCommandWithPluginName itself calls Register; going
  // through it could recurse.
  if (SendCommand(std::string(command) + "?name=" + kPluginName))
    return Reply().Get("Result") == std::optional<std::string>("true");
  // The hub says the registration already is as wanted.
  if (!ErrorSays("Description", alreadySo)) return false;
  // The refused request set the flag, although the outcome is the wanted one. Without this
  // Failed() would report an error after a successful Register.
  ClearFailed();
  return true;
}

bool CHubCall::Register() { return Registration("SessionManager/Register", "\"Plugin exists\""); }

bool CHubCall::Unregister() { return Registration("SessionManager/UnRegister", "\"Invalid plugin name\""); }

bool CHubCall::Reset() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Unregister();
  return Register();
}

bool CHubCall::SendCommandWithPluginName(const std::string& command) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (SendCommand(command)) return true;
  // Both tests read the refused reply, so they must come before Register, whose own request
  // replaces it. An "Err" of {"Error_Code":0} or {"Error_Code":0,"Type":5} leads to a new
  // registration; with "Type":3 the refusal stands.
  const bool unknownPlugin = ErrorSays("Error_Code", "0") && (ErrorMember("Type") == nullptr || ErrorSays("Type", "5"));
  if (!unknownPlugin || !Register()) return false;
  // Plain SendCommand again, so a second refusal is final. The reply then held is that of the
  // repeated command.
  return SendCommand(command);
}

bool CHubCall::ConcatCallId(std::string& command, const std::string& callId) {
  // Decoded, the parameter for id "1" reads callID={"Id":"1"}. It is built apart from command,
  // which therefore stays unchanged when the escaping fails.
  std::string piece = "&callID=%7B%22Id%22%3A%22";
  if (!AddUrlEscapeToString(piece, callId)) return false;
  command += piece + "%22%7D";
  return true;
}

bool CHubCall::ConcatContact(std::string& command, const std::string& name) {
  // Decoded, "Dummy" gives contact={"Name":"Dummy"}.
  std::string piece = "&contact=%7B%22Name%22%3A%22";
  if (!AddUrlEscapeToString(piece, name)) return false;
  command += piece + "%22%7D";
  return true;
}

// The query is already opened here, so each later parameter must begin with "&".
std::string CHubCall::Path(const char* verb) { return std::string("CallServices/") + verb + "?name=" + kPluginName; }

bool CHubCall::ExplicitlyFine(const std::string& command) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // SendCommand accepts a reply without "isError"; the second test turns that case into false.
  return SendCommandWithPluginName(command) && Reply().Get("isError") == std::optional<std::string>("false");
}

// A null contact leaves the contact parameter out, while an empty one is sent as an empty name.
// The tail is appended unescaped, so it may hold only text that is already fit for a URL, such as
// the route names.
bool CHubCall::CallCommand(const char* verb, const std::string& callId, const std::string* contact,
                           const std::string& tail) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string command = Path(verb);
  if (!ConcatCallId(command, callId)) return false;
  if (contact != nullptr && !ConcatContact(command, *contact)) return false;
  return SendCommandWithPluginName(command + tail);
}

bool CHubCall::IsActive() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return SendCommandWithPluginName(Path("IsActive") + "&active=true") &&
         Reply().Get("Result") == std::optional<std::string>("true");
}
// This request carries no plug-in name, so it goes out without the registration recovery; Events
// and PluginList do the same.
bool CHubCall::CallManagerState() { return SendCommand("CallServices/CallManagerState"); }
bool CHubCall::Events() { return SendCommand("CallServices/Events"); }
bool CHubCall::SessionManagerCallEvents() { return ExplicitlyFine(Path("SessionManagerCallEvents")); }
bool CHubCall::CallEvents() { return ExplicitlyFine(Path("CallEvents")); }
bool CHubCall::CallRequests() { return ExplicitlyFine(Path("CallRequests")); }
bool CHubCall::PluginList() { return SendCommand("SessionManager/PluginList"); }

bool CHubCall::IncomingCall(const std::string& callId, const std::string& contact, HubEnum::eAudioRoute_t route) {
  return CallCommand("IncomingCall", callId, &contact, "&tones=Unknown&route=" + HubEnum::AudioRouteName(route));
}
bool CHubCall::OutgoingCall(const std::string& callId, const std::string& contact, HubEnum::eAudioRoute_t route) {
  return CallCommand("OutgoingCall", callId, &contact, "&route=" + HubEnum::AudioRouteName(route));
}
bool CHubCall::TerminateCall(const std::string& callId) { return CallCommand("TerminateCall", callId); }
bool CHubCall::AnswerCall(const std::string& callId) { return CallCommand("AnswerCall", callId); }
bool CHubCall::HoldCall(const std::string& callId) { return CallCommand("HoldCall", callId); }
bool CHubCall::ResumeCall(const std::string& callId) { return CallCommand("ResumeCall", callId); }
bool CHubCall::MuteCall(bool muted) {
  return SendCommandWithPluginName(Path("MuteCall") + "&muted=" + (muted ? "true" : "false"));
}
bool CHubCall::InsertCall(const std::string& callId, const std::string& contact) {
  return CallCommand("InsertCall", callId, &contact);
}
bool CHubCall::SetAudioRoute(const std::string& callId, HubEnum::eAudioRoute_t route) {
  return CallCommand("SetAudioRoute", callId, nullptr, "&route=" + HubEnum::AudioRouteName(route));
}
bool CHubCall::SetConferenceId(const std::string& callId) { return CallCommand("SetConferenceId", callId); }
// Sends the InsertCall verb without a call id, which is why it cannot use CallCommand: that one
// adds an id every time.
bool CHubCall::MakeCall(const std::string& contact) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string command = Path("InsertCall");
  if (!ConcatContact(command, contact)) return false;
  return SendCommandWithPluginName(command);
}
