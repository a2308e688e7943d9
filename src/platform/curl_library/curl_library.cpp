// The forwarding definitions of the curl_* functions this program calls; see curl_library.h.
#include "platform/curl_library/curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>

#include "utils/base/logger.h"

namespace qtx::platform {
namespace {

// One entry per function forwarded, named as in libcurl.
struct CurlEntries {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_mime_init) mime_init;
  decltype(&::curl_mime_free) mime_free;
  decltype(&::curl_mime_addpart) mime_addpart;
  decltype(&::curl_mime_name) mime_name;
  decltype(&::curl_mime_data) mime_data;
  decltype(&::curl_mime_filedata) mime_filedata;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_fdset) multi_fdset;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_timeout) multi_timeout;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

struct Opened {
  const CurlEntries* entries = nullptr;  // null when libcurl could not be opened
  std::string why;
};

std::atomic<bool> g_loaded{false};

template <typename F>
bool Bind(void* library, const char* name, F& out, std::string& why) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  if (!out) why = std::string("libcurl lacks ") + name;
  return out != nullptr;
}

Opened OpenLibrary() {
  Opened opened;
  // The run-time name first: the unversioned link is only there with the development files.
  void* library = nullptr;
  for (const char* name : {"libcurl.so.4", "libcurl.so"}) {
    library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) break;
  }
  if (!library) {
    const char* error = ::dlerror();
    opened.why = std::string("libcurl cannot be opened: ") + (error ? error : "unknown");
    return opened;
  }
  static CurlEntries e;
  std::string& why = opened.why;
  const bool bound =
      Bind(library, "curl_global_init", e.global_init, why) && Bind(library, "curl_easy_init", e.easy_init, why) &&
      Bind(library, "curl_easy_setopt", e.easy_setopt, why) &&
      Bind(library, "curl_easy_perform", e.easy_perform, why) &&
      Bind(library, "curl_easy_cleanup", e.easy_cleanup, why) &&
      Bind(library, "curl_easy_getinfo", e.easy_getinfo, why) &&
      Bind(library, "curl_easy_strerror", e.easy_strerror, why) && Bind(library, "curl_mime_init", e.mime_init, why) &&
      Bind(library, "curl_mime_free", e.mime_free, why) && Bind(library, "curl_mime_addpart", e.mime_addpart, why) &&
      Bind(library, "curl_mime_name", e.mime_name, why) && Bind(library, "curl_mime_data", e.mime_data, why) &&
      Bind(library, "curl_mime_filedata", e.mime_filedata, why) &&
      Bind(library, "curl_multi_init", e.multi_init, why) &&
      Bind(library, "curl_multi_add_handle", e.multi_add_handle, why) &&
      Bind(library, "curl_multi_remove_handle", e.multi_remove_handle, why) &&
      Bind(library, "curl_multi_fdset", e.multi_fdset, why) &&
      Bind(library, "curl_multi_perform", e.multi_perform, why) &&
      Bind(library, "curl_multi_cleanup", e.multi_cleanup, why) &&
      Bind(library, "curl_multi_info_read", e.multi_info_read, why) &&
      Bind(library, "curl_multi_strerror", e.multi_strerror, why) &&
      Bind(library, "curl_multi_timeout", e.multi_timeout, why) &&
      Bind(library, "curl_multi_setopt", e.multi_setopt, why) && Bind(library, "curl_multi_poll", e.multi_poll, why) &&
      Bind(library, "curl_multi_wakeup", e.multi_wakeup, why) &&
      Bind(library, "curl_slist_append", e.slist_append, why) &&
      Bind(library, "curl_slist_free_all", e.slist_free_all, why);
  if (!bound) {
    ::dlclose(library);
    return opened;
  }
  // Never closed: handles made from it live until the process ends.
  opened.entries = &e;
  g_loaded = true;
  return opened;
}

const Opened& Library() {
  static const Opened opened = [] {
    Opened result = OpenLibrary();
    if (!result.entries)
      QTX_LOG("WRAPPER", ::qtx::utils::logger::kError, result.why << "; no HTTP request can be made");
    return result;
  }();
  return opened;
}

const CurlEntries* Curl() { return Library().entries; }

}  // namespace

bool CurlLibraryLoaded() { return g_loaded; }

bool LoadCurlLibrary(std::string& why) {
  why = Library().why;
  return Curl() != nullptr;
}

}  // namespace qtx::platform

using qtx::platform::Curl;

// A variadic option's value goes on as the type libcurl reads it as, chosen as libcurl
// chooses it: by the range the option's number falls in.
extern "C" {

CURLcode curl_global_init(long flags) { return Curl() ? Curl()->global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init(void) { return Curl() ? Curl()->easy_init() : nullptr; }

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (!Curl()) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = Curl()->easy_setopt(curl, option, va_arg(values, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = Curl()->easy_setopt(curl, option, va_arg(values, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = Curl()->easy_setopt(curl, option, va_arg(values, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = Curl()->easy_setopt(curl, option, va_arg(values, curl_off_t));
  } else {
    result = Curl()->easy_setopt(curl, option, va_arg(values, struct curl_blob*));
  }
  va_end(values);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) { return Curl() ? Curl()->easy_perform(curl) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* curl) {
  if (Curl()) Curl()->easy_cleanup(curl);
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!Curl()) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, info);
  const CURLcode result = Curl()->easy_getinfo(curl, info, va_arg(values, void*));
  va_end(values);
  return result;
}

const char* curl_easy_strerror(CURLcode code) {
  return Curl() ? Curl()->easy_strerror(code) : "libcurl cannot be opened";
}

curl_mime* curl_mime_init(CURL* easy) { return Curl() ? Curl()->mime_init(easy) : nullptr; }

void curl_mime_free(curl_mime* mime) {
  if (Curl()) Curl()->mime_free(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) { return Curl() ? Curl()->mime_addpart(mime) : nullptr; }

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  return Curl() ? Curl()->mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
  return Curl() ? Curl()->mime_data(part, data, size) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filedata(curl_mimepart* part, const char* filename) {
  return Curl() ? Curl()->mime_filedata(part, filename) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init(void) { return Curl() ? Curl()->multi_init() : nullptr; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return Curl() ? Curl()->multi_add_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return Curl() ? Curl()->multi_remove_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_fdset(CURLM* multi, fd_set* read, fd_set* write, fd_set* except, int* highest) {
  return Curl() ? Curl()->multi_fdset(multi, read, write, except, highest) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return Curl() ? Curl()->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup(CURLM* multi) { return Curl() ? Curl()->multi_cleanup(multi) : CURLM_INTERNAL_ERROR; }

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return Curl() ? Curl()->multi_info_read(multi, queued) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  return Curl() ? Curl()->multi_strerror(code) : "libcurl cannot be opened";
}

CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds) {
  return Curl() ? Curl()->multi_timeout(multi, milliseconds) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  if (!Curl()) return CURLM_INTERNAL_ERROR;
  va_list values;
  va_start(values, option);
  CURLMcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = Curl()->multi_setopt(multi, option, va_arg(values, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = Curl()->multi_setopt(multi, option, va_arg(values, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = Curl()->multi_setopt(multi, option, va_arg(values, void (*)()));
  } else {
    result = Curl()->multi_setopt(multi, option, va_arg(values, curl_off_t));
  }
  va_end(values);
  return result;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout, int* ready) {
  return Curl() ? Curl()->multi_poll(multi, extra, count, timeout, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return Curl() ? Curl()->multi_wakeup(multi) : CURLM_INTERNAL_ERROR; }

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  return Curl() ? Curl()->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (Curl()) Curl()->slist_free_all(list);
}

}  // extern "C"
