// C entries of the error map: switch it on, split codes, read, add and remove records.
// None of them needs the engine started. Called on the host's thread (any thread works).
#include <cstdint>

#include "engine/core/error_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/core/error_msg.h"

extern "C" {

qtx_result qtxEnableErrorMap(int enable) {
  qtx::ErrorMap::SetEnabled(enable != 0);
  return qtx::kApiSuccess;
}

qtx_result qtxErrorCodeToCause(unsigned code) { return static_cast<qtx_result>(code & 0xffu); }

qtx_result qtxErrorMapGetInfo(int code, int* cause, int* protocol, int* layer, int* layerCode,
                              const char** text, const char** file, int* line,
                              const char** function, unsigned* parentCode) {
  const auto msg = qtx::ErrorMap::GetInstance().Find(code);
  if (!msg) return qtx::kApiFailure;
  if (cause != nullptr) *cause = msg->cause;
  if (protocol != nullptr) *protocol = msg->protocol;
  if (layer != nullptr) *layer = msg->layer;
  if (layerCode != nullptr) *layerCode = msg->layerCode;
  // The texts point into the record: valid until the host removes it.
  if (text != nullptr) *text = msg->text.c_str();
  if (file != nullptr) *file = msg->file.c_str();
  if (line != nullptr) *line = msg->line;
  if (function != nullptr) *function = msg->function.c_str();
  if (parentCode != nullptr) {
    *parentCode = msg->parent ? static_cast<unsigned>(msg->parent->code) : 0u;
  }
  return qtx::kApiSuccess;
}

qtx_result qtxErrorMapGetContext(int code, int* ownerKind, qtx_id* owner) {
  QTX_ENTRY_REQUIRE_ARG(ownerKind);
  QTX_ENTRY_REQUIRE_ARG(owner);
  const auto msg = qtx::ErrorMap::GetInstance().Find(code);
  if (!msg) return qtx::kApiFailure;
  *ownerKind = msg->ownerKind;
  *owner = static_cast<qtx_id>(msg->owner);
  return qtx::kApiSuccess;
}

qtx_result qtxErrorMapRemove(int code, qtx_id owner) {
  if (code != 0) {
    qtx::ErrorMap::GetInstance().Remove(code);
  } else {
    // Owners cross the interface as ids; all bits set (-1) means every record.
    qtx::ErrorMap::GetInstance().RemoveOwner(static_cast<std::intptr_t>(owner));
  }
  return qtx::kApiSuccess;
}

qtx_result qtxErrorMapAdd(int* code, int cause, int protocol, int layer, int layerCode,
                          const char* text, int ownerKind, qtx_id owner, const char* file,
                          int line, const char* function, int parentCode) {
  QTX_ENTRY_REQUIRE_ARG(code);
  *code = qtx::ErrorMap::GetInstance().AddFromHost(cause, protocol, layer, layerCode, text,
                                                   ownerKind, static_cast<std::intptr_t>(owner),
                                                   file, line, function,
                                                   parentCode);
  return qtx::kApiSuccess;
}

}  // extern "C"
