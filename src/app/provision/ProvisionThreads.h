// The two provisioning workers: the request of one provisioning run address and the
// provider account request. Each builds its address on the application thread, performs
// one HTTP GET on its own thread and leaves the result and the reply for its completion.
#pragma once

#include <atomic>
#include <string>

#include "app/framework/PersistentParser.h"
#include "app/framework/ProviderProvisionRequest.h"
#include "app/framework/UpDown.h"
#include "app/provision/Provision.h"

// What the placeholders "[user]" and "[pass]" of a provisioning address are filled with.
struct ProvisionCredentials {
  std::u16string user;
  std::u16string password;
  int passwordFormat = EPASSWORD_FORMAT_MD5;
};

// The address with "[user]" and "[pass]" filled (component-encoded; "[pass]" by the password
// format). With masked, both values show as "***", for the log.
std::u16string FillCredentials(std::u16string url, const ProvisionCredentials& credentials, bool masked);
// A provisioning run address: "&amp;" made "&", the credentials, "[version]", "[pcname]",
// "[pcuser]" and "[phoneversion]" filled.
std::u16string FillProvisionAddress(std::u16string url, const ProvisionCredentials& credentials, bool masked);

// Ends the transfer of a worker whose provisioning object goes, at the next progress report
// (libcurl reports at least once a second, also while no byte flows).
class CProvisionProgress : public CUpDownProgressHandler {
 public:
  int OnProgress(uint64_t, uint64_t) override { return abort_.load() ? 1 : 0; }
  void Abort() { abort_.store(true); }

 private:
  std::atomic<bool> abort_{false};
};

class CProvisionWorkerBase : public CPhoneAwareClass, public CWorkerThread {
 public:
  CProvisionWorkerBase(CPhone* phone, std::u16string description)
      : CPhoneAwareClass(phone), CWorkerThread(std::move(description)) {}
  void Run() override;
  bool Stop() override { return true; }

  CXMLParser& GetDocument() { return document_; }
  int64_t GetResult() const { return result_; }
  void Abort() { progress_.Abort(); }

 protected:
  std::u16string url_;        // the request address, credentials filled in
  std::u16string urlForLog_;  // the same with the credentials masked
  std::u16string user_;       // for HTTP authentication
  std::u16string password_;
  int authMode_ = 1;  // 1 no HTTP authentication, 2 Basic

 private:
  CXMLParser document_;
  int64_t result_ = 0;
  CProvisionProgress progress_;
};

class CProvision::CProvisionThread : public CProvisionWorkerBase {
 public:
  // Builds the request of the list entry at index; fires "provisioning_started".
  CProvisionThread(CPhone* phone, CProvision& provision, size_t index);
  size_t GetIndex() const { return index_; }
  // The address as the events show it: "&amp;" replaced, the placeholders not filled.
  const std::u16string& GetEventURL() const { return eventUrl_; }

 private:
  size_t index_;
  std::u16string eventUrl_;
};

class CProvision::CProviderProvisionThread : public CProvisionWorkerBase {
 public:
  // Fires "provider_provisioning_started".
  CProviderProvisionThread(CPhone* phone, const ProviderProvisionRequest& request,
                           const CProvisionPreference& preference);
  const ProviderProvisionRequest& GetRequest() const { return request_; }

 private:
  ProviderProvisionRequest request_;
};
