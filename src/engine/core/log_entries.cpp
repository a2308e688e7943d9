// C entries of the log manager and the user agent. They work before the engine is started
// and after it is stopped (no initialised check). Called on the host's thread.
#include "engine/core/log_entries.h"

#include <ctime>
#include <string>

#include "engine/core/entry_frame.h"
#include "engine/core/log_manager.h"
#include "engine/core/version.h"

extern "C" {

qtx_result qtxSetLogFile(const char* path) {
  std::string name;
  if (path == nullptr) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    name = qtx::DefaultLogFileName(local);
    path = name.c_str();
  }
  return QTX_ENTRY_RESULT(qtx::LogManager::GetInstance().Configure(path, nullptr, 5, 0, 0));
}

qtx_result qtxCloseLog() { return QTX_ENTRY_RESULT(qtx::LogManager::GetInstance().Close()); }

qtx_result qtxLogMessage(const char* text) {
  ::qtx::utils::logger::Log(::qtx::utils::logger::kDebug, QTX_API_CATEGORY, QTX_API_SOURCE,
                            __LINE__, text != nullptr ? text : "");
  return qtx::kApiSuccess;
}

qtx_result qtxSetUserAgentProduct(const char* product) {
  qtx::SetUserAgentProduct(product);
  return qtx::kApiSuccess;
}

qtx_result qtxConfigureLog(const char* path, const char* backupPath, int level,
                           uint64_t maxSize, int flags) {
  return QTX_ENTRY_RESULT(
      qtx::LogManager::GetInstance().Configure(path, backupPath, level, maxSize, flags));
}

qtx_result qtxWriteLog(int level, const char* category, const char* file, int line,
                       const char* text) {
  QTX_ENTRY_REQUIRE_ARG(category);
  QTX_ENTRY_REQUIRE_ARG(text);
  qtx::LogManager::GetInstance().Write(level, category, file, line, text);
  return qtx::kApiSuccess;
}

qtx_result qtxCloseLogEx() { return QTX_ENTRY_RESULT(qtx::LogManager::GetInstance().Close()); }

qtx_result qtxSetLogCallback(qtx_slot callback, void* context) {
  return QTX_ENTRY_RESULT(qtx::LogManager::GetInstance().SetCallback(
      reinterpret_cast<qtx_log_callback>(callback), context));
}

}  // extern "C"
