// The fallback account: fixed answers for every protocol operation.
#include "engine/call/user_default.h"

namespace qtx {

// Removal pending from the start: the fallback account is never removed while calls run and
// never resolves a server at construction.
UserDefault::UserDefault()
    : User(kProtocol, "default", "", "localhost", "", "default", "default", nullptr, true, 0,
           &UserCodecList::Default()) {}

UserDefault::~UserDefault() = default;

int UserDefault::Register(int) { return -2; }
int UserDefault::Unregister(int) { return -2; }
int UserDefault::ReplaceRegistration() { return -2; }
void UserDefault::NetworkChanged(bool) {}
void UserDefault::HandleNetworkChangeFailure() {}
void UserDefault::ResolveServer(bool) {}

int UserDefault::CreateCall(std::shared_ptr<Call>& out, int) {
  out.reset();
  return -2;
}

int UserDefault::AddContact(std::shared_ptr<void>& out) {
  out.reset();
  return -2;
}

int UserDefault::PublishStatus() { return 0; }
int UserDefault::CancelPublication() { return 0; }
void UserDefault::Shutdown() {}
void UserDefault::Destroy() {}

}  // namespace qtx
