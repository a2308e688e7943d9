// The glue's binding of the engine, engine start and stop, and the error records
// (Binding.h). Application thread; PhoneHandler and Registry are also read by the
// trampolines and the file-transfer data routers on engine threads.
#include "app/glue/Binding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "app/framework/EngineServices.h"
#include "app/glue/HandleRegistry.h"
#include "engine/api/entries.h"
#include "engine/core/proxy_entries.h"

namespace XWrapperImp {
namespace {

// Holds the glue's process-wide state and the steps that connect it to the engine and take it
// apart again. BindEngine fills the function table, obtains the callback table and installs the
// framework services, routers and event queue. CreateHandleRegistry then starts the call manager,
// and UnbindEngine undoes these steps beginning with the registry. The error functions share
// lastErrorCode, which links a failure event or a SetLastError call to a later GetLastErrorInfo.
// The phone and registry pointers are atomic because engine threads read them too.
struct GlueState {
  FunctionTableFiller filler = &qtxFillFunctionTable;
  std::atomic<IPhoneHandler*> phone{nullptr};
  qtx_slot* callbacks = nullptr;
  bool errorCodeMode = false;
  uint32_t lastErrorCode = 0;
  std::atomic<CHandleRegistry*> registry{nullptr};
  // Owns the characters that ErrorInfo::text points to after GetLastErrorInfo.
  std::string lastErrorText;
  // Its address is handed to the framework, so it lives in this static state and not on a stack.
  FrameworkEngineTable framework;
};

GlueState& State() {
  // Built on first use, so it is ready even when another static object's constructor calls into
  // the glue.
  static GlueState state;
  return state;
}

// ---- the framework's engine services: the rows' types differ, so each gets an adapter ----

int WriteLogAdapter(int level, const char* category, const char* file, int line, const char* text) {
  return static_cast<int>(Engine().WriteLog(level, category, file, line, text));
}

int AesEncryptAdapter(const unsigned char* bytes, char* out, int length, const char* key, int keyType) {
  // A negative length cast to size_t would become a huge count, so it is refused before the engine
  // sees it. The decrypting adapter does the same.
  if (length < 0) return -1;
  return static_cast<int>(Engine().AesEncrypt(reinterpret_cast<const char*>(bytes), out,
                                              static_cast<size_t>(length), key, keyType));
}

int AesDecryptAdapter(const char* text, unsigned char* out, int length, const char* key, int keyType) {
  if (length < 0) return -1;
  return static_cast<int>(
      Engine().AesDecryptChecked(text, reinterpret_cast<char*>(out), static_cast<size_t>(length), key, keyType));
}

int DigestBufferAdapter(const unsigned char* bytes, int length, int algorithm, unsigned char* out, int* outLength) {
  return static_cast<int>(Engine().DigestBuffer(reinterpret_cast<const char*>(bytes), length, algorithm,
                                                reinterpret_cast<char*>(out), outLength));
}

int DigestFileAdapter(const char* path, int algorithm, unsigned char* out, int* outLength) {
  return static_cast<int>(Engine().DigestFile(path, algorithm, reinterpret_cast<char*>(out), outLength));
}

// The engine writes into a buffer of its fixed size; the host's buffer may be smaller. A host
// that does not fit is a failure, not a truncated proxy name.
int ProxyGetForUrlAdapter(const char* url, char* host, int hostCapacity, int* port) {
  // The host is copied and the port written through these pointers, so a missing one or a buffer
  // without room is refused up front.
  if (host == nullptr || hostCapacity <= 0 || port == nullptr) return -1;
  char buffer[qtx::kProxyHostBufferSize] = {};
  const int result = static_cast<int>(Engine().ProxyGetForUrl(url, buffer, port));
  if (result != 0) return result;
  // Guarantees an end for strlen even if the engine filled the buffer to its last byte.
  buffer[sizeof buffer - 1] = '\0';
  const size_t length = std::strlen(buffer);
  // The NUL needs room as well: a host of 5 characters fits a capacity of 6, while 5 answers -2.
  // The port may already have been written by then, so it counts only together with the answer 0.
  if (length + 1 > static_cast<size_t>(hostCapacity)) return -2;
  std::memcpy(host, buffer, length + 1);
  return 0;
}

int AddTimedCustomEventAdapter(void (*callback)(void*), void* userData, int delayMs) {
  // Cast to unsigned, a delay of -1 would turn into more than four billion milliseconds.
  if (delayMs < 0) return -1;
  return static_cast<int>(Engine().AddTimedCustomEvent(callback, userData, static_cast<unsigned>(delayMs)));
}

int VerifyCertKeyPairAdapter(int context, const char* cert, const char* password, int* result, int* detail) {
  return static_cast<int>(Engine().VerifyCertKeyPair(context, cert, password, result, detail));
}

intptr_t ErrorMapGetInfoAdapter(int code, int* cause, int* protocol, int* layer, int* layerCode, const char** text,
                                const char** file, int* line, const char** function, unsigned* parentCode) {
  return Engine().ErrorMapGetInfo(code, cause, protocol, layer, layerCode, text, file, line, function, parentCode);
}

intptr_t ErrorMapRemoveAdapter(int code, uint64_t owner) { return Engine().ErrorMapRemove(code, owner); }

void InstallFrameworkEngine() {
  FrameworkEngineTable& t = State().framework;
  t.writeLog = &WriteLogAdapter;
  t.aesEncrypt = &AesEncryptAdapter;
  t.aesDecryptChecked = &AesDecryptAdapter;
  t.digestBuffer = &DigestBufferAdapter;
  t.digestFile = &DigestFileAdapter;
  t.proxyGetForUrl = &ProxyGetForUrlAdapter;
  t.addTimedCustomEvent = &AddTimedCustomEventAdapter;
  t.verifyCertKeyPair = &VerifyCertKeyPairAdapter;
  t.errorMapGetInfo = &ErrorMapGetInfoAdapter;
  t.errorMapRemove = &ErrorMapRemoveAdapter;
  // Published last, so that nobody who asks for the table finds a row still empty.
  SetFrameworkEngine(&t);
}

// ---- trampolines ----

void WakeUpTrampoline(void* context) {
  // The pointer is loaded once into a local, so the test and the call see the same handler.
  if (IPhoneHandler* phone = State().phone.load()) phone->OnEventsPending(context);
}

// Drops the engine's first value and forwards the other five unchanged.
void VideoTrampoline(uint64_t /*first*/, uint64_t v2, uint64_t v3, uint64_t v4, uint64_t v5, uint64_t v6) {
  if (IPhoneHandler* phone = State().phone.load()) phone->OnVideo(v2, v3, v4, v5, v6);
}

}  // namespace

void InstallRouters(qtx_slot* table);  // CallbackRouters.cpp

CHandleRegistry* Registry() { return State().registry.load(); }
IPhoneHandler* PhoneHandler() { return State().phone.load(); }
qtx_slot* CallbackTable() { return State().callbacks; }

void SetFunctionTableFiller(FunctionTableFiller filler) {
  // Takes effect at the next BindEngine, where the filler is called. Null brings the default back.
  State().filler = filler != nullptr ? filler : &qtxFillFunctionTable;
}

// The order matters: the table must be filled before any call through Engine(), and the callback
// table must exist before the routers are written into it.
void BindEngine(IPhoneHandler* handler, void* context) {
  GlueState& s = State();
  s.phone.store(handler);
  Engine().Reset(qtx::kFunctionTableVersion);
  s.filler(Engine().Slots());
  // The row is probed because a filler may leave the table empty. The handler stays stored even
  // then, so PhoneHandler() already answers it.
  if (Engine().At(CEngineTable::kEnableErrorMap) == nullptr) return;  // nothing to bind to
  Engine().EnableErrorMap(1);
  // Cleared first, so that a failed creation leaves null here and not the table of an earlier
  // binding.
  s.callbacks = nullptr;
  Engine().CreateCallbackTable(qtx::kCallbackTableVersion, &s.callbacks);
  InstallFrameworkEngine();
  InstallCallbacks(s.callbacks, context);
}

void InstallCallbacks(qtx_slot* table, void* context) {
  // Without a table the routers are skipped, but the video callback and the event queue are still
  // set. The routers go in before InitEventQueue receives the table, so the queue starts with the
  // slots filled.
  if (table != nullptr) InstallRouters(table);
  Engine().SetVideoCallback(reinterpret_cast<qtx_slot>(&VideoTrampoline));
  Engine().InitEventQueue(table, &WakeUpTrampoline, context);
}

void UnbindEngine() {
  GlueState& s = State();
  // Must come first: the registry's destructor calls DestroyCallManager through the function table
  // and needs the binding intact.
  DeleteHandleRegistry();
  // The framework's services call through the function table: gone before the binding is.
  if (GetFrameworkEngine() == &s.framework) SetFrameworkEngine(nullptr);
  // The row is null when nothing was ever bound, and calling through it would crash.
  if (Engine().At(CEngineTable::kDestroyCallbackTable) != nullptr) Engine().DestroyCallbackTable(s.callbacks);
  s.callbacks = nullptr;
}

// With the mode on, handlers receive the engine's own codes and the glue leaves the error map's
// records alone. With it off they receive causes.
void SetErrorCodeMode(bool on) { State().errorCodeMode = on; }
bool GetErrorCodeMode() { return State().errorCodeMode; }

int64_t CreateHandleRegistry(uint16_t sipUdpPort, const char* certificates, uint32_t length) {
  if (Engine().At(CEngineTable::kInitCallManager) == nullptr) return -7;  // never bound
  DeleteHandleRegistry();  // replacing it without would lose it with its maps
  auto* registry = new CHandleRegistry(sipUdpPort);
  // Stored before the call manager starts, so that a router called during the start already finds
  // it.
  State().registry.store(registry);
  const int64_t started = Engine().InitCallManager(State().callbacks, sipUdpPort, uint16_t{0});
  // Certificates are optional: null or a length of 0 skips them. They are added whatever the start
  // answered, and the result of adding them is not part of the answer.
  if (certificates != nullptr && length != 0) {
    Engine().AddCertificatesDirect(certificates, static_cast<int>(length));
  }
  // The registry stays in place after a refused start too, until DeleteHandleRegistry or the next
  // create removes it.
  return started;
}

int64_t DeleteHandleRegistry() {
  // Without a registry this does nothing, so it may be called repeatedly, as UnbindEngine and
  // CreateHandleRegistry do. Registry() still answers the object while its destructor stops the
  // call manager.
  if (CHandleRegistry* registry = State().registry.load()) {
    delete registry;  // stops the engine's call manager before any map goes
    State().registry.store(nullptr);
  }
  return 0;
}

int32_t ConvertErrorCode(int32_t code) {
  GlueState& s = State();
  // In error-code mode the code passes through and is not remembered, so GetLastErrorInfo does not
  // learn of it.
  if (s.errorCodeMode) return code;
  // Remembers the engine's code and not the cause returned below, because the error map is
  // searched by code.
  s.lastErrorCode = static_cast<uint32_t>(code);
  return static_cast<int32_t>(Engine().ErrorCodeToCause(static_cast<unsigned>(code)));
}

void FinishErrorCode(int32_t code) {
  // Takes the record out of the map once the handler has returned. A handler that wants the
  // details must therefore call GetLastErrorInfo before it returns.
  if (!State().errorCodeMode) Engine().ErrorMapRemove(code, qtx_id{0});
}

void GetLastErrorInfo(ErrorInfo* record) {
  if (record == nullptr) return;
  *record = ErrorInfo{};
  GlueState& s = State();
  // Code 0 stands for no failure so far, and the caller keeps the blank record written above.
  if (s.lastErrorCode == 0) return;
  int local = 0, protocol = 0, layer = 0, cause = 0, line = 0;
  const char* text = nullptr;
  const char* file = nullptr;
  const char* function = nullptr;
  unsigned parent = 0;
  if (Engine().ErrorMapGetInfo(static_cast<int>(s.lastErrorCode), &cause, &protocol, &layer, &local, &text, &file,
                               &line, &function, &parent) != 0) {
    return;
  }
  record->localError = static_cast<uint32_t>(local);
  record->cause = static_cast<uint32_t>(cause);
  record->protocolCode = static_cast<uint32_t>(protocol);
  record->layer = static_cast<uint32_t>(layer);
  // Copied because the engine's text belongs to its error map. The pointer given out holds until
  // the next successful GetLastErrorInfo replaces the string.
  s.lastErrorText = text != nullptr ? text : "";
  record->text = s.lastErrorText.c_str();
}

uint32_t SetLastErrorInfo(const ErrorInfo& record) {
  return SetLastError(record.localError, record.cause, record.text, record.protocolCode, record.layer, record.further);
}

// The engine expects cause, protocol code, layer and local error in that order, while this
// function takes the local error first. Keep the two orders apart when changing either call.
uint32_t SetLastError(uint32_t localError, uint32_t cause, const char* text, uint32_t protocolCode, uint32_t layer,
                      uint32_t further) {
  // If the engine assigns no code this stays 0, which GetLastErrorInfo reads as no error.
  int code = 0;
  Engine().ErrorMapAdd(&code, static_cast<int>(cause), static_cast<int>(protocolCode), static_cast<int>(layer),
                       static_cast<int>(localError), text != nullptr ? text : "", -1, qtx_id{0}, "", 0, "",
                       static_cast<int>(further));
  State().lastErrorCode = static_cast<uint32_t>(code);
  return static_cast<uint32_t>(code);
}

// ---- the registry ----

CHandleRegistry::CHandleRegistry(uint16_t /*sipUdpPort*/) {}

// A destructor's body runs before its members are destroyed, so the maps still exist while the
// call manager shuts down.
CHandleRegistry::~CHandleRegistry() { Engine().DestroyCallManager(); }

}  // namespace XWrapperImp
