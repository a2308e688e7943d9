// CCertExceptionStore: decides which server-certificate errors are put to the user and
// remembers the answers. Owned by the phone, registered with it as a certificate error
// handler; an accepted certificate goes to the engine's known-certificate list and into its
// own file in "CertificateExceptions" of the data folder (with a backup beside it, read when
// the file is found cut), a rejected one is remembered for the run. Application thread.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "app/certificates/CertificateInterfaces.h"
#include "app/framework/Persistent.h"

class CCertExceptionStore : public ICertificateErrorHandler, public ICertificateExceptionStore {
 public:
  // One known exception: accepted (0) or rejected for this run (1), with its record.
  class KnownCertificate : public CPersistent, public IResettable {
   public:
    explicit KnownCertificate(int32_t rejected = 0) : rejected(rejected) {}
    void Persist(PropertyBag& bag, bool save) override;
    using CPersistent::Persist;
    void Reset() override;

    int32_t rejected;  // never persisted: a file always stands for an accepted certificate
    CSecureCertificateErrorData record;
  };

  explicit CCertExceptionStore(ICertificateProcessor* processor);
  ~CCertExceptionStore();
  CCertExceptionStore(const CCertExceptionStore&) = delete;
  CCertExceptionStore& operator=(const CCertExceptionStore&) = delete;

  void OnCertificateError(const CSecureCertificateErrorData& error) override;
  bool AddPromptHandler(ICertificateExceptionPrompt* prompt);
  bool RemovePromptHandler(ICertificateExceptionPrompt* prompt);
  // The user's answers; an answer for an error that is not pending changes nothing. Accepting
  // answers false when the exception file could not be written.
  bool AddCertificate(const CSecureCertificateErrorData& error) override;
  bool RejectCertificate(const CSecureCertificateErrorData& error) override;
  size_t GetCount() const { return known_.size(); }
  // The record of the known entry at index in key order; index below GetCount.
  CSecureCertificateErrorData ItemAt(size_t index) const;
  // Reads the exception files and hands their certificates to the engine; false when the
  // folder could not be checked, created or read.
  bool Load();

  // 40 upper-case hex digits of SHA-1 over "Issuer::Subject::DataPEM", the text extended by
  // "::" and the expected name in lower case when the record covers a host name (below);
  // empty on failure.
  static std::u16string MakeExceptionKey(const CSecureCertificateErrorData& record);
  // Whether accepting the record also accepts its certificate for the expected name although
  // it names another host: the mask's host-name bit (32) with an expected name.
  static bool CoversHostName(const CSecureCertificateErrorData& record);
  static constexpr int32_t kHostNameError = 0x20;
  static std::u16string MakeFileName(const std::u16string& key) { return key + u".xml"; }
  static std::u16string GetFolder();

 private:
  bool ResolveError(const CSecureCertificateErrorData& error, int32_t rejected);
  void TrustCertificate(KnownCertificate& entry);
  bool SaveKnownCertificate(KnownCertificate entry);
  // Makes sure a readable backup ("KEY.bak") lies beside the exception file just written.
  void KeepBackup(const std::u16string& path);
  void LoadFile(const std::u16string& path);
  // The record's certificate to the engine, for its expected name too when it covers it;
  // true when the engine refused it.
  bool HandToEngine(const CSecureCertificateErrorData& record);

  ICertificateProcessor* processor_;  // the phone; not owned
  std::map<std::u16string, KnownCertificate> known_;
  std::map<std::u16string, CSecureCertificateErrorData> pending_;
  std::set<ICertificateExceptionPrompt*> prompts_;  // not owned
};
