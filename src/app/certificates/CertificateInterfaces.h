// The phone's certificate interfaces the exception store works with: the processor (the
// phone: handler registration and the engine's known-certificate list), the error handler
// the store is, and the prompt that puts one error before the user. Application thread.
#pragma once

#include <cstdint>

#include "app/glue/TLSErrors.h"

class ICertificateErrorHandler {
 public:
  virtual void OnCertificateError(const CSecureCertificateErrorData& error) = 0;

 protected:
  ~ICertificateErrorHandler() = default;
};

class ICertificateProcessor {
 public:
  // 0 when added, 1 when it was there already.
  virtual int AddCertificateErrorHandler(ICertificateErrorHandler* handler) = 0;
  // 0 when removed, 1 when it was not there.
  virtual int RemoveCertificateErrorHandler(ICertificateErrorHandler* handler) = 0;
  // Has the engine trust the PEM certificate for the rest of the run; true means refused.
  virtual bool AddKnownCertificate(const char* pem, int32_t length) = 0;
  // Has the engine trust the PEM certificate as the person accepted it: for the faults of its
  // question's mask, and with the wrong name (32) also at host although it names another (host
  // null otherwise); true means refused.
  virtual bool AddAcceptedCertificate(const char* pem, int32_t length, int32_t errorMask, const char* host) = 0;

 protected:
  ~ICertificateProcessor() = default;
};

class ICertificateExceptionPrompt {
 public:
  virtual void PromptCertificateException(const CSecureCertificateErrorData& error) = 0;

 protected:
  ~ICertificateExceptionPrompt() = default;
};
