// Headers of the components that define real entries of the function table. Included by the
// table's own files so that every real entry's definition is checked against its row.
// An owner that turns a row REAL adds its header here (one line).
#pragma once

#include "engine/audio/audio_entries.h"
#include "engine/call/call_entries.h"
#include "engine/codec/codec_entries.h"
#include "engine/core/cert_entries.h"
#include "engine/core/error_entries.h"
#include "engine/core/fetch_entries.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/core/log_entries.h"
#include "engine/core/proxy_entries.h"
#include "engine/core/regex_entries.h"
#include "engine/core/security_entries.h"
#include "engine/net/net_entries.h"
#include "engine/rtp/rtp_port_entries.h"
#include "engine/sip/sip_entries.h"
#include "engine/sip/sip_settings_entries.h"
#include "engine/sip/sip_user_entries.h"
#include "engine/sip/video_entries.h"
#include "engine/sip/zrtp_entries.h"
#include "engine/sip/stun_entries.h"
#include "engine/sip/probe_entries.h"
#include "engine/msrp/file_transfer_entries.h"
#include "engine/msrp/msrp_account_entries.h"
#include "engine/msrp/msrp_chat_entries.h"
#include "engine/msrp/msrp_entries.h"
