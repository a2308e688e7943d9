// The diagnostic options: persistence, the file log, the audio debug dump, the provider
// manager's verbose flag, and the API class.
#include "app/options/DiagnosticOptions.h"

#include <memory>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/glue/EngineTable.h"
#include "app/glue/LibraryWrapper.h"

namespace {
const char16_t kVersionLine[] = u"Vorlan5 5.6.13 for Linux 64bit";
}

CAPIClass* GetDiagnosticOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CDiagnosticOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"enableDebug", new CAccessorBasic<C, CPropertyBoolean>(&C::enable_debug_log));
    c->AddProperty(u"extendedDump", new CAccessorBasic<C, CPropertyBoolean>(&C::enable_extra_dump));
    c->AddProperty(u"enableAudioDebug", new CAccessorBasic<C, CPropertyBoolean>(&C::enable_audio_debug));
    c->AddProperty(u"enableVerboseEventLogging",
                   new CAccessorBasic<C, CPropertyBoolean>(&C::enable_verbose_event_logging));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CDiagnosticOptions::CDiagnosticOptions() : CAPIObject(GetDiagnosticOptionsClass(APITypeKey<CDiagnosticOptions>())) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

void CDiagnosticOptions::Persist(PropertyBag& bag, bool save) {
  enable_debug_log.Persist(bag, u"enable_debug_log", save, false);
  enable_extra_dump.Persist(bag, u"enable_extra_dmp", save, false);
  enable_audio_debug.Persist(bag, u"enable_audio_debug", save, false);
  enable_verbose_event_logging.Persist(bag, u"enable_verbose_event_logging", save, false);
  CPersistent::Persist(bag, save);
}

void CDiagnosticOptions::Reset() {
  enable_debug_log = CPropertyBoolean(false);
  enable_extra_dump = CPropertyBoolean(false);
  enable_audio_debug = CPropertyBoolean(false);
  enable_verbose_event_logging = CPropertyBoolean(false);
}

void CDiagnosticOptions::Apply(bool force, const std::u16string& folder) {
  if (!folder.empty()) logFolder_ = folder;
  if (enable_debug_log.ResetModified() || force) {
    if (enable_debug_log) {
      if (logger_) logger_->Start(logFolder_);
      // Logged whether or not the file could be opened, to whatever sink runs.
      LogApp(__FILE__, __LINE__, eLogLevelInfo, kVersionLine);
    } else if (logger_) {
      logger_->Stop();
    }
  }
  if (enable_audio_debug.ResetModified() || force) {
    LogApp(__FILE__, __LINE__, eLogLevelDebug, u"Diagnostic options. Set audio debug.");
    if (enable_audio_debug) {
      XWrapperImp::Engine().StartAudioDebugDump();
    } else {
      XWrapperImp::Engine().StopAudioDebugDump();
    }
  }
  // Force does not count here: only a changed switch reaches the flag.
  if (enable_verbose_event_logging.ResetModified())
    CAPIProviderManager::GetInstance().GetScheduler().SetVerboseLogging(enable_verbose_event_logging);
}

void CDiagnosticOptions::APIApply(TAPIMethodContext&) { Apply(false, std::u16string()); }
