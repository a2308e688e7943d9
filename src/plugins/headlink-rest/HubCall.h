// CHubCall: the hub's call commands under the plug-in name "VorlanPlugin", and the renewal
// of that registration when the hub refuses a call command for it. Construction unregisters
// and registers, destruction unregisters.
#pragma once

#include <string>

#include "plugins/headlink-rest/HubBasic.h"
#include "plugins/headlink-rest/HubEnum.h"

class CHubCall : public virtual CHubBasic {
 public:
  CHubCall();
  ~CHubCall();

  bool Register();
  bool Unregister();
  bool Reset();
  // Sends; when the hub answers error code 0 (type absent or 5) registers and sends again.
  bool SendCommandWithPluginName(const std::string& command);
  // "&callID=" / "&contact=" with the value as a percent-encoded JSON piece; the value is
  // not escaped for JSON.
  bool ConcatCallId(std::string& command, const std::string& callId);
  bool ConcatContact(std::string& command, const std::string& name);

  bool IsActive();
  bool CallManagerState();
  bool Events();
  bool SessionManagerCallEvents();
  bool CallEvents();
  bool CallRequests();
  bool PluginList();
  bool IncomingCall(const std::string& callId, const std::string& contact, HubEnum::eAudioRoute_t route);
  bool OutgoingCall(const std::string& callId, const std::string& contact, HubEnum::eAudioRoute_t route);
  bool TerminateCall(const std::string& callId);
  bool AnswerCall(const std::string& callId);
  bool HoldCall(const std::string& callId);
  bool ResumeCall(const std::string& callId);
  bool MuteCall(bool muted);
  bool InsertCall(const std::string& callId, const std::string& contact);
  bool SetAudioRoute(const std::string& callId, HubEnum::eAudioRoute_t route);
  bool SetConferenceId(const std::string& callId);
  bool MakeCall(const std::string& contact);

 private:
  // command + "?name=VorlanPlugin"; true also when the hub's error description is alreadySo.
  bool Registration(const char* command, const char* alreadySo);
  // "CallServices/" + verb + "?name=VorlanPlugin"
  static std::string Path(const char* verb);
  // Sent when the reply's "isError" is false (not merely absent).
  bool ExplicitlyFine(const std::string& command);
  bool CallCommand(const char* verb, const std::string& callId, const std::string* contact = nullptr,
                   const std::string& tail = std::string());
};
