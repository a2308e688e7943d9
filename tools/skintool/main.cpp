// skintool: packs a folder of page files (HTML, style sheets, scripts, images) into the skin
// bundle the program serves its page from: a ZIP archive encrypted with AES-256 in OFB mode
// (zero IV, no padding, so the file is as long as the archive) and a detached RSA PKCS #1
// v1.5 signature over SHA-1 of the plain archive.
//
//   skintool pack FOLDER KEY_FILE SIGNING_KEY_PEM SKIN_OUT SIGNATURE_OUT
//   skintool seal FILE KEY_FILE SIGNING_KEY_PEM SKIN_OUT SIGNATURE_OUT
//
// KEY_FILE holds the 32-character skin key. "pack" stores the files under their path below
// FOLDER, in name order, so the same folder always gives the same archive; "seal" encrypts and
// signs FILE as it stands (an archive made elsewhere).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool ReadFile(const fs::path& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The folder's files as one ZIP archive in memory.
bool MakeArchive(const fs::path& folder, std::vector<unsigned char>& archive, std::string& error) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    error = "cannot list " + folder.string() + ": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end());
  zip_error_t zerror;
  zip_error_init(&zerror);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerror);
  zip_t* zip = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zerror) : nullptr;
  if (!zip) {
    error = std::string("cannot start the archive: ") + zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    if (buffer) zip_source_free(buffer);
    return false;
  }
  zip_error_fini(&zerror);
  zip_source_keep(buffer);  // read the bytes back after closing
  std::vector<std::vector<unsigned char>> contents(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ReadFile(files[i], contents[i])) {
      error = "cannot read " + files[i].string();
      zip_discard(zip);
      zip_source_free(buffer);
      return false;
    }
    const std::string name = fs::relative(files[i], folder).generic_string();
    zip_source_t* data = zip_source_buffer(zip, contents[i].data(), contents[i].size(), 0);
    if (!data || zip_file_add(zip, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      if (data) zip_source_free(data);
      error = "cannot add " + name + ": " + zip_strerror(zip);
      zip_discard(zip);
      zip_source_free(buffer);
      return false;
    }
  }
  if (zip_close(zip) != 0) {
    error = std::string("cannot write the archive: ") + zip_strerror(zip);
    zip_discard(zip);
    zip_source_free(buffer);
    return false;
  }
  zip_stat_t stat;
  bool ok = zip_source_open(buffer) == 0 && zip_source_stat(buffer, &stat) == 0;
  if (ok) {
    archive.resize(stat.size);
    ok = zip_source_read(buffer, archive.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (!ok) error = "cannot read the archive back";
  return ok;
}

bool Encrypt(const std::vector<unsigned char>& plain, const std::string& key, std::vector<unsigned char>& out) {
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.resize(plain.size() + 16);
  int n = 0, tail = 0;
  bool ok = ctx &&
            EVP_EncryptInit_ex(ctx, EVP_aes_256_ofb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               iv) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(n + tail) : 0);
  return ok && out.size() == plain.size();
}

bool Sign(const std::vector<unsigned char>& data, const fs::path& keyPath, std::vector<unsigned char>& out,
          std::string& error) {
  FILE* file = std::fopen(keyPath.c_str(), "r");
  if (!file) {
    error = "cannot open " + keyPath.string();
    return false;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!key) {
    error = "no private key in " + keyPath.string();
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestSignUpdate(ctx, data.data(), data.size()) == 1 && EVP_DigestSignFinal(ctx, nullptr, &length) == 1;
  if (ok) {
    out.resize(length);
    ok = EVP_DigestSignFinal(ctx, out.data(), &length) == 1;
    out.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) error = "signing failed";
  return ok;
}

int Usage() {
  std::fprintf(stderr, "usage: skintool pack FOLDER KEY_FILE SIGNING_KEY_PEM SKIN_OUT SIGNATURE_OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 7 ? argv[1] : "";
  if (mode != "pack" && mode != "seal") return Usage();
  std::vector<unsigned char> keyBytes;
  if (!ReadFile(argv[3], keyBytes)) {
    std::fprintf(stderr, "skintool: cannot read the key file %s\n", argv[3]);
    return 1;
  }
  std::string key(keyBytes.begin(), keyBytes.end());
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  if (key.size() != 32) {
    std::fprintf(stderr, "skintool: the skin key must be 32 characters, not %zu\n", key.size());
    return 1;
  }
  std::string error;
  std::vector<unsigned char> archive, encrypted, signature;
  if (mode == "seal" && !ReadFile(argv[2], archive)) error = std::string("cannot read ") + argv[2];
  if (!error.empty() || (mode == "pack" && !MakeArchive(argv[2], archive, error)) ||
      !Sign(archive, argv[4], signature, error)) {
    std::fprintf(stderr, "skintool: %s\n", error.c_str());
    return 1;
  }
  if (!Encrypt(archive, key, encrypted)) {
    std::fprintf(stderr, "skintool: encryption failed\n");
    return 1;
  }
  if (!WriteFile(argv[5], encrypted) || !WriteFile(argv[6], signature)) {
    std::fprintf(stderr, "skintool: cannot write %s or %s\n", argv[5], argv[6]);
    return 1;
  }
  return 0;
}
