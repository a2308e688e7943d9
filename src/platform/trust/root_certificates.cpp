// Linux system trust over OpenSSL and the system CA bundle: root enumeration and the
// single-certificate evaluation for the SSL-server purpose. Any thread: the parsed bundle is
// shared under a lock and replaced when the file changes.
#include "platform/trust/root_certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qtx::platform::trust {
namespace {

constexpr const char* kDefaultBundle = "/etc/ssl/certs/ca-certificates.crt";

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

std::string CommonNameOf(X509* cert, bool* found) {
  *found = false;
  X509_NAME* subject = X509_get_subject_name(cert);
  if (!subject) return {};
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  *found = true;
  return name;
}

// Reads every certificate of the bundle; a damaged entry ends the walk (as OpenSSL's own
// loader does) but keeps what was read before it. Nothing is added when it cannot be opened.
void ReadBundle(const std::string& path, std::vector<RootCertificate>& out) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return;
  }
  for (;;) {
    std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    RootCertificate root;
    int length = i2d_X509(cert.get(), nullptr);
    if (length <= 0) continue;
    root.der.resize(static_cast<size_t>(length));
    unsigned char* p = root.der.data();
    i2d_X509(cert.get(), &p);
    root.commonName = CommonNameOf(cert.get(), &root.hasCommonName);
    root.x509 = std::shared_ptr<X509>(cert.release(), X509Deleter{});
    out.push_back(std::move(root));
  }
  ERR_clear_error();  // the end of the file shows up as a "no start line" error
}

// Parsing the bundle's PEM takes tens of milliseconds, and every engine start and TLS set-up
// enumerates it: it is read again only when the file changes (path, device, inode, size or
// modification time).
struct BundleCache {
  std::string path;
  struct stat identity {};
  std::shared_ptr<const std::vector<RootCertificate>> roots;  // empty when unreadable
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The roots of the bundle in use, or null when it cannot be read or holds none.
std::shared_ptr<const std::vector<RootCertificate>> CurrentRoots() {
  static std::mutex mutex;
  static BundleCache cache;
  const std::string path = SystemBundlePath();
  struct stat identity {};
  std::lock_guard<std::mutex> lock(mutex);
  if (::stat(path.c_str(), &identity) != 0) {
    cache = BundleCache{};
    return nullptr;
  }
  if (!cache.roots || cache.path != path || !SameFile(cache.identity, identity)) {
    auto roots = std::make_shared<std::vector<RootCertificate>>();
    ReadBundle(path, *roots);
    cache.path = path;
    cache.identity = identity;
    cache.roots = std::move(roots);
  }
  return cache.roots->empty() ? nullptr : cache.roots;
}

}  // namespace

std::string SystemBundlePath() {
  const char* overridden = std::getenv(X509_get_default_cert_file_env());
  if (overridden && *overridden) return overridden;
  return kDefaultBundle;
}

int ForEachRootCertificate(const std::function<void(const RootCertificate&)>& fn) {
  if (!fn) return -2;
  const auto roots = CurrentRoots();
  if (!roots) return -2;
  for (const RootCertificate& root : *roots) fn(root);
  return 0;
}

int EvaluateServerTrust(const unsigned char* der, size_t length, const std::string& hostName,
                        bool* trusted) {
  if (!der || length == 0 || !trusted || length > static_cast<size_t>(LONG_MAX)) return -2;
  const unsigned char* p = der;
  std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
  if (!cert) {
    ERR_clear_error();
    return -2;
  }
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  if (!store) return -2;
  const auto roots = CurrentRoots();
  if (!roots) return -2;
  for (const RootCertificate& root : *roots) X509_STORE_add_cert(store.get(), root.x509.get());
  ERR_clear_error();  // duplicates in the bundle are not a failure

  std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1) {
    ERR_clear_error();
    return -2;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  if (!hostName.empty()) {
    // An address literal is matched against the IP entries, anything else as a DNS name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str()) != 1) {
      ERR_clear_error();
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(param, hostName.c_str(), hostName.size()) != 1) {
        ERR_clear_error();
        *trusted = false;
        return 0;
      }
    }
  }
  *trusted = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();
  return 0;
}

}  // namespace qtx::platform::trust
