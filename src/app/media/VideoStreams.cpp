// The local video server's streams and their consumer records.

#include "app/media/VideoStreams.h"

#include <libyuv/convert_argb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <string>

#include "app/framework/AppLog.h"
#include "app/media/VideoServer.h"

namespace {

constexpr char kSource[] = "V:APP";
constexpr int kDebug = 5;
constexpr char kBoundary[] = "\r\n--myboundary\r\n";

std::atomic<int32_t> nextConsumer{1};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// All of it, or false; never a broken-pipe signal for a viewer that went away.
bool SendAll(int socket, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(socket, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 54-byte header of a bottom-up 24-bit picture.
void WriteBmpHeader(uint8_t* at, uint32_t fileSize, int width, int height) {
  std::memset(at, 0, 54);
  at[0] = 'B';
  at[1] = 'M';
  Put32(at + 2, fileSize);
  Put32(at + 10, 54);
  Put32(at + 14, 40);
  Put32(at + 18, static_cast<uint32_t>(width));
  Put32(at + 22, static_cast<uint32_t>(height));
  Put16(at + 26, 1);
  Put16(at + 28, 24);
}

// A part's two header lines for a picture of size bytes, written into out; their length.
size_t PartHeader(char (&out)[64], uint32_t size) {
  const int n = std::snprintf(out, sizeof out, "Content-Type:image/bmp\r\nContent-Length: %u\r\n\r\n", size);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

CVideoStreamBase::FrameRecord::FrameRecord(int32_t id_, int32_t socket_) : id(id_), socket(socket_), time(Now()) {}

int32_t CVideoStreamBase::AddFrameRecord() {
  std::lock_guard<std::mutex> hold(lock_);
  const int32_t id = nextConsumer.fetch_add(1);
  records_.emplace_back(id);
  return id;
}

bool CVideoStreamBase::RemoveFrameRecord(int32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->id != id) continue;
    if (it->socket != -1) ScheduleSocketForClosing(it->socket);
    records_.erase(it);
    return true;
  }
  return false;
}

void CVideoStreamBase::CollectSockets(std::vector<int>& sockets) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const FrameRecord& r : records_)
    if (r.socket != -1) sockets.push_back(r.socket);
}

int CVideoStreamBase::AttachSocket(int32_t id, int socket, const std::function<bool()>& sendHead) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->id != id) continue;
    // A later request for the same consumer takes its record: the earlier connection would
    // otherwise stay open, unwritten, for as long as the program runs.
    if (it->socket != -1 && it->socket != socket) ScheduleSocketForClosing(it->socket);
    it->socket = socket;
    it->time = Now();
    if (sendHead()) return 1;
    ScheduleSocketForClosing(socket);
    records_.erase(it);
    return -1;
  }
  return 0;
}

bool CVideoStreamBase::DetachSocket(int socket) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->socket != socket) continue;
    ScheduleSocketForClosing(socket);
    records_.erase(it);
    return true;
  }
  return false;
}

void CVideoStreamBase::CloseAllSockets() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const FrameRecord& r : records_)
    if (r.socket != -1) ::close(r.socket);
  records_.clear();
}

VideoFormat CVideoStreamBase::GetFormat() {
  std::lock_guard<std::mutex> hold(lock_);
  return format_;
}

void CVideoStreamBase::DropAllRecords() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const FrameRecord& r : records_)
    if (r.socket != -1) ScheduleSocketForClosing(r.socket);
  records_.clear();
}

void CVideoStreamBase::CopyRecordsInto(std::vector<FrameRecord>& out) {
  std::lock_guard<std::mutex> hold(lock_);
  out.assign(records_.begin(), records_.end());
}

CVideoOutgoingStream::CVideoOutgoingStream(CVideoServer* server, const std::u16string& device,
                                           const VideoFormat& format, ICaptureFrame* sink, bool useSink)
    : CVideoStreamBase(format), server_(server) {
  if (!server_->GetVideo()->StartCapture(device, format, useSink ? sink : nullptr, this))
    throw InitializationException(u"Video outgoing stream : Failed to start capturing.",
                                  CaptureFailureText(server_->GetVideo()->LastFailure()));
  server_->RegisterOutgoingStream(this);
  LogApp(kSource, __LINE__, kDebug, u"Video outgoing stream : Created.");
}

CVideoOutgoingStream::~CVideoOutgoingStream() {
  server_->UnregisterOutgoingStream();
  DropAllRecords();
  // Returns once no frame is being delivered into this stream any more.
  server_->GetVideo()->StopCapture();
  LogApp(kSource, __LINE__, kDebug, u"Video outgoing stream : Destroyed.");
}

void CVideoOutgoingStream::ScheduleSocketForClosing(int socket) { server_->ScheduleSocketForClosing(socket); }

void CVideoOutgoingStream::RestartCapturing(const std::u16string& device, const VideoFormat& format) {
  if (!server_->GetVideo()->RestartCapture(device, format))
    throw RestartException(u"Video outgoing stream : Failed to restart capturing.",
                           CaptureFailureText(server_->GetVideo()->LastFailure()));
  {
    std::lock_guard<std::mutex> hold(lock_);
    format_ = format;
  }
  LogApp(kSource, __LINE__, kDebug, u"Video outgoing stream : Restarted capturing.");
}

void CVideoOutgoingStream::OnVideoFrame(int width, int height, const uint8_t* data, uint64_t size) {
  std::shared_lock<std::shared_mutex> gate(server_->SendGate());
  std::lock_guard<std::mutex> delivering(deliveryLock_);
  std::vector<FrameRecord>& records = deliveryRecords_;
  CopyRecordsInto(records);
  if (records.empty()) return;
  // Rows of a BMP picture are padded to 4 bytes; the camera's rows are packed. Widths whose
  // rows are already a multiple of 4 (640, 352, 1280, 176) go out as they came.
  const uint64_t row = static_cast<uint64_t>(width) * 3;
  const uint64_t paddedRow = (row + 3) / 4 * 4;
  if (width > 0 && height > 0 && paddedRow != row && data != nullptr && size == row * static_cast<uint64_t>(height)) {
    padded_.assign(paddedRow * static_cast<uint64_t>(height), 0);
    for (int r = 0; r < height; ++r) std::memcpy(padded_.data() + r * paddedRow, data + r * row, row);
    data = padded_.data();
    size = padded_.size();
  }
  const uint32_t length = static_cast<uint32_t>(size) + 54;
  char head[64];
  const size_t headLength = PartHeader(head, length);
  uint8_t bmp[54];
  WriteBmpHeader(bmp, length, width, height);
  for (const FrameRecord& r : records) {
    if (r.socket == -1) continue;
    if (!SendAll(r.socket, head, headLength)) continue;
    if (SendAll(r.socket, bmp, sizeof bmp) && size != 0 && data != nullptr)
      SendAll(r.socket, data, static_cast<uint32_t>(size));
    SendAll(r.socket, kBoundary, sizeof kBoundary - 1);
  }
}

CVideoIncomingStream::CVideoIncomingStream(CVideoServer* server, const VideoFormat& format)
    : CVideoStreamBase(format), server_(server) {
  LogApp(kSource, __LINE__, kDebug, u"Video incoming stream : Created.");
  server_->RegisterIncomingStream(this);
}

CVideoIncomingStream::~CVideoIncomingStream() {
  server_->UnregisterIncomingStream(this);
  DropAllRecords();
  LogApp(kSource, __LINE__, kDebug, u"Video incoming stream : Destroyed.");
}

void CVideoIncomingStream::ScheduleSocketForClosing(int socket) { server_->ScheduleSocketForClosing(socket); }

void CVideoIncomingStream::DrawFrame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                     int yStride, int uStride, int vStride) {
  if (width <= 0 || height <= 0) return;
  std::shared_lock<std::shared_mutex> gate(server_->SendGate());
  std::lock_guard<std::mutex> delivering(deliveryLock_);
  std::vector<FrameRecord>& records = deliveryRecords_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    records.assign(records_.begin(), records_.end());
    if (records.empty()) return;
    if (format_.width != width || format_.height != height) format_ = VideoFormat(width, height, 0, 0);
  }
  const uint32_t row = (static_cast<uint32_t>(width) * 24 + 31) / 32 * 4;
  const uint32_t total = row * static_cast<uint32_t>(height) + 54;
  char head[64];
  const size_t headLength = PartHeader(head, total);
  std::vector<uint8_t> picture(total, 0);  // the part's one allocation
  WriteBmpHeader(picture.data(), total, width, height);
  // A negative height writes the top row last: the rows end up bottom-up, as the header says.
  libyuv::I420ToRGB24(y, yStride, u, uStride, v, vStride, picture.data() + 54, static_cast<int>(row), width, -height);
  for (const FrameRecord& r : records) {
    if (r.socket == -1) continue;
    if (!SendAll(r.socket, head, headLength)) continue;
    SendAll(r.socket, picture.data(), picture.size());
    SendAll(r.socket, kBoundary, sizeof kBoundary - 1);
  }
}
