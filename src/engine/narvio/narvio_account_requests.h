// Account information the client reads for the application: the user's integrations, the
// profile, one call's summary and the transcript languages. One GET each, its reply bound
// to a record and delivered as one event (slots 151 to 154) carrying the request id.
// Handlers run on the timer-queue thread; events are delivered on the host's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/narvio/narvio_request.h"
#include "utils/base/serializable.h"

namespace qtx::narvio {

struct IntegrationData : utils::Serializable {
  utils::DataProperty<std::string> providerName{"providerName", true};
  utils::DataProperty<std::string> status{"status", true};
  utils::DataProperty<std::string> createdAt{"createdAt", false, std::string()};
  utils::DataProperty<std::string> updatedAt{"updatedAt", false, std::string()};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
};

struct IntegrationListData : utils::Serializable {
  utils::DataProperty<std::vector<IntegrationData>> list{"list"};
  void Serialize(utils::JSON& o) override { list.Serialize(o); }
  void Deserialize(const utils::JSON& v) override { list.Deserialize(v); }
};

struct CallSummaryData : utils::Serializable {
  utils::DataProperty<std::string> id{"_id", true};
  utils::DataProperty<std::string> summary{"summary", true, std::string()};
  utils::DataProperty<std::string> aiStatus{"aiStatus", true};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
};

struct ProfileData : utils::Serializable {
  utils::DataProperty<std::string> role{"role", true};
  utils::DataProperty<std::string> status{"status", true};
  utils::DataProperty<std::string> fullName{"fullName", true};
  utils::DataProperty<std::string> email{"email", true};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
};

struct TranscriptLanguageData : utils::Serializable {
  utils::DataProperty<std::string> name{"name", true};
  utils::DataProperty<std::string> code{"code", true};
  void Serialize(utils::JSON& o) override;
  void Deserialize(const utils::JSON& v) override;
};

struct TranscriptLanguageListData : utils::Serializable {
  utils::DataProperty<std::vector<TranscriptLanguageData>> languages{"languages"};
  void Serialize(utils::JSON& o) override { languages.Serialize(o); }
  void Deserialize(const utils::JSON& v) override { languages.Deserialize(v); }
};

class IntegrationsListRequest : public CommonRequest {
 public:
  explicit IntegrationsListRequest(const std::string& apiBase)
      : CommonRequest(utils::HttpGet, apiBase + "v1/integrations") {}

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override { OnError(result); }
};

class CallSummaryRequest : public CommonRequest {
 public:
  CallSummaryRequest(const std::string& apiBase, const std::string& narvioCallId)
      : CommonRequest(utils::HttpGet, apiBase + "v1/calls/" + utils::UrlEncodeUnreserved(narvioCallId)) {}

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override { OnError(result); }
};

class ProfileRequest : public CommonRequest {
 public:
  explicit ProfileRequest(const std::string& apiBase) : CommonRequest(utils::HttpGet, apiBase + "v1/profile") {}

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override { OnError(result); }
};

class TranscriptLanguagesRequest : public CommonRequest {
 public:
  explicit TranscriptLanguagesRequest(const std::string& apiBase)
      : CommonRequest(utils::HttpGet, apiBase + "v1/settings/transcript-languages") {}

 protected:
  void OnDone(const RequestResult& result) override;
  void OnError(const RequestResult& result) override;
  void OnFailed(const RequestResult& result) override { OnError(result); }
};

class CNarvioIntegrationsList : public IEvent {
 public:
  CNarvioIntegrationsList(uint64_t requestId, RequestResult result, std::vector<IntegrationData> list)
      : requestId_(requestId), result_(std::move(result)), list_(std::move(list)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  uint64_t requestId_;
  RequestResult result_;
  std::vector<IntegrationData> list_;
};

class CNarvioProfile : public IEvent {
 public:
  CNarvioProfile(uint64_t requestId, ProfileData profile) : requestId_(requestId), profile_(std::move(profile)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  uint64_t requestId_;
  ProfileData profile_;
};

class CNarvioCallSummary : public IEvent {
 public:
  CNarvioCallSummary(uint64_t requestId, CallSummaryData summary)
      : requestId_(requestId), summary_(std::move(summary)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  uint64_t requestId_;
  CallSummaryData summary_;
};

class CNarvioTranscriptLanguageList : public IEvent {
 public:
  CNarvioTranscriptLanguageList(uint64_t requestId, RequestResult result, std::vector<TranscriptLanguageData> list)
      : requestId_(requestId), result_(std::move(result)), list_(std::move(list)) {}
  void Invoke(const qtx_slot* table) override;

 private:
  uint64_t requestId_;
  RequestResult result_;
  std::vector<TranscriptLanguageData> list_;
};

}  // namespace qtx::narvio
