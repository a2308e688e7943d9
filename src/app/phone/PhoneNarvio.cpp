// The phone's part in a call's transcription-service steps: the call's contact turned into
// the service's contact record, and the recording upload, both handed to the phone's
// service object. Application thread.
#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/narvio/NarvioCallContact.h"
#include "app/phone/Phone.h"

void CPhone::SendCallContactToNarvio(CCall* call, const std::u16string& narvioCallId) {
  if (call == nullptr || narvioCallId.empty()) return;
  ICallContactObject* object = call->GetContact();
  if (object == nullptr) return;
  CNarvioCallContact record;
  record.firstName = object->GetFirstName();
  record.middleName = object->GetMiddleName();
  record.lastName = object->GetLastName();
  // The phone's own contacts also carry a display name, a company and their numbers.
  if (auto* contact = dynamic_cast<CContact*>(object)) {
    record.displayName = contact->GetDisplayName();
    record.company = contact->GetCompany();
    for (const auto& phone : contact->GetPhones()) {
      if (phone) record.AddPhone(phone->GetType(), phone->GetNumber());
    }
  }
  options_.narvio.SetCallContact(narvioCallId, record.ToInfo());
}

void CPhone::UploadRecordingToNarvio(CCall* call, const std::u16string& narvioFileId, const std::u16string& path) {
  if (call == nullptr || narvioFileId.empty() || path.empty()) return;
  options_.narvio.UploadFile(narvioFileId, path);
}
