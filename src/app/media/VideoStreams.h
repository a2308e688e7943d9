// The local video server's streams: the camera's (outgoing, at most one, shared by the camera
// test and the calls that send video) and a call's received video (incoming). Each keeps its
// consumer records, one per address handed to the user interface, and writes every frame as
// a BMP part to the connections the server attached to them. Records change on the
// application thread; frames arrive on the capture task's thread (outgoing) and on the
// engine's video thread through the call (incoming).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/base/ExceptionBase.h"
#include "app/framework/RefCount.h"
#include "app/media/Video.h"

class CVideoServer;

// A call's decoded frame in planar I420, on the engine's video thread.
class IVideoDrawIncomingFrame {
 public:
  virtual ~IVideoDrawIncomingFrame() = default;
  virtual void DrawFrame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride,
                         int uStride, int vStride) = 0;
};

class CVideoStreamBase : public TRefCount {
 public:
  // cause: why the camera did not start ("no_camera", "device_busy", "format_refused"; empty
  // when it is not the camera's).
  class InitializationException : public qtx::exception::Base {
   public:
    explicit InitializationException(const std::u16string& reason, std::u16string cause = {})
        : Base(u"Video stream initialization failure : " + reason), cause_(std::move(cause)) {}
    const std::u16string& Cause() const { return cause_; }

   private:
    std::u16string cause_;
  };
  class RestartException : public qtx::exception::Base {
   public:
    explicit RestartException(const std::u16string& reason, std::u16string cause = {})
        : Base(u"Video stream restart failure : " + reason), cause_(std::move(cause)) {}
    const std::u16string& Cause() const { return cause_; }

   private:
    std::u16string cause_;
  };

  // One consumer: the id its address ends in, the connection attached to it (-1: none yet).
  struct FrameRecord {
    explicit FrameRecord(int32_t id, int32_t socket = -1);
    int32_t id;
    int32_t socket;
    int64_t time;  // microseconds of wall-clock time, set when made and when a socket is attached
  };

  virtual IVideoDrawIncomingFrame* GetDrawIncomingFrame() = 0;
  virtual void ScheduleSocketForClosing(int socket) = 0;

  // Application thread. Ids count up from 1 over all streams and are never reused.
  int32_t AddFrameRecord();
  bool RemoveFrameRecord(int32_t id);

  // The server thread's side, each under the stream lock.
  void CollectSockets(std::vector<int>& sockets);
  // Attaches socket to the record id, after send wrote the response head; a record whose head
  // could not be sent is erased. 0 no such record, 1 attached, -1 erased.
  int AttachSocket(int32_t id, int socket, const std::function<bool()>& sendHead);
  bool DetachSocket(int socket);  // the record holding it is erased, the socket scheduled
  void CloseAllSockets();         // closes every record's socket and erases every record
  VideoFormat GetFormat();

 protected:
  explicit CVideoStreamBase(const VideoFormat& format) : format_(format) {}
  // Every record's socket scheduled for closing and every record erased.
  void DropAllRecords();
  // The records into out, whose capacity stays from frame to frame: a frame costs no
  // allocation once the viewers are known. Called by the frame thread under deliveryLock_.
  void CopyRecordsInto(std::vector<FrameRecord>& out);

  VideoFormat format_;
  std::mutex lock_;  // the records and the format
  std::vector<FrameRecord> records_;
  std::mutex deliveryLock_;                   // one frame at a time through deliveryRecords_
  std::vector<FrameRecord> deliveryRecords_;  // the records the frame being sent goes to
};

class CVideoOutgoingStream : public CVideoStreamBase, public ICaptureFrame {
 public:
  // Starts the camera (its RGB frames come here; with useSink its I420 frames go to sink
  // too); throws InitializationException when it does not start.
  CVideoOutgoingStream(CVideoServer* server, const std::u16string& device, const VideoFormat& format,
                       ICaptureFrame* sink, bool useSink);
  ~CVideoOutgoingStream() override;

  IVideoDrawIncomingFrame* GetDrawIncomingFrame() override { return nullptr; }
  void ScheduleSocketForClosing(int socket) override;
  // Throws RestartException.
  void RestartCapturing(const std::u16string& device, const VideoFormat& format);

  void OnVideoFrame(int width, int height, const uint8_t* data, uint64_t size) override;
  void OnVideoFormat(const VideoFormat&) override {}

 private:
  CVideoServer* server_;
  std::vector<uint8_t> padded_;  // rows padded to 4 bytes, for widths that need it
};

class CVideoIncomingStream : public CVideoStreamBase, public IVideoDrawIncomingFrame {
 public:
  CVideoIncomingStream(CVideoServer* server, const VideoFormat& format);
  ~CVideoIncomingStream() override;

  IVideoDrawIncomingFrame* GetDrawIncomingFrame() override { return this; }
  void ScheduleSocketForClosing(int socket) override;
  void DrawFrame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride,
                 int uStride, int vStride) override;

 private:
  CVideoServer* server_;
};
