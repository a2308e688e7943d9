// The call's link to the transcription service: the service's identifiers of the call and of
// its recording, which the service reports, the call's contact sent to the service, and the
// upload of a finished recording, both through the phone. Application thread.
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/framework/AppLog.h"

void CCall::SetNarvioCallId(const std::u16string& id) {
  narvioCallId = id;
  // A contact found before the service knew the call goes out now.
  SendContactToNarvio();
}

void CCall::SetNarvioRecordingId(const std::u16string& id) { narvioRecordingId = id; }

bool CCall::SendContactToNarvio() {
  // Without a contact or before the service reported the call there is nothing to send.
  if (!contact || narvioCallId.empty()) return false;
  ICallPhone* phone = Phone();
  if (phone == nullptr) return false;
  phone->SendCallContactToNarvio(this, narvioCallId);
  return true;
}

bool CCall::CreateNarvioRequest() {
  if (narvioCallId.empty() || narvioRecordingId.empty()) {
    Log(eLogLevelError, u"failed to create Narvio service request because of empty identifiers");
    return false;
  }
  ICallPhone* phone = Phone();
  if (phone == nullptr) return false;
  phone->UploadRecordingToNarvio(this, narvioRecordingId, recordingFilename);
  return true;
}
