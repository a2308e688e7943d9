// The call's link to the transcription service: the service's identifiers of the call and of
// its recording, which the service reports, the call's contact sent to the service, and the
// upload of a finished recording. The service object itself (its contact update and
// recording upload requests) is not in this build: the call keeps the identifiers and its
// checks, and sends nothing. Application thread.
#include "app/call/Call.h"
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
  // The contact record goes to the service's call-contact update with the call id once the
  // service object exists.
  return false;
}

bool CCall::CreateNarvioRequest() {
  if (narvioCallId.empty() || narvioRecordingId.empty()) {
    Log(eLogLevelError, u"failed to create Narvio service request because of empty identifiers");
    return false;
  }
  // The upload request (recording id and file name) goes to the service once it exists.
  return false;
}
