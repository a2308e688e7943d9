// RtspSdp (rtsp_sdp.h): the medium and codec matching.
#include "engine/rtsp/rtsp_sdp.h"

#include "engine/codec/codec_descriptor.h"
#include "sip/base/ParseBuffer.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

#define RTSP_LOG(expr) QTX_LOG("WRAPPER", utils::logger::kDebug, expr)

bool SameNoCase(const sip::Data& a, const char* b) { return a.isEqualNoCase(sip::Data(b)); }

}  // namespace

void RtspSdp::Parse() {
  sip::ParseBuffer pb(body_.data(), body_.size(), "RtspSdpContext");
  description_.parse(pb);
}

std::unique_ptr<RtspSdp::Medium> RtspSdp::GetMedium(int mediaType, const CodecList* codecs) const {
  if (!description_.isWellFormed()) return nullptr;
  const char* name = nullptr;
  if (mediaType == 0) {
    name = "audio";
  } else if (mediaType == 1) {
    name = "video";
  } else {
    RTSP_LOG("Unsupported media type " << mediaType);
    return nullptr;
  }
  const sip::SdpContents::Session::Medium* chosen = nullptr;
  const CodecProfile* profile = nullptr;
  int payloadType = -1;
  for (const auto& medium : description_.session().media()) {
    if (!SameNoCase(medium.name(), name) || !SameNoCase(medium.protocol(), "RTP/AVP")) continue;
    if (codecs == nullptr || codecs->Profiles().empty()) continue;
    for (const AutoPtr<CodecProfile>& p : codecs->Profiles()) {
      if (!p || p->GetDescriptor() == nullptr) continue;
      const sip::Data& encoding = p->GetDescriptor()->GetEncodingName();
      const bool dynamic = p->PayloadType() >= 96;
      for (const auto& format : medium.codecs()) {
        if (static_cast<long>(format.getRate()) != p->ClockRate() || !format.getName().isEqualNoCase(encoding))
          continue;
        if (!dynamic && format.payloadType() != p->PayloadType()) continue;
        RTSP_LOG((dynamic ? "Found matching dynamic codec " : "Found matching static codec ")
                 << p->GetDescriptor()->GetDisplayName().c_str());
        chosen = &medium;
        profile = p.get();
        payloadType = format.payloadType();
        break;
      }
      if (chosen != nullptr) break;
    }
    if (chosen != nullptr) break;
  }
  if (chosen == nullptr) {
    RTSP_LOG("No matching codec found");
    return nullptr;
  }
  auto out = std::make_unique<Medium>();
  out->mediaType = mediaType;
  out->mediaName = chosen->name();
  out->payloadType = payloadType;
  // The medium's own attributes: the session's (a wildcard control) would point SETUP at the
  // aggregate URL instead of the stream.
  const sip::SdpAttributes& attributes = chosen->attributes();
  if (attributes.exists("control")) {
    out->control = attributes.getValues("control").front();
    RTSP_LOG("  Control: " << out->control.c_str());
  }
  if (attributes.exists("range")) {
    out->range = attributes.getValues("range").front();
    RTSP_LOG("  Range: " << out->range.c_str());
  }
  CodecProfile* copy = nullptr;
  if (CloneAs<CodecProfile>(const_cast<CodecProfile*>(profile), kIidCodecProfile, &copy) == 0 && copy != nullptr) {
    out->profile = AutoPtr<CodecProfile>(copy);
    copy->Release();  // AutoPtr took its own reference
  }
  return out;
}

}  // namespace qtx
