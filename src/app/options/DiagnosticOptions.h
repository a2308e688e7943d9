// CDiagnosticOptions: the troubleshooting switches (the debug log file, the engine's audio
// debug dump, verbose event logging and the stored extended-dump choice). The section
// "diagnostics" of Config.xml; applied first of all option groups. Application thread.
#pragma once

#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"

class AppLogger;

class CDiagnosticOptions : public IResettable, public CPersistent, public CAPIObject {
 public:
  CDiagnosticOptions();
  ~CDiagnosticOptions() override = default;

  // The application logger whose file log "enableDebug" starts and stops; not owned.
  void SetLogger(AppLogger* logger) { logger_ = logger; }
  AppLogger* GetLogger() const { return logger_; }
  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // folder: the log folder; an empty text keeps the one stored by an earlier apply.
  void Apply(bool force, const std::u16string& folder);
  void APIApply(TAPIMethodContext& context);
  const std::u16string& GetLogFolder() const { return logFolder_; }

 private:
  std::u16string logFolder_;

 public:
  CPropertyBoolean enable_debug_log;
  CPropertyBoolean enable_extra_dump;  // stored and shown; nothing acts on it
  CPropertyBoolean enable_audio_debug;
  CPropertyBoolean enable_verbose_event_logging;

 private:
  AppLogger* logger_ = nullptr;
};

CAPIClass* GetDiagnosticOptionsClass(uint64_t typeKey);
