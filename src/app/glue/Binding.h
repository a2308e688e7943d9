// The glue's process-wide binding of the engine: the function table filled by the engine,
// the callback table it hands out with the glue's routers written into it, the default phone
// handler, the error-code mode and the engine start and stop that create and delete the
// handle registry. Called by the library wrapper and the phone on the application thread.
#pragma once

#include <cstdint>

#include "app/glue/EngineTable.h"
#include "app/glue/HandlerInterfaces.h"

namespace XWrapperImp {

// The error record of GetLastErrorInfo and SetLastErrorInfo.
struct ErrorInfo {
  uint32_t localError = 0;
  uint32_t cause = 0;
  const char* text = nullptr;  // NUL-terminated UTF-8, or null
  uint32_t protocolCode = 0;
  uint32_t layer = 0;
  uint32_t further = 0;
};

// Tests bind a recording table through this; the default is qtxFillFunctionTable.
void SetFunctionTableFiller(FunctionTableFiller filler);

// Fills the function table (version 99), switches the engine's error map on, obtains the
// callback table and installs the routers, the video callback and the event queue. The
// engine's answers are not looked at. The handler must stay valid until UnbindEngine.
void BindEngine(IPhoneHandler* handler, void* context);
// Stops a running engine (as DeleteHandleRegistry) and hands the callback table back; the
// framework's engine services are uninstalled first.
void UnbindEngine();
void SetErrorCodeMode(bool on);
bool GetErrorCodeMode();
// The last step of BindEngine.
void InstallCallbacks(qtx_slot* table, void* context);

// Starts the engine's call manager and creates the registry; answers the engine's start
// result (0 started), so a refused start is not reported as success.
int64_t CreateHandleRegistry(uint16_t sipUdpPort, const char* certificates, uint32_t length);
int64_t DeleteHandleRegistry();

void GetLastErrorInfo(ErrorInfo* record);
// Registers an application-made failure in the engine's error map; the engine's code becomes
// the last error code.
uint32_t SetLastErrorInfo(const ErrorInfo& record);
uint32_t SetLastError(uint32_t localError, uint32_t cause, const char* text, uint32_t protocolCode, uint32_t layer,
                      uint32_t further);

// The default phone handler while bound (null before the first binding).
IPhoneHandler* PhoneHandler();
// The callback table the routers are installed in (null while unbound).
qtx_slot* CallbackTable();

// Error-code conversion of the routers of failure events: the code a handler receives, and
// the clean-up after it returned.
int32_t ConvertErrorCode(int32_t code);
void FinishErrorCode(int32_t code);

}  // namespace XWrapperImp
