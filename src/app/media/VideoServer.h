// The local video server: HTTP on 127.0.0.1 at a port the system picks, one worker thread
// "Video server" that accepts connections, reads one request line each ("GET /user=N") and
// attaches the connection to the stream holding consumer N; the streams then write every
// frame to it as one BMP part of an endless multipart/x-mixed-replace response. Owned by the
// video options; the streams register themselves and hold a plain pointer back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/base/ExceptionBase.h"
#include "app/framework/WorkerThread.h"
#include "app/framework/RefCount.h"
#include "app/media/VideoStreams.h"

class CVideo;

class CVideoServer : public TRefCount, public CWorkerThread {
 public:
  class InitializationException : public qtx::exception::Base {
   public:
    explicit InitializationException(const std::u16string& reason)
        : Base(u"Video server : Initialization failure : " + reason) {}
  };

  // Binds, listens and starts the thread; throws InitializationException.
  explicit CVideoServer(CVideo* video);
  ~CVideoServer() override;

  void Run() override;
  bool Stop() override { return RequestStop(); }
  bool RequestStop();

  uint16_t GetPort() const { return port_; }
  CVideo* GetVideo() const { return video_; }

  // The camera's stream, shared: the running one restarted with this device and format (may
  // throw CVideoStreamBase::RestartException), else a new one (InitializationException).
  // With useSink the camera's I420 frames go to sink as well (none: removed).
  TRefCountPtr<CVideoOutgoingStream> GetOutgoingStream(const std::u16string& device, const VideoFormat& format,
                                                       ICaptureFrame* sink, bool useSink);
  TRefCountPtr<CVideoIncomingStream> CreateIncomingStream(const VideoFormat& format);
  // The camera stops feeding the call's encoder and keeps capturing for the picture.
  void RemoveIYUVFrameHandler();

  // Any thread, under the server lock.
  bool RegisterOutgoingStream(CVideoOutgoingStream* stream);
  void UnregisterOutgoingStream();
  bool RegisterIncomingStream(CVideoIncomingStream* stream);
  void UnregisterIncomingStream(CVideoIncomingStream* stream);
  std::mutex& Lock() { return lock_; }
  // Closed by the server thread once no frame delivery that copied it is still writing.
  void ScheduleSocketForClosing(int socket);
  // Held shared by a frame delivery from before it copies its consumers until its last send,
  // so that none of the sockets it copied is closed (and its number reused) under it.
  std::shared_mutex& SendGate() { return sendGate_; }

 private:
  struct Pending {
    int socket;
    int64_t time;  // microseconds of wall-clock time
  };
  // A connection that has named no consumer this long is closed.
  static constexpr int64_t kPendingSeconds = 11;
  // How long the thread's poll may sleep: until the oldest waiting connection's deadline,
  // for ever when none waits.
  static int WaitMs(const std::vector<Pending>& pending);
  // Ends the thread's poll (the registry, the closing list or running_ changed).
  void Wake();
  int AcceptConnection();
  bool HandleRequest(int socket);
  bool SendHttpHeader(int socket);
  void OnConnectionClosed(int socket);
  void CloseAllSockets(std::vector<Pending>& pending);
  void DrainClosingList();

  CVideo* video_;  // not owned; outlives the server
  std::atomic<bool> running_{false};
  std::mutex lock_;  // the registry; taken before any stream's lock
  int listener_ = -1;
  int wake_ = -1;  // an eventfd in the thread's poll, written by Wake
  uint16_t port_ = 0;
  CVideoOutgoingStream* outgoing_ = nullptr;
  std::vector<CVideoIncomingStream*> incoming_;
  std::mutex closingLock_;  // only to append or drain; no other lock is taken under it
  std::vector<int> closing_;
  std::shared_mutex sendGate_;
};
