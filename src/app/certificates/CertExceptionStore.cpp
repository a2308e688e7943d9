// The certificate exception store: keys, prompts, answers and the exception files.
#include "app/certificates/CertExceptionStore.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <libxml/tree.h>

#include <filesystem>
#include <iterator>
#include <system_error>

#include "app/base/CommonPaths.h"
#include "app/certificates/SecureCertificateErrorData.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/Tools.h"

namespace {

constexpr char16_t kRootElement[] = u"KnownCertificate";

// True when the PEM text holds one readable X.509 certificate.
bool HoldsCertificate(const std::string& pem) {
  if (pem.empty()) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) return false;
  X509_free(certificate);
  return true;
}

// True when the file, or the backup the document writer keeps beside it ("KEY.bak") when it
// is cut, empty or unreadable, reads as an XML document whose root is an exception.
bool IsExceptionDocument(const std::u16string& path) {
  CXMLParser document;
  if (!document.LoadFile(path)) return false;
  const xmlNode* root = document.GetRootElement();
  return root != nullptr && root->name != nullptr && U16ToUTF8(kRootElement) == reinterpret_cast<const char*>(root->name);
}

// The backup the document writer keeps of an exception file: "KEY.bak" beside "KEY.xml".
std::u16string BackupOf(const std::u16string& path) { return ReplaceExtension(path, u"bak"); }

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

void LogStoreFailure(const std::string& description) {
  LogApp(__FILE__, __LINE__, eLogLevelError, u"Certificate exeception store : ", UTF8ToU16(description));
}

}  // namespace

void CCertExceptionStore::KnownCertificate::Persist(PropertyBag& bag, bool save) {
  PersistCertificateErrorData(record, bag, save);
  CPersistent::Persist(bag, save);
}

void CCertExceptionStore::KnownCertificate::Reset() { ResetCertificateErrorData(record); }

CCertExceptionStore::CCertExceptionStore(ICertificateProcessor* processor) : processor_(processor) {
  if (processor_) processor_->AddCertificateErrorHandler(this);
}

CCertExceptionStore::~CCertExceptionStore() {
  if (processor_) processor_->RemoveCertificateErrorHandler(this);
}

std::u16string CCertExceptionStore::MakeExceptionKey(const CSecureCertificateErrorData& record) {
  // Validity and the names held take no part: every error about one certificate is one key,
  // except that a wrong name is a question of its own for each host it was met at, so that
  // accepting the issuer (or the certificate at one host) never answers it.
  const std::u16string certificate = record.Issuer + u"::" + record.Subject + u"::" + record.DataPEM;
  if (!CoversHostName(record)) return HashTextHex(certificate, eDigestSHA1);
  return HashTextHex(certificate + u"::" + LowerAscii(record.ExpectedName), eDigestSHA1);
}

bool CCertExceptionStore::CoversHostName(const CSecureCertificateErrorData& record) {
  return (record.ErrorMask & kHostNameError) != 0 && !record.ExpectedName.empty();
}

std::u16string CCertExceptionStore::GetFolder() { return GetUserDataPath(u"Vorlan5") + u"/CertificateExceptions"; }

void CCertExceptionStore::OnCertificateError(const CSecureCertificateErrorData& error) {
  const std::u16string key = MakeExceptionKey(error);
  if (pending_.count(key)) return;
  // A consent covers what its question named: a fault found since (the date of a certificate
  // that has run out meanwhile) is a question of its own. A refusal stands for the run.
  auto known = known_.find(key);
  if (known != known_.end() &&
      (known->second.rejected != 0 || (error.ErrorMask & ~known->second.record.ErrorMask) == 0))
    return;
  pending_.emplace(key, error);
  for (ICertificateExceptionPrompt* prompt : prompts_) {
    const CSecureCertificateErrorData copy = error;
    prompt->PromptCertificateException(copy);
  }
}

bool CCertExceptionStore::AddPromptHandler(ICertificateExceptionPrompt* prompt) {
  return prompts_.insert(prompt).second;
}

bool CCertExceptionStore::RemovePromptHandler(ICertificateExceptionPrompt* prompt) { return prompts_.erase(prompt) > 0; }

bool CCertExceptionStore::AddCertificate(const CSecureCertificateErrorData& error) { return ResolveError(error, 0); }

bool CCertExceptionStore::RejectCertificate(const CSecureCertificateErrorData& error) {
  ResolveError(error, 1);
  return true;
}

CSecureCertificateErrorData CCertExceptionStore::ItemAt(size_t index) const {
  if (index >= known_.size()) return {};
  return std::next(known_.begin(), static_cast<std::ptrdiff_t>(index))->second.record;
}

bool CCertExceptionStore::ResolveError(const CSecureCertificateErrorData& error, int32_t rejected) {
  const std::u16string key = MakeExceptionKey(error);
  if (!pending_.count(key)) return true;
  auto it = known_.find(key);
  if (it != known_.end()) {
    // An acceptance adds to what was accepted before; the certificate's texts are the new
    // question's.
    const int32_t before = it->second.rejected == 0 ? it->second.record.ErrorMask : 0;
    it->second.rejected = rejected;
    if (rejected == 0) {
      it->second.record = error;
      it->second.record.ErrorMask |= before;
    }
  } else {
    KnownCertificate entry(rejected);
    entry.record = error;
    it = known_.emplace(key, std::move(entry)).first;
  }
  if (rejected == 0) TrustCertificate(it->second);
  pending_.erase(key);
  return SaveKnownCertificate(it->second);
}

void CCertExceptionStore::TrustCertificate(KnownCertificate& entry) {
  // The engine pins exactly this leaf: it is compared as a whole and never becomes a trust
  // anchor, so an accepted self-signed certificate with CA rights vouches for nothing else.
  if (HandToEngine(entry.record)) entry.rejected = 1;  // refused by the engine: treated as rejected, no file
}

// The certificate stays trusted for this run either way; a file that could not be written
// is reported, since the user would otherwise be asked again after the next start without
// knowing why.
bool CCertExceptionStore::SaveKnownCertificate(KnownCertificate entry) {
  if (entry.rejected != 0) return true;
  const std::u16string key = MakeExceptionKey(entry.record);
  // Written whole: merged into the file an earlier acceptance left, the record would follow
  // the old one and be read back as it.
  const std::u16string path = GetFolder() + u"/" + MakeFileName(key);
  if (!entry.PersistXMLFile(path, kRootElement, true, true)) {
    LogStoreFailure(U16ToUTF8(entry.LastErrorText()));
    return false;
  }
  KeepBackup(path);
  return true;
}

// The writer keeps the file it replaced as the backup only when that file still read (a cut
// one does not), so a consent that rewrote a cut file, or the first one, left none: a file cut
// later would then be asked about again at the next start.
void CCertExceptionStore::KeepBackup(const std::u16string& path) {
  namespace fs = std::filesystem;
  const std::u16string backup = BackupOf(path);
  if (IsExceptionDocument(backup)) return;
  const fs::path from(U16ToUTF8(path));
  const fs::path temporary(U16ToUTF8(ReplaceExtension(path, u"bak.$$$")));
  const fs::path to(U16ToUTF8(backup));
  std::error_code error;
  // Copied whole beside it and renamed into place, private to the user as the file is.
  fs::remove(temporary, error);
  if (fs::copy_file(from, temporary, error))
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  if (!error) fs::rename(temporary, to, error);
  if (!error) return;
  fs::remove(temporary, error);
  LogStoreFailure(to.string() + ": the backup was not written");
}

bool CCertExceptionStore::HandToEngine(const CSecureCertificateErrorData& record) {
  if (!processor_) return true;
  const std::string bytes = U16ToUTF8(record.DataPEM);
  const int32_t length = static_cast<int32_t>(bytes.size());
  // The acceptance covers the faults the error named, a wrong name only at the host expected.
  if (!CoversHostName(record)) return processor_->AddAcceptedCertificate(bytes.c_str(), length, record.ErrorMask, nullptr);
  const std::string host = U16ToUTF8(record.ExpectedName);
  return processor_->AddAcceptedCertificate(bytes.c_str(), length, record.ErrorMask, host.c_str());
}

bool CCertExceptionStore::Load() {
  namespace fs = std::filesystem;
  const fs::path folder(U16ToUTF8(GetFolder()));
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (error && status.type() != fs::file_type::not_found) {
    LogStoreFailure(error.message());
    return false;
  }
  if (status.type() == fs::file_type::not_found) {
    // Private to the user: the files decide which servers are trusted.
    if (!fs::create_directories(folder, error) && error) {
      LogStoreFailure(error.message());
      return false;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    return true;
  }
  if (status.type() != fs::file_type::directory) {
    LogStoreFailure(folder.string() + ": not a folder");
    return false;
  }
  fs::directory_iterator entries(folder, error);
  if (error) {
    LogStoreFailure(error.message());
    return false;
  }
  for (const fs::directory_entry& entry : entries) {
    std::error_code kindError;
    // A rewritten file's backup beside it holds what it held before.
    if (entry.path().extension() == ".bak") continue;
    if (!entry.is_regular_file(kindError) || entry.is_symlink(kindError)) {
      LogApp(__FILE__, __LINE__, eLogLevelWarning, u"Certificate exception store skips ", UTF8ToU16(entry.path().string()));
      continue;
    }
    LoadFile(UTF8ToU16(entry.path().string()));
  }
  return true;
}

void CCertExceptionStore::LoadFile(const std::u16string& path) {
  KnownCertificate entry(0);
  // A cut or empty file is read from its backup ("KEY.bak", see IsExceptionDocument), or
  // from a copy named after it whole ("KEY.xml.bak"), or the consent would be asked again.
  const std::u16string copy = path + u".bak";
  const bool read = (IsExceptionDocument(path) && entry.PersistXMLFile(path, kRootElement, false, false)) ||
                    (IsExceptionDocument(copy) && entry.PersistXMLFile(copy, kRootElement, false, false));
  // Only exception documents that hold a certificate count: anything else in the folder
  // would be filed under the key of empty texts and handed to the engine as nothing.
  if (!read || !HoldsCertificate(U16ToUTF8(entry.record.DataPEM))) {
    LogApp(__FILE__, __LINE__, eLogLevelWarning, u"Certificate exception store skips ", path);
    return;
  }
  const std::u16string key = MakeExceptionKey(entry.record);
  const CSecureCertificateErrorData record = entry.record;
  known_.emplace(key, std::move(entry));  // of two files with one content the first stays
  HandToEngine(record);
}
