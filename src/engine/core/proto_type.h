// ProtoType_tag: the protocol of an account or protocol manager, shared by the engine and
// the host (start-up entries, account entries). Any thread.
#pragma once

namespace qtx {

enum ProtoType_tag : int { PROTO_SIP = 0, PROTO_IAX = 1, PROTO_NA = 2, PROTO_RTSP = 3 };

}  // namespace qtx
