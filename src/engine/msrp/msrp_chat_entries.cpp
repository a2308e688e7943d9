// The chat entries of the function table (msrp_chat_entries.h): each checks that the engine
// runs and hands the request to the MSRP side (msrp_contact_ops.h).
#include "engine/msrp/msrp_chat_entries.h"

#include "engine/msrp/msrp_entry_frame.h"

extern "C" {

qtx_result qtxSendPlainMessage(qtx_id contact, unsigned length, const char* text, qtx_id* message) {
  QTX_ENTRY_REQUIRE_INIT("SendPlainMessage");
  QTX_ENTRY_REQUIRE_ARG(text);
  return MSRP_ENTRY_FORWARD("SendPlainMessage",
                            SendPlainMessage(static_cast<int64_t>(contact), length, text, message));
}

qtx_result qtxSetMessageComposingState(qtx_id contact, int composing) {
  QTX_ENTRY_REQUIRE_INIT("SetMessageComposingState");
  return MSRP_ENTRY_FORWARD("SetMessageComposingState",
                            SetMessageComposingState(static_cast<int64_t>(contact), composing != 0));
}

qtx_result qtxSendCustomMessage(qtx_id contact, const char* mimeType, int length, const void* data, qtx_id* message) {
  QTX_ENTRY_REQUIRE_INIT("SendCustomMessage");
  QTX_ENTRY_REQUIRE_ARG(mimeType);
  QTX_ENTRY_REQUIRE_ARG(data);
  // A negative length is no size: refused before anything is looked up or sent.
  if (length < 0) return qtx::kApiBadArgument;
  return MSRP_ENTRY_FORWARD("SendCustomMessage",
                            SendCustomMessage(static_cast<int64_t>(contact), mimeType, length, data, message));
}

qtx_result qtxChatSessionCreate(qtx_id contact, int flags, int requiredFeatures, qtx_id* session) {
  QTX_ENTRY_REQUIRE_INIT("ChatSessionCreate");
  return MSRP_ENTRY_FORWARD("ChatSessionCreate",
                            ChatSessionCreate(static_cast<int64_t>(contact), flags, requiredFeatures, session));
}

qtx_result qtxChatSessionAccept(qtx_id session, int flags) {
  QTX_ENTRY_REQUIRE_INIT("ChatSessionAccept");
  return MSRP_ENTRY_FORWARD("ChatSessionAccept", ChatSessionAccept(session, flags));
}

qtx_result qtxChatSessionReject(qtx_id session) {
  QTX_ENTRY_REQUIRE_INIT("ChatSessionReject");
  return MSRP_ENTRY_FORWARD("ChatSessionReject", ChatSessionReject(session));
}

qtx_result qtxChatSessionSendMessage(qtx_id session, const char* contentType, int length, const void* data,
                                     uint64_t* message) {
  QTX_ENTRY_REQUIRE_INIT("ChatSessionSendMessage");
  return MSRP_ENTRY_FORWARD("ChatSessionSendMessage",
                            ChatSessionSendMessage(session, contentType, length, data, message));
}

qtx_result qtxChatSessionSetComposing(qtx_id session, int flag) {
  QTX_ENTRY_REQUIRE_INIT("ChatSessionSetComposing");
  return MSRP_ENTRY_FORWARD("ChatSessionSetComposing", ChatSessionSetComposing(session, flag != 0));
}

qtx_result qtxChatSessionEnd(qtx_id sessionOrContact) {
  QTX_ENTRY_REQUIRE_INIT("ChatSessionEnd");
  return MSRP_ENTRY_FORWARD("ChatSessionEnd", ChatSessionEnd(static_cast<int64_t>(sessionOrContact)));
}

}  // extern "C"
