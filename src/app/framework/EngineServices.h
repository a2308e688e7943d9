// The few engine entries the application framework calls, as a table of function pointers
// that the engine glue fills from the engine's function table (tests fill it with doubles).
// The framework never links the engine; an entry left null answers as "not available".
#pragma once

#include <cstdint>

struct FrameworkEngineTable {
  // qtxWriteLog: level, category, source file, line, text (UTF-8).
  int (*writeLog)(int level, const char* category, const char* file, int line, const char* text) = nullptr;
  // qtxAesEncrypt: bytes, output buffer (sized by the caller), length, key text, key type.
  int (*aesEncrypt)(const unsigned char* bytes, char* out, int length, const char* key, int keyType) = nullptr;
  // qtxAesDecryptChecked: base64 text, output buffer, length, key text, key type.
  int (*aesDecryptChecked)(const char* text, unsigned char* out, int length, const char* key, int keyType) = nullptr;
  // qtxDigestBuffer: bytes, length, algorithm code, output buffer (32 bytes), out length.
  int (*digestBuffer)(const unsigned char* bytes, int length, int algorithm, unsigned char* out, int* outLength) = nullptr;
  // qtxDigestFile: UTF-8 path, algorithm code, output buffer (32 bytes), out length.
  int (*digestFile)(const char* path, int algorithm, unsigned char* out, int* outLength) = nullptr;
  // qtxProxyGetForUrl behind a bounded buffer: URL, host buffer, its capacity, port.
  int (*proxyGetForUrl)(const char* url, char* host, int hostCapacity, int* port) = nullptr;
  // qtxAddTimedCustomEvent: callback, user data, delay in milliseconds.
  int (*addTimedCustomEvent)(void (*callback)(void*), void* userData, int delayMs) = nullptr;
  // qtxVerifyCertKeyPair: context, certificate file, the key's password (UTF-8, may be empty),
  // result code, detail code.
  int (*verifyCertKeyPair)(int context, const char* cert, const char* password, int* result, int* detail) = nullptr;
  // qtxErrorMapGetInfo (slot 212): code; out cause, protocol, layer, error id, text, source
  // file, line, function, parent code. 0 when the engine holds a record of the code; the
  // texts belong to that record. Null answers as "no record".
  intptr_t (*errorMapGetInfo)(int code, int* cause, int* protocol, int* layer, int* layerCode, const char** text,
                              const char** file, int* line, const char** function, unsigned* parentCode) = nullptr;
  // qtxErrorMapRemove (slot 214): code, owner (0 with a code: that code's record).
  intptr_t (*errorMapRemove)(int code, uint64_t owner) = nullptr;
};

// Installs the table (not copied: it must outlive every use); null uninstalls. Install
// before other threads use the framework.
void SetFrameworkEngine(const FrameworkEngineTable* table);
const FrameworkEngineTable* GetFrameworkEngine();
