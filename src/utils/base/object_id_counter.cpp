// The object id counter and its random device.
#include "utils/base/object_id_counter.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace qtx::utils {
namespace {

// The remainder keeps the start below 16,777,216: 20,000,000 ms gives 3,222,784. That leaves over
// four billion ids before the 32-bit counter wraps.
uint32_t StartValue() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) % (uint64_t{1} << 24));
}

}  // namespace

ObjectIdCounter::ObjectIdCounter() : counter_(StartValue()), random_fd_(-1) {
  random_fd_ = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // The destructor does not run when a constructor throws, and here there is no descriptor to
  // close.
  if (random_fd_ < 0) throw std::system_error(errno, std::generic_category(), "open /dev/urandom");
}

ObjectIdCounter::~ObjectIdCounter() {
  if (random_fd_ >= 0) ::close(random_fd_);
}

int ObjectIdCounter::ReadRandom(void* buffer, size_t length) {
  if (!buffer) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  // A read may deliver only part of the request, so the loop asks for the rest. An interrupted
  // read is repeated; end of file counts as failure, since retrying it could loop forever. After
  // -2 the buffer may be partly filled.
  while (done < length) {
    const ssize_t n = ::read(random_fd_, out + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -2;
    done += static_cast<size_t>(n);
  }
  return 0;
}

ObjectIdCounter& GetObjectIdCounter() {
  // A constructor that throws leaves the static uninitialised, so the next call tries again.
  static ObjectIdCounter counter;
  return counter;
}

}  // namespace qtx::utils
