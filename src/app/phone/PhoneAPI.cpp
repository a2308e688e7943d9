// The phone API's methods (Phone.h): argument checks, the shell messages, the phone's life,
// the HTTP request, the free space and the objects handed to the consumer. Application
// thread; a method that completes later reports through a callback.
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/DesktopHelpers.h"
#include "app/base/HTTPRequestAsync.h"
#include "app/contacts/ContactCSVImport.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/APITestClass.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/phone/Phone.h"

namespace {

const char kSource[] = "PhoneAPI";

enum : int { kFailed = 1, kInvalidFile = 5, kAlreadyStarted = 11, kEmptySeparator = 12 };

// Only what a browser should open: a "file:" or custom-scheme URL from a consumer could
// start any handler the desktop knows.
bool IsBrowserURL(const std::u16string& text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == u' ' || text[start] == u'\t')) ++start;
  const std::u16string scheme = U16ToLower(text.substr(start, 8));
  return U16StartsWith(scheme, u"http://") || U16StartsWith(scheme, u"https://") || U16StartsWith(scheme, u"mailto:");
}

}  // namespace

void CPhone::RunCallback(TAPIMethodContext& context, const CVariant& callback, const std::vector<CVariant>& arguments) {
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, callback, arguments);
}

void CPhone::SendChecked(TAPIMethodContext& context, const char16_t* name, size_t count,
                         std::initializer_list<int32_t> types) {
  if (!context.CheckArgumentsOrFail(count, types)) return;
  // The application reads each number as 32 bits: one past them would reach it as another.
  size_t index = 0;
  for (int32_t type : types) {
    int32_t number = 0;
    if (type == CVariant::LONG && !context.IntegerArgument(index, number)) return;
    ++index;
  }
  context.result = CVariant(SendMessageToApplication(name, context.arguments) ? 0 : kFailed);
}

void CPhone::APISetWindowSize(TAPIMethodContext& c) {
  SendChecked(c, u"setWindowSize", 2, {CVariant::LONG, CVariant::LONG});
}
void CPhone::APISetWindowMinSize(TAPIMethodContext& c) {
  SendChecked(c, u"setWindowMinSize", 2, {CVariant::LONG, CVariant::LONG});
}
void CPhone::APISetWindowMaxSize(TAPIMethodContext& c) {
  SendChecked(c, u"setWindowMaxSize", 2, {CVariant::LONG, CVariant::LONG});
}
void CPhone::APISetWindowCaption(TAPIMethodContext& c) { SendChecked(c, u"setWindowCaption", 1, {CVariant::STRING}); }
void CPhone::APIMinimize(TAPIMethodContext& c) { SendChecked(c, u"minimize", 0, {}); }
void CPhone::APIMaximize(TAPIMethodContext& c) { SendChecked(c, u"maximize", 0, {}); }
void CPhone::APIRestore(TAPIMethodContext& c) { SendChecked(c, u"restore", 0, {}); }
void CPhone::APIShow(TAPIMethodContext& c) { SendChecked(c, u"show", 0, {}); }
void CPhone::APIAddMenuItem(TAPIMethodContext& c) {
  SendChecked(c, u"addMenuItem", 4, {CVariant::LONG, CVariant::STRING, CVariant::LONG, CVariant::BOOLEAN});
}
void CPhone::APIAddMenuSeparator(TAPIMethodContext& c) { SendChecked(c, u"addMenuSeparator", 0, {}); }
void CPhone::APIRemoveMenuItem(TAPIMethodContext& c) { SendChecked(c, u"removeMenuItem", 1, {CVariant::LONG}); }
void CPhone::APIEnableMenuItem(TAPIMethodContext& c) {
  SendChecked(c, u"enableMenuItem", 2, {CVariant::LONG, CVariant::BOOLEAN});
}
void CPhone::APICheckMenuItem(TAPIMethodContext& c) {
  SendChecked(c, u"checkMenuItem", 2, {CVariant::LONG, CVariant::BOOLEAN});
}
void CPhone::APILoadMenuItemImage(TAPIMethodContext& c) {
  SendChecked(c, u"loadMenuItemImage", 2, {CVariant::LONG, CVariant::STRING});
}
void CPhone::APIClearMenu(TAPIMethodContext& c) { SendChecked(c, u"clearMenu", 0, {}); }
void CPhone::APILoadTrayIcon(TAPIMethodContext& c) { SendChecked(c, u"loadtrayicon", 1, {CVariant::STRING}); }
void CPhone::APISetTrayTooltip(TAPIMethodContext& c) { SendChecked(c, u"settraytooltip", 1, {CVariant::STRING}); }

void CPhone::APIRegisterCallback(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::SCRIPTOBJECT})) return;
  auto* provider = dynamic_cast<IAPIProvider*>(context.provider);
  const bool stored = provider && provider->SetCallback(context.arguments[0].GetText(), context.arguments[1]);
  context.result = CVariant(stored ? 0 : kFailed);
}

void CPhone::APIApplyOptions(TAPIMethodContext& context) {
  ApplyOptions();
  context.result = CVariant(0);
}

void CPhone::APIStart(TAPIMethodContext& context) { context.result = CVariant(Start() ? 0 : kFailed); }

void CPhone::APIShutdown(TAPIMethodContext&) { Shutdown(); }

void CPhone::APIOpenExternalBrowser(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  const std::u16string& url = context.arguments[0].GetText();
  if (IsBrowserURL(url)) {
    OpenURLInBrowser(url);
  } else {
    LogApp(kSource, __LINE__, eLogLevelWarning, u"openExternalBrowser: only http, https and mailto URLs are opened.");
  }
  context.result = CVariant(0);
}

// A save that did not reach the disk answers 1, with the reason in the "options_save" event
// (and in the error text for callers in this process): answering 0 whatever happened let
// the user interface take settings lost on a full or read-only disk for saved ones.
void CPhone::APISaveOptions(TAPIMethodContext& context) {
  if (PersistOptions(true)) {
    context.result = CVariant(0);
    return;
  }
  context.errorText = options_.LastErrorText();
  context.result = CVariant(kFailed);
}

void CPhone::APIShowFileDialog(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(
          5, {CVariant::STRING, CVariant::STRING, CVariant::STRING, CVariant::STRING, CVariant::LONG}))
    return;
  if (fileDialogPending_) {
    context.result = CVariant(kAlreadyStarted);
    return;
  }
  const std::vector<CVariant> arguments(context.arguments.begin(), context.arguments.begin() + 5);
  const bool sent = SendMessageToApplication(u"openfiledialog", arguments);
  if (sent) fileDialogPending_ = true;
  context.result = CVariant(sent ? 0 : kFailed);
}

void CPhone::APIShowPopupNotification(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(4, {CVariant::STRING, CVariant::STRING, CVariant::LONG, CVariant::BOOLEAN})) return;
  const std::vector<CVariant> arguments = {context.arguments[0],
                                           context.arguments[1],
                                           context.arguments[2],
                                           CVariant::FromLong(options_.popup.autoCloseTime.GetValue()),
                                           CVariant::FromBool(options_.popup.enableNativePopups.GetValue()),
                                           context.arguments[3]};
  context.result = CVariant(SendMessageToApplication(u"showpopup", arguments) ? 0 : kFailed);
}

void CPhone::APIHidePopupNotification(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
  context.result = CVariant(SendMessageToApplication(u"hidepopup", {context.arguments[0]}) ? 0 : kFailed);
}

void CPhone::APIDoHTTPRequestAsync(TAPIMethodContext& context) {
  int32_t method = 0;
  if (!context.CheckArgumentsOrFail(4, {CVariant::LONG, CVariant::LONG, CVariant::STRING, CVariant::STRING}) ||
      !context.IntegerArgument(1, method))
    return;
  // Without a thread no "http-request" would ever come, so the caller hears it now.
  const bool started = CHTTPRequestAsync::Launch(context.arguments[0].GetLong(), method, context.arguments[2].GetText(),
                                                 context.arguments[3].GetText());
  context.result = CVariant(started ? 0 : kFailed);
}

void CPhone::APIGetRemainingCharacterCountSMS(TAPIMethodContext& context) { context.result = CVariant(kFailed); }

void CPhone::APIGetFreeSpace(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::SCRIPTOBJECT})) return;
  double available = 0;
  try {
    available = static_cast<double>(GetFreeDiskSpace(context.arguments[0].GetText()));
  } catch (const std::filesystem::filesystem_error&) {
    context.result = CVariant(kInvalidFile);
    return;
  } catch (const std::exception&) {
    context.result = CVariant(kFailed);
    return;
  }
  RunCallback(context, context.arguments[1], {CVariant::FromDouble(available)});
  context.result = CVariant(0);
}

namespace {
// The first byte of the text's UTF-8 form: a separator or quote beyond ASCII keeps only it.
char FirstByte(const std::u16string& text) {
  const std::string bytes = U16ToUTF8(text);
  return bytes.empty() ? '\0' : bytes[0];
}
}  // namespace

void CPhone::APICreateContactCSVImport(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(3, {CVariant::STRING, CVariant::STRING, CVariant::SCRIPTOBJECT})) return;
  const CVariant callback = context.arguments[2];
  int code = kFailed;
  if (!permissionsManager_.IsFeatureEnabled(u"contacts_csv_import")) {
    code = kFailed;
  } else if (context.arguments[0].GetText().empty() || context.arguments[1].GetText().empty()) {
    code = kEmptySeparator;
  } else {
    // Kept for the consumer until its "release": one of the places it may hold.
    if (context.provider && context.provider->RefuseAtHoldLimit(context)) return;
    // The script side gets one reference, which its "release" or the end of the consumer that
    // asked gives up; this one goes when the method ends.
    const TRefCountPtr<CContactCSVImport> import(new CContactCSVImport(this));
    import->AddScriptReference();
    import->KeepFor(context.provider);
    import->Initialize(FirstByte(context.arguments[0].GetText()), FirstByte(context.arguments[1].GetText()));
    RunCallback(context, callback, {CVariant(0), CVariant(import.Get())});
    context.result = CVariant(0);
    return;
  }
  RunCallback(context, callback, {CVariant(code), CVariant()});
  context.result = CVariant(code);
}

void CPhone::APICreateCall(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::BOOLEAN})) return;
  if (context.arguments.size() < 4) {
    context.result = CVariant(eAPIResultTooFewArguments);
    return;
  }
  if (context.arguments[3].GetType() != CVariant::SCRIPTOBJECT || context.arguments[0].GetText().empty()) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  const CVariant callback = context.arguments[3];
  // (number, video, user data, callback), dialled on the default account.
  const TRefCountPtr<CCall> call =
      Dial(context.arguments[0].GetText(), context.arguments[2], context.arguments[1].GetNumber() != 0);
  const int code = call ? 0 : kFailed;
  RunCallback(context, callback, {CVariant(code), call ? CVariant(call.Get()) : CVariant()});
  context.result = CVariant(code);
}

void CPhone::APIRequestSummary(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1)) return;
  options_.narvio.RequestCallSummary(context.arguments[0].GetText());
  context.result = CVariant(0);
}

void CPhone::APIGetTestObject(TAPIMethodContext& context) {
  CAPITestClass* object = CAPITestClass::Create(context.provider);
  if (!object) {
    context.result = CVariant(kFailed);
    return;
  }
  context.result = CVariant(object);
  object->Release();  // the consumer's value holds it from here
}
