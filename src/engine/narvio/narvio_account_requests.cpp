// The account-information requests and their events (narvio_account_requests.h).
#include "engine/narvio/narvio_account_requests.h"

#include "engine/core/appl_event_queue.h"
#include "engine/narvio/narvio_log.h"

namespace qtx::narvio {

namespace {

// Null for an unset property: the application tells "not given" from empty.
const char* TextOf(const utils::DataProperty<std::string>& p) { return p.IsSet() ? p.Value().c_str() : nullptr; }

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

}  // namespace

void IntegrationData::Serialize(utils::JSON& o) {
  providerName.Serialize(o);
  status.Serialize(o);
  createdAt.Serialize(o);
  updatedAt.Serialize(o);
}
void IntegrationData::Deserialize(const utils::JSON& v) {
  providerName.Deserialize(v);
  status.Deserialize(v);
  createdAt.Deserialize(v);
  updatedAt.Deserialize(v);
}

void CallSummaryData::Serialize(utils::JSON& o) {
  id.Serialize(o);
  summary.Serialize(o);
  aiStatus.Serialize(o);
}
void CallSummaryData::Deserialize(const utils::JSON& v) {
  id.Deserialize(v);
  summary.Deserialize(v);
  aiStatus.Deserialize(v);
}

void ProfileData::Serialize(utils::JSON& o) {
  role.Serialize(o);
  status.Serialize(o);
  fullName.Serialize(o);
  email.Serialize(o);
}
void ProfileData::Deserialize(const utils::JSON& v) {
  role.Deserialize(v);
  status.Deserialize(v);
  fullName.Deserialize(v);
  email.Deserialize(v);
}

void TranscriptLanguageData::Serialize(utils::JSON& o) {
  name.Serialize(o);
  code.Serialize(o);
}
void TranscriptLanguageData::Deserialize(const utils::JSON& v) {
  name.Deserialize(v);
  code.Deserialize(v);
}

void IntegrationsListRequest::OnDone(const RequestResult& result) {
  IntegrationListData data;
  data.Deserialize(utils::JSON::Parse(result.response));
  NARVIO_LOG(kDebug, "IntegrationsListRequest::OnDone: requestId= " << AsId(GetRequestId()) << ", Received providers= "
                                                                    << data.list.Value().size());
  Post(new CNarvioIntegrationsList(GetRequestId(), result, data.list.Value()));
}
void IntegrationsListRequest::OnError(const RequestResult& result) {
  Post(new CNarvioIntegrationsList(GetRequestId(), result, {}));
}

void CallSummaryRequest::OnDone(const RequestResult& result) {
  // The summary is the user's private content: traces only.
  NARVIO_LOG(kDebug, "CallSummaryRequestData:: " << result.response);
  CallSummaryData data;
  data.Deserialize(utils::JSON::Parse(result.response));
  Post(new CNarvioCallSummary(GetRequestId(), std::move(data)));
}
void CallSummaryRequest::OnError(const RequestResult&) { Post(new CNarvioCallSummary(GetRequestId(), {})); }

void ProfileRequest::OnDone(const RequestResult& result) {
  ProfileData data;
  data.Deserialize(utils::JSON::Parse(result.response));
  Post(new CNarvioProfile(GetRequestId(), std::move(data)));
}
void ProfileRequest::OnError(const RequestResult&) { Post(new CNarvioProfile(GetRequestId(), {})); }

void TranscriptLanguagesRequest::OnDone(const RequestResult& result) {
  TranscriptLanguageListData data;
  data.Deserialize(utils::JSON::Parse(result.response));
  Post(new CNarvioTranscriptLanguageList(GetRequestId(), result, data.languages.Value()));
}
void TranscriptLanguagesRequest::OnError(const RequestResult& result) {
  Post(new CNarvioTranscriptLanguageList(GetRequestId(), result, {}));
}

void CNarvioIntegrationsList::Invoke(const qtx_slot* table) {
  std::vector<NarvioIntegrationInfo> entries;
  entries.reserve(list_.size());
  for (const auto& i : list_) {
    entries.push_back({TextOf(i.providerName), TextOf(i.status), TextOf(i.createdAt), TextOf(i.updatedAt)});
  }
  const NarvioIntegrationsListInfo info{ToInfo(result_), entries.size(), entries.empty() ? nullptr : entries.data()};
  RaiseSlot<kSlotNarvioIntegrationsList>(table, requestId_, info);
}

void CNarvioProfile::Invoke(const qtx_slot* table) {
  const NarvioProfileInfo info{TextOf(profile_.role), TextOf(profile_.status), TextOf(profile_.fullName),
                               TextOf(profile_.email)};
  RaiseSlot<kSlotNarvioProfile>(table, requestId_, info);
}

void CNarvioCallSummary::Invoke(const qtx_slot* table) {
  const NarvioCallSummaryInfo info{TextOf(summary_.id), TextOf(summary_.summary), TextOf(summary_.aiStatus)};
  RaiseSlot<kSlotNarvioCallSummary>(table, requestId_, info);
}

void CNarvioTranscriptLanguageList::Invoke(const qtx_slot* table) {
  std::vector<NarvioTranscriptLanguageInfo> entries;
  entries.reserve(list_.size());
  for (const auto& l : list_) entries.push_back({TextOf(l.name), TextOf(l.code)});
  const NarvioTranscriptLanguagesInfo info{ToInfo(result_), entries.size(), entries.empty() ? nullptr : entries.data()};
  RaiseSlot<kSlotNarvioTranscriptLanguageList>(table, requestId_, info);
}

}  // namespace qtx::narvio
