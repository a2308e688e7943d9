// The local video server and its streams with a real HTTP client of the test's own: request
// lines, the response head, BMP parts of the camera's and a call's pictures, consumer ids,
// connections taken over, refused or timed out, and viewers that went away.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "../camera/TestCamera.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/media/Video.h"
#include "app/media/VideoDevices.h"
#include "app/media/VideoServer.h"

namespace {

using namespace std::chrono_literals;

// Exactly 240 bytes, which is the count the tests read to get the head and nothing after it. It
// already ends in the first boundary line, so the next byte on the connection belongs to a part's
// own header.
constexpr char kHead[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n"
    "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\nExpires: Thu, Jan 01 1970 00:00:00 GMT\r\n"
    "Pragma: no-cache\r\n\r\n--myboundary\r\n";

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // The socket is closed before failure is reported, so -1 leaves the caller nothing to clean
    // up. A descriptor that is returned belongs to the caller, who closes it.
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end the
// test process. The result is dropped, so a failed send shows up only when the expected answer
// doesn't arrive.
void Send(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Exactly count bytes within the time, or what came before it ran out or the peer closed.
std::string Read(int fd, size_t count, std::chrono::milliseconds limit = 30s) {
  std::string out;
  // One deadline covers the whole read. Each poll gets only the time still left, so a peer that
  // trickles bytes can't stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    // Asking for no more than is still missing keeps later bytes in the socket for the next Read,
    // which is how the head, a part's header and its pixels are read apart.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// True once the peer closed within the time (whatever came before is skipped).
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Both an orderly end (0) and an error such as a reset (-1) count as closed. Received bytes
    // only send the loop round again, under the same deadline.
    if (n <= 0) return true;
  }
}

// Reads a little-endian number from the highest byte down: 28 00 00 00 (hex) gives 40. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended into the upper bits. There is no
// bounds check, so callers assert the size of the string first.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// One part as it arrives: its header line's length, the BMP header and the pixel bytes.
struct Part {
  uint32_t contentLength = 0;
  std::string bmp;
};

// Leaves the connection just behind the boundary line that follows the part, so that calls can be
// chained. If the header doesn't come in time or starts differently, the result is an empty part
// with length 0, which the callers' size checks then report.
Part ReadPart(int fd) {
  Part part;
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    // The header's length isn't known beforehand, so it is taken byte by byte. A larger read could
    // swallow the first pixel bytes, which must stay for the read by content length.
    const std::string byte = Read(fd, 1);
    if (byte.empty()) return part;
    head += byte;
  }
  const std::string prefix = "Content-Type:image/bmp\r\nContent-Length: ";
  if (head.rfind(prefix, 0) != 0) return part;
  // stoul stops at the carriage return behind the digits, so the rest of the header needs no
  // cutting off.
  part.contentLength = static_cast<uint32_t>(std::stoul(head.substr(prefix.size())));
  part.bmp = Read(fd, part.contentLength);
  // These 16 bytes are the line end after the pixels and the next boundary line. Leaving them
  // unread would put them in front of the next part's header and fail its prefix check.
  EXPECT_EQ(Read(fd, 16), "\r\n--myboundary\r\n");
  return part;
}

// Voluntary context switches (sleeps) of each thread of this process, by thread id.
std::map<std::string, long> Sleeps() {
  std::map<std::string, long> sleeps;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        sleeps[task.path().filename()] = std::stol(line.substr(line.find(':') + 1));
  }
  // A thread that ends while the directory is being walked has no readable status and is simply
  // left out of the map.
  return sleeps;
}

// Each test gets its own server over a video controller with one 640 x 480 camera. The tests act
// as viewers through plain sockets, and draw or push frames into the streams directly instead of
// waiting for a real camera.
class VideoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera_ = &camera_test::TestCamera::Installed();
    camera_->SetDevices({{U"Cam", {{640, 480}}}});
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    // The sink holds this, so it has to be uninstalled before the fixture goes. The lock lets log
    // lines arrive from another thread while a test reads them through Log().
    target->sink = [this](const char*, int, int, const std::u16string& message, const std::u16string&) {
      std::lock_guard<std::mutex> hold(logLock_);
      log_ += U16ToUTF8(message) + "\n";
    };
    SetAppLogTarget(target);
    devices_ = MakeCounted<CVideoDevices>();
    video_ = MakeCounted<CVideo>(devices_.Get());
    server_ = MakeCounted<CVideoServer>(video_.Get());
  }
  // The order is the reverse of the making: the server was built on the video controller, so it
  // goes first. The log target is removed last, so that what both say while ending still reaches a
  // live log_.
  void TearDown() override {
    server_.Reset();
    video_.Reset();
    SetAppLogTarget(nullptr);
  }
  std::string Log() {
    std::lock_guard<std::mutex> hold(logLock_);
    return log_;
  }
  // A connection attached to consumer id, its head read.
  int Attach(int32_t id) {
    const int fd = Connect(server_->GetPort());
    Send(fd, "GET /user=" + std::to_string(id) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Read(fd, 240), kHead);
    return fd;
  }

  camera_test::TestCamera* camera_ = nullptr;
  TRefCountPtr<CVideoDevices> devices_;
  TRefCountPtr<CVideo> video_;
  TRefCountPtr<CVideoServer> server_;
  std::mutex logLock_;
  std::string log_;
};

TEST_F(VideoServerTest, RequestLines) {
  TRefCountPtr<CVideoIncomingStream> stream = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  struct Row {
    std::string request;
    bool answered;
  } rows[] = {
      {"GET /user=% HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET/user=%", true},
      {"get /user=% HTTP/1.1\r\n\r\n", false},
      {"GET /user= HTTP/1.1\r\n\r\n", false},
      {"GET /user=99999 HTTP/1.1\r\n\r\n", false},  // nobody's id
  };
  for (const Row& row : rows) {
    // Every row has a fresh record, so no result depends on a connection left by the row before.
    const int32_t id = stream->AddFrameRecord();
    std::string request = row.request;
    const size_t mark = request.find('%');
    // The mark becomes a valid id, so the lower-case "get" row fails for its method alone. The
    // second row shows that neither the space after GET nor a line end is needed.
    if (mark != std::string::npos) request.replace(mark, 1, std::to_string(id));
    const int fd = Connect(server_->GetPort());
    Send(fd, request);
    // An answer may take up to 30 seconds on a slow machine, but silence can only be shown by
    // waiting it out, so the refused rows use a short 300 ms.
    const std::string answer = Read(fd, 240, row.answered ? 30000ms : 300ms);
    EXPECT_EQ(answer, row.answered ? std::string(kHead) : std::string()) << row.request;
    ::close(fd);
    stream->RemoveFrameRecord(id);
  }
  // Split over two sends: the first alone must name the consumer.
  const int32_t id = stream->AddFrameRecord();
  const int fd = Connect(server_->GetPort());
  Send(fd, "GET /us");
  std::this_thread::sleep_for(200ms);  // lets the server read the first piece on its own
  Send(fd, "er=" + std::to_string(id) + " HTTP/1.1\r\n\r\n");
  // The two pieces together would name a living consumer. Silence therefore shows that the server
  // judges the first piece alone and doesn't collect the rest.
  EXPECT_EQ(Read(fd, 240, 500ms), "");
  ::close(fd);
  EXPECT_NE(Log().find("Video server : No stream is matched to the request.("), std::string::npos);
}

TEST_F(VideoServerTest, IdsCountUpOverAllStreamsAndAreNeverReused) {
  TRefCountPtr<CVideoIncomingStream> one = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  TRefCountPtr<CVideoIncomingStream> two = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  const int32_t a = one->AddFrameRecord();
  const int32_t b = two->AddFrameRecord();
  EXPECT_GT(a, 0);
  // Both streams draw from one counter. If a is 7, b is 8, and the record added after a was
  // removed gets 9 rather than 7 again.
  EXPECT_EQ(b, a + 1);
  EXPECT_TRUE(one->RemoveFrameRecord(a));
  EXPECT_FALSE(one->RemoveFrameRecord(a));
  EXPECT_FALSE(one->RemoveFrameRecord(b)) << "another stream's id";
  EXPECT_EQ(one->AddFrameRecord(), b + 1);
  const int fd = Connect(server_->GetPort());
  Send(fd, "GET /user=" + std::to_string(a) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Read(fd, 240, 300ms), "") << "a removed id is answered by nothing";
  ::close(fd);
}

TEST_F(VideoServerTest, IncomingPicturesAreBottomUpBitmapsWithPaddedRows) {
  TRefCountPtr<CVideoIncomingStream> stream = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  const int32_t id = stream->AddFrameRecord();
  const int withoutSocket = stream->AddFrameRecord();  // costs nothing per frame
  (void)withoutSocket;
  const int fd = Attach(id);
  // 641 x 3 rows: white on top, black below.
  const int w = 641, h = 4;
  // Chroma planes are half size, rounded up: 641 luma columns need 321 chroma columns, and 4 rows
  // need 2. Luma 16 with chroma 128 is black, and 235 is white.
  std::vector<uint8_t> y(static_cast<size_t>(w) * h, 16), u(321 * 2, 128), v(321 * 2, 128);
  std::memset(y.data(), 235, w);
  stream->GetDrawIncomingFrame()->DrawFrame(w, h, y.data(), u.data(), v.data(), w, 321, 321);
  const Part part = ReadPart(fd);
  // A row has 641 x 3 = 1923 bytes and is padded to the next multiple of 4, 1924. Four rows make
  // 7696 bytes, and the 54 header bytes bring the part to 7750.
  EXPECT_EQ(part.contentLength, 1924u * h + 54);
  ASSERT_EQ(part.bmp.size(), 1924u * h + 54);
  EXPECT_EQ(part.bmp.substr(0, 2), "BM");
  // The offsets follow the BMP layout: file size at 2, start of the pixels at 10, info header size
  // at 14, width at 18, height at 22 and bits per pixel at 28. The positive height is what marks
  // the rows as stored bottom up.
  EXPECT_EQ(Le32(part.bmp, 2), 1924u * h + 54);
  EXPECT_EQ(Le32(part.bmp, 10), 54u);
  EXPECT_EQ(Le32(part.bmp, 14), 40u);
  EXPECT_EQ(Le32(part.bmp, 18), 641u);
  EXPECT_EQ(Le32(part.bmp, 22), 4u);
  EXPECT_EQ(static_cast<uint8_t>(part.bmp[28]), 24);
  // 54 + 1924 x 3 = 5826, the start of the fourth stored row. White there and black at 54 prove
  // that the picture was flipped.
  const size_t top = 54 + 1924u * 3;  // the last stored row is the picture's top
  EXPECT_EQ(static_cast<uint8_t>(part.bmp[top]), 255);
  EXPECT_EQ(static_cast<uint8_t>(part.bmp[54]), 0);
  EXPECT_EQ(part.bmp[54 + 1923], '\0') << "the row's padding byte";
  // The stream was created for 320 x 240, so 641 can only have come from the drawn frame.
  EXPECT_EQ(stream->GetFormat().width, 641) << "the stored format follows the picture";
  ::close(fd);
}

TEST_F(VideoServerTest, TheCamerasStreamIsSharedAndItsPartsGoOutAsTheyCame) {
  TRefCountPtr<CVideoOutgoingStream> test = server_->GetOutgoingStream(u"", VideoFormat(640, 480, 15, 0), nullptr, false);
  TRefCountPtr<CVideoOutgoingStream> call = server_->GetOutgoingStream(u"", VideoFormat(640, 480, 15, 0), nullptr, true);
  // Equal device name and format yield the same object, so test and call are two counted
  // references to one stream, and the consumer added through either belongs to both.
  EXPECT_EQ(test.Get(), call.Get());
  EXPECT_NE(Log().find("Video outgoing stream : Restarted capturing."), std::string::npos);
  EXPECT_TRUE(camera_->IsOpen());
  const int fd = Attach(test->AddFrameRecord());

  struct Row {
    int width, height;
    size_t size;
    uint32_t contentLength;
  } rows[] = {
      {640, 2, 640 * 3 * 2, 640 * 3 * 2 + 54},  // rows already a multiple of 4: as they came
      {0, 0, 0, 54},                            // an empty frame: the header alone
      {2, 2, 12, 16 + 54},                      // 6-byte rows padded to 8
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> pixels(row.size);
    // Rising values make any moved, dropped or swapped byte visible. They wrap after 255, which is
    // harmless for the comparison.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 1);
    test->OnVideoFrame(row.width, row.height, pixels.empty() ? nullptr : pixels.data(), row.size);
    const Part part = ReadPart(fd);
    EXPECT_EQ(part.contentLength, row.contentLength) << row.width;
    ASSERT_EQ(part.bmp.size(), row.contentLength);
    if (row.width == 640) {
      EXPECT_EQ(part.bmp.substr(54), std::string(pixels.begin(), pixels.end()));
    }
    if (row.width == 2) {
      // The explicit length of 16 is needed because the expected bytes contain zeros, at which a
      // plain literal would end. Bytes 1 to 6 come first, so these rows are padded but not
      // flipped, unlike those of an incoming picture.
      EXPECT_EQ(part.bmp.substr(54), std::string("\x01\x02\x03\x04\x05\x06\0\0\x07\x08\x09\x0a\x0b\x0c\0\0", 16));
    }
  }

  test.Reset();  // the camera test ends: the call's stream goes on
  EXPECT_TRUE(camera_->IsOpen());
  call.Reset();  // the last user: the camera stops and the consumer is closed
  EXPECT_FALSE(camera_->IsOpen());
  EXPECT_TRUE(ClosedWithin(fd, 30s));
  ::close(fd);
}

TEST_F(VideoServerTest, NoCameraMeansNoOutgoingStream) {
  camera_->SetDevices({});
  // The controller filled its device list when SetUp made it, so the emptied camera only counts
  // after a refresh.
  video_->RefreshDevices();
  try {
    server_->GetOutgoingStream(u"", VideoFormat(640, 480, 15, 0), nullptr, false);
    FAIL() << "no exception";
  } catch (const CVideoStreamBase::InitializationException& e) {
    EXPECT_EQ(e.GetMessage(), u"Video stream initialization failure : Video outgoing stream : Failed to start capturing.");
  }
}

TEST_F(VideoServerTest, ALaterConnectionTakesTheRecordAndTheEarlierIsClosed) {
  TRefCountPtr<CVideoIncomingStream> stream = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  const int32_t id = stream->AddFrameRecord();
  const int first = Attach(id);
  const int second = Attach(id);
  // Waiting for this close before drawing also settles that only the second connection is left to
  // receive the frame.
  EXPECT_TRUE(ClosedWithin(first, 30s)) << "a descriptor lost per reconnect otherwise";
  std::vector<uint8_t> y(4 * 2, 16), uv(2, 128);
  stream->GetDrawIncomingFrame()->DrawFrame(4, 2, y.data(), uv.data(), uv.data(), 4, 2, 2);
  // A row of 4 pixels has 12 bytes and needs no padding, so the part holds 24 + 54 = 78 bytes.
  EXPECT_EQ(ReadPart(second).contentLength, 12u * 2 + 54);
  ::close(first);
  ::close(second);
}

TEST_F(VideoServerTest, ViewersThatWentAwayDoNotEndTheProcess) {
  TRefCountPtr<CVideoIncomingStream> stream = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  const int fd = Attach(stream->AddFrameRecord());
  ::close(fd);
  std::vector<uint8_t> y(320 * 240, 16), uv(160 * 120, 128);
  // One frame wouldn't be enough: the first send after the viewer closed can still succeed, and
  // only later ones meet the error. Reaching the end of the test is the check, since a SIGPIPE
  // would kill the process.
  for (int i = 0; i < 50; ++i)  // sends into a closed connection: errors, never SIGPIPE
    stream->GetDrawIncomingFrame()->DrawFrame(320, 240, y.data(), uv.data(), uv.data(), 320, 160, 160);
  SUCCEED();
}

TEST_F(VideoServerTest, AnotherUsersConnectionIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TRefCountPtr<CVideoIncomingStream> stream = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  const int32_t id = stream->AddFrameRecord();
  // Read before the fork, so that the child needs nothing from the server object. The server's
  // thread exists only in the parent, which goes on serving while the child connects.
  const uint16_t port = server_->GetPort();
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. The child leaves through _exit so that it doesn't run the parent's exit handlers
    // or flush its copied buffers.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    const int fd = Connect(port);
    if (fd < 0) _exit(4);
    const std::string request = "GET /user=" + std::to_string(id) + " HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char byte;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 30000) <= 0) _exit(5);
    _exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 6);  // closed (or reset) without a byte
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  // The code names the step that failed: 3 for changing the user, 4 for connecting, 5 for no
  // reaction within 30 seconds, 6 for receiving a byte.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(Log().find("Video server : Refused a connection of another user.("), std::string::npos);
}

TEST_F(VideoServerTest, AConnectionThatNamesNobodyIsClosedAfterTenSeconds) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = Connect(server_->GetPort());
  EXPECT_FALSE(ClosedWithin(fd, 9s));
  EXPECT_TRUE(ClosedWithin(fd, 30s));
  // The two waits alone would accept a close after 9.5 seconds. The clock was started before
  // connecting, so the measured time can't come out shorter than the server's own wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(Log().find("Video server : Closing socket due to timeout.("), std::string::npos);
  ::close(fd);
}

// The server's thread (the one thread its making added) sleeps while nothing happens: it
// used to wake ten times a second; a viewer that connects afterwards is served at once.
TEST_F(VideoServerTest, AnIdleServersThreadSleepsAndStillServes) {
  // The server from SetUp has to go first. Otherwise its thread would be in the snapshot, and the
  // new server's thread couldn't be told apart as the one added.
  server_.Reset();
  const std::map<std::string, long> before = Sleeps();
  server_ = MakeCounted<CVideoServer>(video_.Get());
  std::string thread;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (thread.empty() && std::chrono::steady_clock::now() < until) {
    for (const auto& [tid, sleeps] : Sleeps())
      if (!before.count(tid)) thread = tid;
    if (thread.empty()) std::this_thread::yield();
  }
  ASSERT_FALSE(thread.empty());
  const long first = Sleeps()[thread];
  std::this_thread::sleep_for(1500ms);
  // Waking ten times a second would give about 15 here. The allowance of 2 leaves room for the
  // thread still settling after its start.
  EXPECT_LE(Sleeps()[thread] - first, 2) << "wake-ups of the idle server's thread in 1.5 s";

  TRefCountPtr<CVideoIncomingStream> stream = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  const int fd = Attach(stream->AddFrameRecord());
  ::close(fd);
}

TEST_F(VideoServerTest, TheThreadEndsWithTheServer) {
  TRefCountPtr<CVideoIncomingStream> stream = server_->CreateIncomingStream(VideoFormat(320, 240, 15, 0));
  const int fd = Attach(stream->AddFrameRecord());
  stream.Reset();
  server_.Reset();
  EXPECT_TRUE(ClosedWithin(fd, 30s));
  // Taken right after the server was released, so both lines must be there by then: letting go of
  // the last reference has to wait for the thread to finish.
  const std::string log = Log();
  EXPECT_NE(log.find("Video server thread finished."), std::string::npos);
  EXPECT_NE(log.find("Video server : Destroyed."), std::string::npos);
  ::close(fd);
}

}  // namespace
