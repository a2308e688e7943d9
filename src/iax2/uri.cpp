// "iax:" URIs: [user[:secret]@]host[:port][/extension[?context]], split in place and built
// back with every reserved byte percent-escaped.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "iax2/iax2.h"

namespace iax2 {
namespace {

bool g_escape[256];

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void clear_all(char** parts[6]) {
  for (int i = 0; i < 6; ++i) *parts[i] = nullptr;
}

}  // namespace

void uri_init_escape_table() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto mark = [](int from, int to) {
      for (int b = from; b <= to; ++b) g_escape[b] = true;
    };
    mark(0x00, 0x1E);
    mark(0x20, 0x20);
    mark(0x22, 0x26);
    mark(0x2B, 0x2C);
    mark(0x2F, 0x2F);
    mark(0x3A, 0x40);
    mark(0x5B, 0x5E);
    mark(0x60, 0x60);
    mark(0x7B, 0xFF);
  });
}

char* uri_unescape(char* text) {
  if (text == nullptr) return nullptr;
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    if (in[1] == '\0' || in[2] == '\0') return nullptr;
    const int hi = hex_value(in[1]);
    const int lo = hex_value(in[2]);
    if (hi < 0 || lo < 0) return nullptr;
    *out++ = char((hi << 4) | lo);
    in += 3;
  }
  *out = '\0';
  return text;
}

int parse_iax_uri(char* text, char** user, char** secret, char** host, char** port,
                  char** extension, char** context) {
  char** parts[6] = {user, secret, host, port, extension, context};
  clear_all(parts);
  if (text == nullptr || std::strncmp(text, "iax:", 4) != 0) return 0;
  char* rest = text + 4;

  // (1) user and secret before the at sign.
  char* host_start = rest;
  if (char* at = std::strchr(rest, '@')) {
    *at = '\0';
    *user = rest;
    if (char* colon = std::strchr(rest, ':')) {
      *colon = '\0';
      *secret = colon + 1;
    }
    host_start = at + 1;
  }

  // (2) the host, bracketed or up to the first separator.
  char* after_host;
  char* host_end;
  if (*host_start == '[') {
    char* close = std::strchr(host_start, ']');
    if (close == nullptr) {
      clear_all(parts);
      return 0;
    }
    *host = host_start + 1;
    host_end = close;
    after_host = close + 1;
  } else {
    *host = host_start;
    host_end = host_start + std::strcspn(host_start, ":/?");
    after_host = host_end;
  }

  // (3) the port after the first colon behind the host; a slash or question mark before that
  // colon means the colon belongs to no known part.
  char* colon = std::strchr(after_host, ':');
  char* slash = std::strchr(after_host, '/');
  char* question = std::strchr(after_host, '?');
  if (colon != nullptr && ((slash != nullptr && slash < colon) ||
                           (question != nullptr && question < colon))) {
    clear_all(parts);
    return 0;
  }
  if (colon != nullptr) *port = colon + 1;

  // (4) extension and context.
  if (slash == nullptr) {
    if (question != nullptr) {
      clear_all(parts);
      return 0;
    }
  } else {
    if (question != nullptr && question < slash) {
      clear_all(parts);
      return 0;
    }
    *extension = slash + 1;
    if (question != nullptr) *context = question + 1;
  }

  // Cut the separators only now, so the searches above saw the whole text.
  *host_end = '\0';
  if (colon != nullptr) *colon = '\0';
  if (slash != nullptr) *slash = '\0';
  if (question != nullptr) *question = '\0';

  if (slash != nullptr) {
    char* present[] = {*user, *host, *port, *extension, *context};
    for (char* part : present) {
      if (part != nullptr && *part == '\0') {
        clear_all(parts);
        return 0;
      }
    }
  }

  // (5) a host is required; every present part is percent-decoded.
  if (*host == nullptr) return 0;
  int ok = 1;
  for (int i = 0; i < 6; ++i) {
    if (*parts[i] != nullptr && uri_unescape(*parts[i]) == nullptr) ok = 0;
  }
  return ok;
}

char* build_iax_uri(const char* user, const char* secret, const char* host, const char* port,
                    const char* extension, const char* context) {
  if (host == nullptr || *host == '\0') return nullptr;
  uri_init_escape_table();
  auto present = [](const char* s) { return s != nullptr && *s != '\0'; };
  std::string out = "iax:";
  auto append = [&out](const char* s) {
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
      if (g_escape[*p]) {
        out += '%';
        out += kHex[*p >> 4];
        out += kHex[*p & 0x0F];
      } else {
        out += char(*p);
      }
    }
  };
  if (present(user)) {
    append(user);
    if (present(secret)) {
      out += ':';
      append(secret);
    }
    out += '@';
  }
  append(host);
  if (present(port)) {
    out += ':';
    append(port);
  }
  if (present(extension)) {
    out += '/';
    append(extension);
  }
  if (present(context)) {
    out += '?';
    append(context);
  }
  char* result = static_cast<char*>(std::malloc(out.size() + 1));
  if (result != nullptr) std::memcpy(result, out.c_str(), out.size() + 1);
  return result;
}

}  // namespace iax2
