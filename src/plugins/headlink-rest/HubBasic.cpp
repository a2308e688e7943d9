// The hub command sender.
#include "plugins/headlink-rest/HubBasic.h"

// Makes each command a synchronous round trip: a new temporary file, the transfer into it, the
// parse, then a verdict from "isError". ErrorMember and ErrorSays look into the reply kept from a
// refused request, so they must run before the next SendCommand clears it.
CHubBasic::CHubBasic() : curl_(nullptr) {}

CHubBasic::~CHubBasic() {
  // The handle still points at the reply file, so it goes before the file is closed.
  curl_.Cleanup();
  if (replyFile_ != nullptr) std::fclose(replyFile_);
}

bool CHubBasic::SendCommand(const std::string& command) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  reply_.Clear();
  failed_ = false;
  bool ok = true;
  // The old file is given up whether or not closing it succeeds.
  if (replyFile_ != nullptr && std::fclose(replyFile_) != 0) ok = false;
  // A new file for each request keeps the tail of a longer earlier reply out of a shorter one.
  replyFile_ = std::tmpfile();
  if (replyFile_ == nullptr) ok = false;
  curl_.SetFile(replyFile_);
  if (ok && !curl_.IsInit() && !curl_.Reset()) ok = false;
  if (ok) ok = curl_.Perform(command);
  if (ok) {
    // The transfer leaves the file position at the end of the body; reading must start at the
    // beginning.
    std::rewind(replyFile_);
    ok = reply_.Load(replyFile_);
  }
  if (ok) {
    const auto isError = reply_.Get("isError");
    if (!isError || *isError == "false") return true;
  }
  failed_ = true;
  return false;
}

bool CHubBasic::AddUrlEscapeToString(std::string& text, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const auto escaped = curl_.UrlEscape(value);
  if (!escaped) return false;
  text += *escaped;
  return true;
}

json_t* CHubBasic::ErrorMember(const char* name) const {
  if (reply_.Get("isError") != std::optional<std::string>("true")) return nullptr;
  json_t* err = reply_.GetJson("Err");
  // The member is borrowed from reply_ and must not be used after the next request.
  return json_is_object(err) ? json_object_get(err, name) : nullptr;
}

bool CHubBasic::ErrorSays(const char* name, const std::string& value) const {
  json_t* member = ErrorMember(name);
  // A JSON string compares with its quotes, a number without: "\"Invalid session id\"" but "0".
  return member != nullptr && CJanssonHelper::Text(member) == value;
}

bool CHubBasic::Info() { return SendCommand("DeviceServices/Info"); }

bool CHubBasic::AudioState(int state) {
  return SendCommand("DeviceServices/AudioState?state=" + std::to_string(state));
}

bool CHubBasic::DeviceRing(bool enabled) {
  return SendCommand(std::string("DeviceServices/Ring?enabled=") + (enabled ? "true" : "false"));
}
