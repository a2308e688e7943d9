// A reader of the minidump files the crash handler writes, from the format's published
// layout (header, stream directory, system information, exception, thread list with the
// AMD64 context and stack memory, module list with names and CodeView build ids). Test only.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace crashtest {

struct Module {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;
  std::vector<uint8_t> buildId;
};

struct Minidump {
  bool valid = false;
  std::string error;
  uint16_t architecture = 0;
  uint32_t platform = 0;
  uint32_t exceptionThread = 0;
  uint32_t signal = 0;
  uint32_t signalCode = 0;
  uint64_t faultAddress = 0;
  uint32_t crashingThread = 0;
  uint64_t instructionPointer = 0;
  uint64_t stackPointer = 0;
  uint64_t stackStart = 0;
  uint32_t stackSize = 0;
  std::vector<Module> modules;
};

class MinidumpReader {
 public:
  static Minidump Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    MinidumpReader r(s.str());
    return r.Parse();
  }

 private:
  explicit MinidumpReader(std::string bytes) : b_(std::move(bytes)) {}

  bool Has(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  uint64_t U(uint64_t at, int n) const {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b_[at + i]);
    return v;
  }

  Minidump Fail(Minidump d, const std::string& why) {
    d.error = why;
    return d;
  }

  Minidump Parse() {
    Minidump d;
    if (!Has(0, 32) || U(0, 4) != 0x504d444d) return Fail(d, "no MDMP header");
    const uint32_t count = static_cast<uint32_t>(U(8, 4));
    const uint32_t dir = static_cast<uint32_t>(U(12, 4));
    if (!Has(dir, uint64_t{count} * 12)) return Fail(d, "directory out of the file");
    bool exception = false, threads = false, system = false, modules = false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t type = static_cast<uint32_t>(U(dir + i * 12, 4));
      const uint32_t size = static_cast<uint32_t>(U(dir + i * 12 + 4, 4));
      const uint32_t rva = static_cast<uint32_t>(U(dir + i * 12 + 8, 4));
      if (!Has(rva, size)) return Fail(d, "stream out of the file");
      if (type == 7 && size >= 56) {
        d.architecture = static_cast<uint16_t>(U(rva, 2));
        d.platform = static_cast<uint32_t>(U(rva + 20, 4));
        system = true;
      } else if (type == 6 && size >= 168) {
        d.exceptionThread = static_cast<uint32_t>(U(rva, 4));
        d.signal = static_cast<uint32_t>(U(rva + 8, 4));
        d.signalCode = static_cast<uint32_t>(U(rva + 12, 4));
        d.faultAddress = U(rva + 24, 8);
        exception = true;
      } else if (type == 3 && size >= 4) {
        if (U(rva, 4) < 1 || !Has(rva + 4, 48)) return Fail(d, "no thread");
        const uint64_t t = rva + 4;
        d.crashingThread = static_cast<uint32_t>(U(t, 4));
        d.stackStart = U(t + 24, 8);
        d.stackSize = static_cast<uint32_t>(U(t + 32, 4));
        if (!Has(U(t + 36, 4), d.stackSize)) return Fail(d, "stack out of the file");
        const uint32_t contextSize = static_cast<uint32_t>(U(t + 40, 4));
        const uint32_t context = static_cast<uint32_t>(U(t + 44, 4));
        if (contextSize < 256 || !Has(context, contextSize)) return Fail(d, "context out of the file");
        d.stackPointer = U(context + 152, 8);
        d.instructionPointer = U(context + 248, 8);
        threads = true;
      } else if (type == 4 && size >= 4) {
        const uint32_t n = static_cast<uint32_t>(U(rva, 4));
        if (!Has(rva + 4, uint64_t{n} * 108)) return Fail(d, "modules out of the file");
        for (uint32_t k = 0; k < n; ++k) {
          const uint64_t m = rva + 4 + uint64_t{k} * 108;
          Module module;
          module.base = U(m, 8);
          module.size = static_cast<uint32_t>(U(m + 8, 4));
          const uint32_t nameRva = static_cast<uint32_t>(U(m + 20, 4));
          if (!Has(nameRva, 4) || !Has(nameRva + 4, U(nameRva, 4))) return Fail(d, "module name out of the file");
          for (uint64_t c = 0; c < U(nameRva, 4) / 2; ++c) module.name += static_cast<char>(U(nameRva + 4 + c * 2, 2));
          const uint32_t cvSize = static_cast<uint32_t>(U(m + 76, 4));
          const uint32_t cvRva = static_cast<uint32_t>(U(m + 80, 4));
          if (cvSize >= 4 && Has(cvRva, cvSize) && U(cvRva, 4) == 0x4270454c)
            module.buildId.assign(b_.begin() + cvRva + 4, b_.begin() + cvRva + cvSize);
          d.modules.push_back(module);
        }
        modules = true;
      }
    }
    if (!exception || !threads || !system || !modules) return Fail(d, "a stream is missing");
    d.valid = true;
    return d;
  }

  std::string b_;
};

// The GNU build id of an ELF file, from its section headers; empty when it has none.
inline std::vector<uint8_t> BuildIdOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string f = s.str();
  auto u = [&f](uint64_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(f[at + i]);
    return v;
  };
  if (f.size() < 64 ||
      f.compare(0, 4,
                "\x7f"
                "ELF") != 0 ||
      f[4] != 2)
    return {};
  const uint64_t shoff = u(0x28, 8);
  const uint64_t shentsize = u(0x3a, 2), shnum = u(0x3c, 2);
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + i * shentsize;
    if (sh + 64 > f.size() || u(sh + 4, 4) != 7) continue;  // SHT_NOTE
    uint64_t at = u(sh + 0x18, 8);
    const uint64_t end = at + u(sh + 0x20, 8);
    while (at + 12 <= end && end <= f.size()) {
      const uint64_t namesz = u(at, 4), descsz = u(at + 4, 4), type = u(at + 8, 4);
      const uint64_t desc = at + 12 + ((namesz + 3) & ~3ull);
      if (type == 3 && namesz == 4 && f.compare(at + 12, 3, "GNU") == 0)
        return std::vector<uint8_t>(f.begin() + desc, f.begin() + desc + descsz);
      at = desc + ((descsz + 3) & ~3ull);
    }
  }
  return {};
}

}  // namespace crashtest
