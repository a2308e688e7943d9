// The phone lookup of the transcription service's object (NarvioPhone.h).
#include "app/narvio/NarvioPhone.h"

namespace {
INarvioPhone* (*gLookup)(CPhone*) = nullptr;
}

INarvioPhone* GetNarvioPhone(CPhone* phone) {
  return phone != nullptr && gLookup != nullptr ? gLookup(phone) : nullptr;
}
void SetNarvioPhoneLookup(INarvioPhone* (*lookup)(CPhone*)) { gLookup = lookup; }
