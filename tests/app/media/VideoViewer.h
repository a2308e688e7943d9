// A viewer of the local video server for the tests: connects to a stream's URL
// ("http://localhost:PORT/user=N", always reached on 127.0.0.1), checks the response head and
// reads the BMP parts one by one. Used by rows in the test process and by rows whose server is
// in the real program; no gtest inside, so a forked child can use it. One thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace videotest {

// One picture as a BMP part carries it: 24-bit, rows padded to 4 bytes.
struct BmpPicture {
  int width = 0;
  int height = 0;     // positive: the rows are stored bottom-up
  std::string bytes;  // the whole BMP
  struct Rgb {
    int r = -1, g = -1, b = -1;
  };
  // The pixel at x, y counted from the top left as the picture shows; -1s outside.
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= (height < 0 ? -height : height)) return {};
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t line = height > 0 ? static_cast<size_t>(height - 1 - y) : static_cast<size_t>(y);
    const size_t at = 54 + line * row + static_cast<size_t>(x) * 3;
    if (at + 3 > bytes.size()) return {};
    return {static_cast<uint8_t>(bytes[at + 2]), static_cast<uint8_t>(bytes[at + 1]), static_cast<uint8_t>(bytes[at])};
  }
};

class VideoViewer {
 public:
  explicit VideoViewer(const std::string& url) {
    const size_t colon = url.rfind(':');
    const size_t slash = url.find('/', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || slash == std::string::npos) return;
    const int port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request = "GET " + url.substr(slash) + " HTTP/1.1\r\n\r\n";
    connected_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~VideoViewer() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True once the server closed the connection (or it never opened).
  bool Closed() const { return closed_ || !connected_; }
  VideoViewer(const VideoViewer&) = delete;
  VideoViewer& operator=(const VideoViewer&) = delete;

  // The next part's picture within limit (the response head first, once); false when the
  // connection closed, the time ran out or what came is not a BMP part.
  bool Next(BmpPicture& picture, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!connected_) return false;
    if (!headRead_) {
      const size_t end = Until("\r\n--myboundary\r\n", deadline);
      if (end == std::string::npos || data_.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 ||
          data_.find("multipart/x-mixed-replace; boundary=myboundary") == std::string::npos)
        return false;
      data_.erase(0, end);
      headRead_ = true;
    }
    const size_t headEnd = Until("\r\n\r\n", deadline);
    const std::string prefix = "Content-Type:image/bmp\r\nContent-Length: ";
    if (headEnd == std::string::npos || data_.rfind(prefix, 0) != 0) return false;
    const size_t length = std::strtoul(data_.c_str() + prefix.size(), nullptr, 10);
    if (!Have(headEnd + length + 16, deadline) || data_.compare(headEnd + length, 16, "\r\n--myboundary\r\n") != 0)
      return false;
    picture.bytes = data_.substr(headEnd, length);
    data_.erase(0, headEnd + length + 16);
    if (length < 54 || picture.bytes.compare(0, 2, "BM") != 0) return false;
    picture.width = static_cast<int32_t>(Le32(picture.bytes, 18));
    picture.height = static_cast<int32_t>(Le32(picture.bytes, 22));
    return true;
  }

 private:
  static uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
  }
  // Reads until data_ holds piece: the offset just after it, npos when it did not come.
  size_t Until(const std::string& piece, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const size_t at = data_.find(piece);
      if (at != std::string::npos) return at + piece.size();
      if (!ReadSome(deadline)) return std::string::npos;
    }
  }
  bool Have(size_t count, std::chrono::steady_clock::time_point deadline) {
    while (data_.size() < count)
      if (!ReadSome(deadline)) return false;
    return true;
  }
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    data_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool headRead_ = false;
  bool closed_ = false;
  std::string data_;  // what came and was not taken yet
};

}  // namespace videotest
