// Log lines of the service layer: printf-style, cut at 4095 bytes, handed with the source
// file and line to the installed context (category "XSVC" in the application's log).
// Dropped while no context is installed. Callable from any thread.
#pragma once

namespace XCommonImp {

void LogError(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogWarning(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogInfo(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogDebug(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace XCommonImp

#define XLOG_ERROR(...) ::XCommonImp::LogError(__FILE__, __LINE__, __VA_ARGS__)
#define XLOG_WARNING(...) ::XCommonImp::LogWarning(__FILE__, __LINE__, __VA_ARGS__)
#define XLOG_INFO(...) ::XCommonImp::LogInfo(__FILE__, __LINE__, __VA_ARGS__)
#define XLOG_DEBUG(...) ::XCommonImp::LogDebug(__FILE__, __LINE__, __VA_ARGS__)
