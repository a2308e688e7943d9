// A contact's first name as UTF-8, for rows that check a list's order by name.
#pragma once

#include <string>

#include "xservice/common/Text.h"
#include "xservice/contact/XContact.h"

inline std::string FirstNameOf(XContact::Contact* c) {
  XContact::Name* name = nullptr;
  if (c->GetName(&name) != 0 || !name) return "";
  XContact::XString first;
  name->GetFirst(&first);
  std::string out = XCommonImp::ToUTF8(first.data, first.length);
  name->Release();
  return out;
}
