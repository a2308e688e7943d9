// HTTP phone control: an account of the protocol "http_phone_control" remote-controls a
// telephone device by plain HTTP GET requests (dial, answer, hang up) built from its options.
// URLs are built on the application thread; each request runs on a worker thread of its own.
#include "app/accounts/Account.h"

std::u16string CAccount::GetHTTPControlURL() const { return {}; }
void CAccount::HTTPControlDial(const std::u16string&) {}
void CAccount::HTTPControlAnswer() {}
void CAccount::HTTPControlHangup() {}
void CAccount::HTTPControlSend(const std::u16string&) {}
void CAccount::OnHTTPControlResult(int64_t, const std::u16string&) {}
