// Every slot of the application callback table with its number, version and C signature,
// generated from callback_slot_list.h. The engine's events raise their slots through it and
// the host's routers are checked against it, so the two sides cannot disagree on a
// signature. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/core/api_types.h"

extern "C" {
// One header of a SIP headers event (slots 73, 75): its name and its values, the values
// ended by a null pointer. The array of the event is ended by a pair of two nulls.
typedef struct qtx_sip_header {
  const char* name;
  const char* const* values;
} qtx_sip_header;

// Record of slot 143's array.
typedef struct qtx_audio_device_error {
  const char* name;
  int32_t kind;
  int32_t error;
} qtx_audio_device_error;

// Slot 144: one dialog of a watched peer (dialog event package). Texts may be null.
typedef struct qtx_peer_dialog_status {
  int32_t state;      // 0 trying, 1 proceeding, 2 early, 3 confirmed, 4 terminated, 5 other
  int32_t direction;  // 0 initiator, 1 recipient, 2 not stated
  int32_t takeOver;   // nonzero when the dialog can be taken over
  const char* localName;
  const char* localNumber;
  const char* remoteName;
  const char* remoteNumber;
} qtx_peer_dialog_status;

// Records the transcription-service slots (147 to 154) pass by value. Texts are UTF-8, a
// null pointer means "not given"; they point into the event and live during the callback.
// Slot 147: the service's reported state (0 configuring .. 5 service error).
typedef struct NarvioServiceStateInfo {
  int32_t state;
  int32_t networkErrorCode;
  int32_t narvioErrorCode;
  const char* errorReason;
  const char* accessToken;
  const char* refreshToken;
  const char* userCode;
  const char* verificationUri;
} NarvioServiceStateInfo;

// Slot 148 and the head of every list event: one request's outcome.
typedef struct NarvioRequestResultInfo {
  int32_t state;  // 0 done, 1 canceled, 2 progress, 3 failed, 4 error
  int32_t httpCode;
  int32_t error;  // with state 4: 0 empty reply, 1 not JSON, 2 data missing or mistyped
  const char* reason;
  const char* response;
  int64_t percent;
  int64_t transferred;
  int64_t total;
} NarvioRequestResultInfo;

// Slot 149: what became of a call or recording report (kind 0 call started, 1 call
// finished, 2 recording started, 3 recording finished, 4 one stream's file).
typedef struct NarvioEventStateInfo {
  int32_t result;  // 0 success, -1 no file id in the answer, -2 failure
  uint64_t callId;  // the local id of the call
  const char* text;  // a service id, a file id or an error text
} NarvioEventStateInfo;

// Entries 427 and 428: a call or recording report from the application. Texts are read
// during the call only; a null text is not given.
typedef struct NarvioCallInfo {
  const char* serviceId;
  const char* summary;
  const char* title;
  const char* source;
  int32_t direction;  // 0 inbound, 1 outbound, 255 unknown
  const char* startedAt;
  const char* acceptedAt;
  const char* finishedAt;
  const char* type;
  const char* localPhone;
  const char* remotePhone;
  const struct NarvioContactInfo* contact;  // null: no contact
} NarvioCallInfo;

typedef struct NarvioRecordingStreamInfo {
  int32_t origin;  // 0 mixed, 1 local, 2 remote, 3 stereo
  const char* type;
  const char* fileName;
  const char* languageCode;
} NarvioRecordingStreamInfo;

typedef struct NarvioRecordingInfo {
  const char* serviceId;
  const char* startedAt;
  const char* finishedAt;
  const char* narvioCallId;
  uint64_t streamCount;
  const NarvioRecordingStreamInfo* streams;  // streamCount entries
} NarvioRecordingInfo;

// A contact of the service (the reply's contacts, a call's contact): texts null when not
// given; emails and phones point at emailCount and phoneCount entries.
typedef struct NarvioContactPhoneInfo {
  int32_t type;  // eNarvioPhoneType_tag
  const char* number;
} NarvioContactPhoneInfo;

typedef struct NarvioContactInfo {
  const char* id;
  const char* remoteId;
  const char* remoteProvider;
  const char* displayName;
  const char* firstName;
  const char* middleName;
  const char* lastName;
  int32_t type;  // eNarvioContactType_tag
  const char* url;
  const char* company;
  uint64_t emailCount;
  const char* const* emails;
  uint64_t phoneCount;
  const NarvioContactPhoneInfo* phones;
} NarvioContactInfo;

typedef struct NarvioPaginationInfo {
  const char* nextPageUrl;
  int32_t nextPage;  // 1 or 0
  int64_t nextStart;
  int64_t nextLimit;
  const char* nextPageId;
} NarvioPaginationInfo;

// Entry 423's criteria, echoed with the answer on slot 150.
typedef struct NarvioContactSearchInfo {
  const char* id;
  const char* provider;
  const char* search;
  uint64_t typeCount;
  const int32_t* types;  // typeCount eNarvioContactType_tag values
  const char* phone;
  const char* nationalNumber;
  int32_t reverseLookup;  // non-zero: the contacts owning phone
  const char* region;
  int64_t start;
  int64_t limit;  // 0: no paging
  const char* pageId;
} NarvioContactSearchInfo;

// Slot 150: one contact list answer.
typedef struct NarvioContactsListInfo {
  NarvioRequestResultInfo result;
  NarvioPaginationInfo pagination;
  uint64_t contactCount;
  const NarvioContactInfo* contacts;  // contactCount entries; null when there are none
} NarvioContactsListInfo;

// Slot 151: the user's integrations.
typedef struct NarvioIntegrationInfo {
  const char* providerName;
  const char* status;
  const char* createdAt;
  const char* updatedAt;
} NarvioIntegrationInfo;

typedef struct NarvioIntegrationsListInfo {
  NarvioRequestResultInfo result;
  uint64_t count;
  const NarvioIntegrationInfo* integrations;  // count entries; null when count is 0
} NarvioIntegrationsListInfo;

// Slot 152: the user's profile; every text null when it could not be read.
typedef struct NarvioProfileInfo {
  const char* role;
  const char* status;
  const char* fullName;
  const char* email;
} NarvioProfileInfo;

// Slot 153: one call's summary; every text null when it could not be read.
typedef struct NarvioCallSummaryInfo {
  const char* id;
  const char* summary;
  const char* aiStatus;
} NarvioCallSummaryInfo;

// Slot 154: the transcript languages the service offers.
typedef struct NarvioTranscriptLanguageInfo {
  const char* name;
  const char* code;
} NarvioTranscriptLanguageInfo;

typedef struct NarvioTranscriptLanguagesInfo {
  NarvioRequestResultInfo result;
  uint64_t count;
  const NarvioTranscriptLanguageInfo* languages;  // count entries; null when count is 0
} NarvioTranscriptLanguagesInfo;
}

namespace qtx {

enum CallbackSlotNumber : int {
#define QTX_CALLBACK(slot, version, name, params) kSlot##name = slot,
#include "engine/core/callback_slot_list.h"
#undef QTX_CALLBACK
};

// CallbackSlotInfo<slot>::Fn is the slot's C function type; kVersion the interface version
// from which it exists. Only slots 1 .. 154 are defined.
template <int Slot>
struct CallbackSlotInfo;

#define QTX_CALLBACK(slot, version, name, params) \
  template <>                                      \
  struct CallbackSlotInfo<slot> {                  \
    using Fn = void params;                        \
    static constexpr int kVersion = version;       \
    static constexpr const char* kName = #name;    \
  };
#include "engine/core/callback_slot_list.h"
#undef QTX_CALLBACK

template <int Slot>
using CallbackFn = typename CallbackSlotInfo<Slot>::Fn;

namespace callback_detail {
// One object per distinct function type: equal addresses mean equal signatures.
template <typename Fn>
struct SignatureTag {
  static constexpr char tag = 0;
};

struct SlotRow {
  int slot;
  int version;
  const void* signature;
};

inline constexpr SlotRow kRows[] = {
#define QTX_CALLBACK(slot, version, name, params) {slot, version, &SignatureTag<void params>::tag},
#include "engine/core/callback_slot_list.h"
#undef QTX_CALLBACK
};
static_assert(sizeof kRows / sizeof kRows[0] == kCallbackTableSlots - 1, "one row per slot 1 .. 154");

constexpr bool RowsInSlotOrder() {
  for (int i = 0; i < kCallbackTableSlots - 1; ++i) {
    if (kRows[i].slot != i + 1) return false;
  }
  return true;
}
static_assert(RowsInSlotOrder(), "row i describes slot i + 1");

constexpr bool InTable(int slot) { return slot >= 1 && slot < kCallbackTableSlots; }
}  // namespace callback_detail

// Interface version from which `slot` exists; 0 outside 1 .. 154.
constexpr int CallbackSlotVersionOf(int slot) {
  return callback_detail::InTable(slot) ? callback_detail::kRows[slot - 1].version : 0;
}

// True when `slot` has the C signature Fn.
template <typename Fn>
constexpr bool CallbackSlotHasSignature(int slot) {
  return callback_detail::InTable(slot) &&
         callback_detail::kRows[slot - 1].signature == &callback_detail::SignatureTag<Fn>::tag;
}

// Calls slot `Slot` of `table` with its own signature; nothing for a null table or slot.
template <int Slot, typename... Args>
void RaiseSlot(const qtx_slot* table, Args&&... args) {
  if (table == nullptr || table[Slot] == nullptr) return;
  reinterpret_cast<CallbackFn<Slot>*>(table[Slot])(std::forward<Args>(args)...);
}

// For events that choose their slot at run time among slots sharing one signature: calls
// `slot` with the signature of slot `Shape`. A slot of another signature is never called.
template <int Shape, typename... Args>
void RaiseSlotLike(const qtx_slot* table, int slot, Args&&... args) {
  if (!CallbackSlotHasSignature<CallbackFn<Shape>>(slot)) return;
  if (table == nullptr || table[slot] == nullptr) return;
  reinterpret_cast<CallbackFn<Shape>*>(table[slot])(std::forward<Args>(args)...);
}

}  // namespace qtx
