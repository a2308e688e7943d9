// One line per part of a delivered contact, for the remote-source rows, and a handler that
// keeps what a lookup or search delivers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/contact/XContact.h"

// Goes by the stored length and does not look for a terminator.
inline std::string Utf8(const XContact::XString& s) { return XCommonImp::ToUTF8(s.data, s.length); }

// Works for any record whose getter fills an XString. The getter's result is not looked at, so a
// failing getter shows up only through the text.
template <class Record>
std::string Field(Record* r, XError (Record::*get)(XContact::XString*)) {
  XContact::XString s;
  (r->*get)(&s);
  return Utf8(s);
}

// "name First|Last|Display", "info Company|Position", "phone type:number:normal:custom" per
// phone in list order, "address type:street|city|zip|state|country".
inline std::vector<std::string> Dump(XContact::Contact* c) {
  std::vector<std::string> out;
  XContact::Name* name = nullptr;
  // A missing record gives no line, while a record with empty fields gives "name ||", so a test
  // can tell the two apart.
  if (c->GetName(&name) == 0 && name) {
    out.push_back("name " + Field(name, &XContact::Name::GetFirst) + "|" + Field(name, &XContact::Name::GetLast) + "|" +
                  Field(name, &XContact::Name::GetDisplay));
    name->Release();
  }
  XContact::Info* info = nullptr;
  if (c->GetInfo(&info) == 0 && info) {
    out.push_back("info " + Field(info, &XContact::Info::GetCompany) + "|" + Field(info, &XContact::Info::GetPosition));
    info->Release();
  }
  XContact::Phone* phone = nullptr;
  if (c->GetPhone(&phone) == 0 && phone) {
    // The record handed out already stands on the first phone, so it is read before Next is
    // called. Next moves the same object along and gives non-zero at the end, which leaves one
    // reference to release for the whole list.
    do {
      int32_t type = 0;
      phone->GetType(&type);
      out.push_back("phone " + std::to_string(type) + ":" + Field(phone, &XContact::Phone::GetPhone) + ":" +
                    Field(phone, &XContact::Phone::GetNormal) + ":" + Field(phone, &XContact::Phone::GetCustomType));
    } while (phone->Next() == 0);
    phone->Release();
  }
  XContact::Address* address = nullptr;
  if (c->GetAddress(&address) == 0 && address) {
    do {
      int32_t type = 0;
      address->GetType(&type);
      out.push_back("address " + std::to_string(type) + ":" + Field(address, &XContact::Address::GetStreet) + "|" +
                    Field(address, &XContact::Address::GetCity) + "|" + Field(address, &XContact::Address::GetZIP) +
                    "|" + Field(address, &XContact::Address::GetState) + "|" +
                    Field(address, &XContact::Address::GetCountry));
    } while (address->Next() == 0);
    address->Release();
  }
  return out;
}

// Keeps the dump of every contact delivered, by identifier, and the status and error lines.
class Keeper : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
 public:
  void OnSearchComplete(XContact::Service*) override { ++completed; }
  void OnContactInserted(XContact::Contact* c, XContact::Service*) override {
    XContact::XString id;
    c->GetId(&id);
    // Assigns, so a second delivery of the same identifier replaces the first dump.
    contacts[Utf8(id)] = Dump(c);
  }
  void OnContactUpdated(XContact::Contact* c, XContact::Service* s) override { OnContactInserted(c, s); }
  // Removed and deleted contacts stay in the map; a test that reads twice clears it in between.
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  // Status and error lines share one list, so tests can check their order against each other.
  void OnStatusChanged(XContact::Service*, int32_t s) override { lines.push_back("status " + std::to_string(s)); }
  void OnError(XContact::Service*, int32_t e) override { lines.push_back("error " + std::to_string(e)); }

  std::map<std::string, std::vector<std::string>> contacts;
  std::vector<std::string> lines;
  // Grows with each finished search or lookup and is never reset here.
  int completed = 0;
};
