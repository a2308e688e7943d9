// CCrashHandlerOptions: whether crash reporting runs and whether reports may be uploaded,
// whether earlier runs left reports, and the user's answer about them. The section
// "crash_handler" of Config.xml and the phone's "optionsCrashHandler"; applied right after
// the diagnostic options, whose file log it names in the reports. Application thread.
#pragma once

#include <memory>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/options/CrashReporter.h"

class CDiagnosticOptions;

class CCrashHandlerOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  // diagnostics: whose logger's file is named in the reports; may be null.
  CCrashHandlerOptions(CPhone* phone, const std::u16string& folder, const CDiagnosticOptions* diagnostics,
                       const std::string& uploadURL = CCrashReporter::DefaultUploadURL());
  ~CCrashHandlerOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // Pushes a changed upload switch to the database; starts the handler when "enabled" turned
  // true (turning it off stops nothing: the handler stays until the program ends).
  void Apply(bool force);
  void APIApply(TAPIMethodContext&) { Apply(false); }
  void APIProcessPendingReports(TAPIMethodContext& context);
  CCrashReporter& GetReporter() { return *reporter_; }
  const std::u16string& GetFolder() const { return folder_; }

 private:
  std::unique_ptr<CCrashReporter> reporter_;
  std::u16string folder_;
  const CDiagnosticOptions* diagnostics_;

 public:
  CPropertyBoolean uploadDumps;
  CPropertyBoolean enabled;
};

CAPIClass* GetCrashHandlerOptionsClass(uint64_t typeKey);
