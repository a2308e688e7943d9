// The response to one request of the RTSP client: bound to the client's libcurl easy handle
// just before the request starts, it fills itself from libcurl's header and body callbacks
// (the status line, the headers it knows as typed headers, the body). Filled and then handed
// to the request's handler on the client's thread; no lock.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>

#include "engine/rtsp/rtsp_header.h"
#include "engine/rtsp/rtsp_lookup.h"
#include "engine/rtsp/rtsp_transport_header.h"
#include "sip/base/Data.h"

namespace qtx {

class RtspMessage {
 public:
  // Binds a new, empty message to the handle's callbacks.
  explicit RtspMessage(CURL* handle);
  // An unbound message; `noResponse` marks one that stands for a failure without any reply.
  explicit RtspMessage(bool noResponse);
  // Copies are unbound.
  RtspMessage(const RtspMessage& other);
  RtspMessage& operator=(const RtspMessage& other);
  ~RtspMessage();

  static size_t OnHeaderData(char* buffer, size_t size, size_t count, void* message);
  static size_t OnBodyData(char* buffer, size_t size, size_t count, void* message);
  // One header-callback line, CR LF included.
  void ParseLine(const char* line, size_t length);

  bool NoResponse() const { return noResponse_; }
  // Marks a completed transfer that brought no usable reply (a status below 200).
  void SetNoResponse() { noResponse_ = true; }
  int GetStatusCode() const { return statusCode_; }
  const sip::Data& GetReason() const { return reason_; }
  const sip::Data& GetBody() const { return body_; }
  const sip::Data& GetRawHeaders() const { return rawHeaders_; }
  bool IsValid() const { return valid_; }

  bool HasPublic() const { return Has(kRtspPublic); }
  bool HasContentBase() const { return Has(kRtspContentBase); }
  bool HasContentEncoding() const { return Has(kRtspContentEncoding); }
  bool HasContentLength() const { return Has(kRtspContentLength); }
  bool HasContentLocation() const { return Has(kRtspContentLocation); }
  bool HasContentType() const { return Has(kRtspContentType); }
  bool HasTransport() const { return Has(kRtspTransport); }
  const rtsp::PublicHeader* GetPublic() const { return Get<rtsp::PublicHeader>(kRtspPublic); }
  const rtsp::UrlHeader* GetContentBase() const { return Get<rtsp::UrlHeader>(kRtspContentBase); }
  const rtsp::GenericHeader* GetContentEncoding() const { return Get<rtsp::GenericHeader>(kRtspContentEncoding); }
  const rtsp::IntegerHeader* GetContentLength() const { return Get<rtsp::IntegerHeader>(kRtspContentLength); }
  const rtsp::UrlHeader* GetContentLocation() const { return Get<rtsp::UrlHeader>(kRtspContentLocation); }
  const rtsp::MimeHeader* GetContentType() const { return Get<rtsp::MimeHeader>(kRtspContentType); }
  const rtsp::TransportHeader* GetTransport() const { return Get<rtsp::TransportHeader>(kRtspTransport); }

 private:
  bool Has(int kind) const { return headers_[kind] != nullptr; }
  template <typename T>
  const T* Get(int kind) const {
    return dynamic_cast<const T*>(headers_[kind].get());
  }
  void CopyFrom(const RtspMessage& other);
  // Forgets the reply so far for the next one of the same transfer.
  void StartOver();
  void ParseStatusLine(const char* line, size_t length);
  void ParseHeader(const char* line, size_t length);
  void OnBody(const char* data, size_t n);

  bool noResponse_ = false;
  CURL* handle_ = nullptr;  // null in copies and unbound messages
  unsigned lineCount_ = 0;  // 0: the next line is the status line
  bool headersEnded_ = false;  // the empty line ending the header block came
  bool valid_ = true;
  int statusCode_ = 0;
  sip::Data reason_;
  sip::Data rawHeaders_;  // every header line as received
  std::unique_ptr<RtspHeader> headers_[kRtspHeaderSlots];
  sip::Data body_;
  int remainingBody_ = 0;  // from Content-Length, less each body chunk
};

}  // namespace qtx
