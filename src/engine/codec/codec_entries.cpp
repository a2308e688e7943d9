// Codec entries: the default user's codec list and the codec manager's codec facts.
#include "engine/codec/codec_entries.h"

#include "engine/codec/codec_manager.h"
#include "engine/codec/user_codec_list.h"
#include "engine/core/entry_frame.h"

namespace {

// The host enumerates codec ids 0..44.
constexpr int kHostCodecIdCount = 45;

}  // namespace

extern "C" qtx_result qtxAddCodec(int codecId) {
  QTX_ENTRY_REQUIRE_INIT("AddCodec");
  // The host is not told about a codec that could not be added.
  qtx::UserCodecList::Default().AddCodec(codecId);
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxClearCodecList() {
  QTX_ENTRY_REQUIRE_INIT("ClearCodecList");
  qtx::UserCodecList::Default().Clear();
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxGetCodecIdCount() { return kHostCodecIdCount; }

extern "C" qtx_result qtxGetCodecInfo(int codecId, int* minBitrate, int* maxBitrate, int* defaultBitrate, int* flags,
                                      char* name, int nameSize) {
  return QTX_ENTRY_RESULT(qtx::CodecManager::GetInstance().GetCodecInfo(codecId, minBitrate, maxBitrate, defaultBitrate,
                                                                        flags, name, nameSize));
}
