// The crash-handler options: the section "crash_handler", the apply and the API class.
#include "app/options/CrashHandlerOptions.h"

#include "app/options/DiagnosticOptions.h"

CAPIClass* GetCrashHandlerOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CCrashHandlerOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"enabled", new CAccessorBasic<C, CPropertyBoolean>(&C::enabled));
    c->AddProperty(u"uploadDumps", new CAccessorBasic<C, CPropertyBoolean>(&C::uploadDumps));
    c->AddProperty(u"hasPendingReports", NewReadOnlyAccessor<C>([](C& crash) {
                     return CVariant::FromBool(crash.GetReporter().HasPendingReports());
                   }));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    c->AddMethod(u"processPendingReports", new CMethod<C>(&C::APIProcessPendingReports));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CCrashHandlerOptions::CCrashHandlerOptions(CPhone* phone, const std::u16string& folder,
                                           const CDiagnosticOptions* diagnostics, const std::string& uploadURL)
    : CAPIObject(GetCrashHandlerOptionsClass(APITypeKey<CCrashHandlerOptions>())),
      reporter_(std::make_unique<CCrashReporter>(phone, folder, uploadURL)), folder_(folder),
      diagnostics_(diagnostics) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

void CCrashHandlerOptions::Persist(PropertyBag& bag, bool save) {
  enabled.Persist(bag, u"enabled", save, false);
  uploadDumps.Persist(bag, u"upload_dumps", save, false);
  CPersistent::Persist(bag, save);
}

void CCrashHandlerOptions::Reset() {
  enabled = CPropertyBoolean(true);
  uploadDumps = CPropertyBoolean(true);
}

void CCrashHandlerOptions::Apply(bool force) {
  if ((uploadDumps.ResetModified() || force) && reporter_->HasDatabase())
    reporter_->GetDatabase()->SetUploadsEnabled(uploadDumps.GetValue());
  if ((enabled.ResetModified() || force) && enabled.GetValue())
    reporter_->StartHandler(diagnostics_ ? diagnostics_->GetLogger() : nullptr);
}

void CCrashHandlerOptions::APIProcessPendingReports(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(4, {CVariant::BOOLEAN, CVariant::BOOLEAN, CVariant::STRING, CVariant::STRING}))
    return;
  reporter_->ProcessPendingReports(context.arguments[0].GetBool(), context.arguments[1].GetBool(),
                                   context.arguments[2].GetText(), context.arguments[3].GetText());
  context.result = CVariant(0);
}
