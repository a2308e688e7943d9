// CContactCSVImport: the contact import from a delimited text file that the user interface
// drives: it reads files through the CSV importer (through a character-set converter when
// one is open), names the first line's columns, takes a field per column and shows the
// rows' contacts in a list of its own, which fills while the importer's source builds them
// on its own thread (the service is "connecting" until every row is in, then "ready"). Lines it
// cannot read are kept with their file, line and reason, and told as "line_refused". A
// contact service of the csv kind that is never stored; "createContactCSVImport" is its one
// creator. Application thread; a large file read for a caller that can wait for its answer
// is fed to the importer on a worker of the import's, one file at a time, so that the
// application thread serves the other connections meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/ConvertICU.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/Contacts.h"

namespace XContact {
class Importer;
}  // namespace XContact

class IAPIProviderBase;

class CContactCSVImport : public CContactService {
 public:
  explicit CContactCSVImport(CPhone* phone);
  ~CContactCSVImport() override;

  // Fixes the separator and the quote for the object's life and makes the importer.
  void Initialize(char separator, char quote);
  enum Result : int {
    kRead = 0,
    kNotAColumn = 1,
    kNotAFile = 4,  // a folder, a device, a pipe: nothing is read
    kNoFile = 5,    // nothing at the path, or it cannot be opened
    kRefused = 6,   // read, but lines were refused
    kStopped = 7,   // stopped at a limit; what came before is kept
  };
  struct Refusal {
    std::u16string file;
    uint32_t line;
    std::u16string reason;
    uint32_t index = 0;  // its place among every refusal of the import
  };

  Result AnalyzeFile(const std::u16string& path);
  // The same read for a caller that can wait: later gives the call that answers it. A file of
  // kReadAtOnceBytes or more, or one asked for while others wait, is read on the worker after
  // those, and answered through later's call (application thread) once it is in; otherwise,
  // or when later gives no call, it is read now and its answer returned. The answer and
  // everything the read tells are those of AnalyzeFile.
  // post, when given, takes the worker's done to the application thread in place of the
  // scheduler: where the caller waits for it (TAPIMethodContext::LaterJob).
  using Answer = std::function<void(Result)>;
  using Post = std::function<void(std::function<void()>)>;
  std::optional<Result> AnalyzeFileLater(const std::u16string& path, const std::function<Answer()>& later,
                                         const Post& post = {});
  // Below this size a file is read at once: it takes the application thread a few
  // milliseconds, less than a worker's start and the hand-back.
  static constexpr uintmax_t kReadAtOnceBytes = 1 << 20;
  // A new in-memory source from every row of the files read so far, shown in "contacts" in
  // place of the one before as it is built: kRead, or kRefused / kStopped as the reading of
  // them answered. Returns once the files asked for before are in; the build goes on beside.
  Result ProcessData();
  // The same for a caller that can wait: the build waits for the files asked for before, and
  // later's call answers it once the source has listed its last contact (or failed), "state"
  // then reading it; when later gives no call it is done now and its answer returned.
  std::optional<Result> ProcessDataLater(const std::function<Answer()>& later);
  // Refused lines stay the import's error when its source becomes ready.
  int32_t ErrorWhenReady() const override;
  void OnStatusChanged(int32_t status) override;
  void OnStatusHandled(int32_t status) override;
  uint32_t GetColumnCount();
  std::u16string GetColumnName(uint32_t index);
  bool SetColumnType(uint32_t index, int32_t property);
  // "release": gives up the reference the script side was handed, once.
  void ReleaseScriptReference();
  void AddScriptReference();
  // The script side's reference belongs to the consumer that asked for the import (a
  // connection, the phone's page): its end gives it back as "release" would, so that a client
  // gone without "release" does not leave every cell and contact of its files behind.
  void KeepFor(IAPIProviderBase* consumer);

  char GetSeparator() const { return separator_; }
  char GetQuote() const { return quote_; }
  const std::u16string& GetFileName() const { return fileName_; }
  CConvertString& GetConverter() { return converter_; }
  CContacts& GetContacts() { return contacts_; }
  // Every refusal counts; the first XContact::Importer::kKeptRefusals are kept, and after them
  // the line each stopped read stopped at.
  uint32_t GetRefusedCount() const { return refusedCount_; }
  const std::vector<Refusal>& GetRefusals() const { return refusals_; }
  // The refusal at index among every refusal; null when it is not kept.
  const Refusal* GetRefusal(uint32_t index) const;

 private:
  // One file's read: opened on the application thread, fed on the worker or at once.
  struct Read {
    std::u16string path;
    std::ifstream in;
    std::unique_ptr<CConvertStream> stream;  // the converter's character set, when one is open
    std::u16string charset;                  // its name
    uintmax_t size = 0;
    uint32_t before = 0;  // the importer's refusals before this file
    bool whole = false;   // read to its end, not stopped at a limit
    bool build = false;   // no file: a build asked for behind the reads before it
    Answer answer;        // empty for a read at once
    Post post;            // where the worker's done goes; empty: the scheduler
  };
  // kRead when the file can be read (read holds it open), else the answer.
  Result Open(const std::u16string& path, Read& read);
  // False once the importer stopped the input. Importer lock held.
  bool Feed(const char* bytes, size_t count, bool last, CConvertStream* stream);
  // Reads the file into the importer (any thread, one read at a time); read.whole false
  // when it stopped at a limit.
  void ReadFile(Read& read);
  // Application thread: tells the file's refused lines, keeps them and answers.
  Result Finish(Read& read);
  // The source's build from the cells read (ProcessData's work once the reads are in).
  Result Build();
  // Application thread: answer tells the build's caller result once the source's list is
  // whole (it fills beside, a batch a turn: told at the build, a client read half of it), at
  // once when no source builds.
  void AnswerBuilt(Answer answer, Result result);
  // Application thread: the build's waiting caller, if any, is told now.
  void TellBuilt();
  // Application thread: the builds due at the front are done, and the worker reads the first
  // waiting file.
  void StartRead();
  // Application thread, the done of the worker's read number: it is finished, and the next
  // one starts. A stale done (its read finished by FinishReadsNow) only lets the import go.
  void OnReadDone(uint64_t number);
  // Application thread: the reads asked for are all done before the caller goes on.
  void FinishReadsNow();
  void DetachSource();
  // From this many contacts listed a source is let go in a later turn than its detaching.
  static constexpr int32_t kReleaseLaterContacts = 100000;

  XContact::Importer* importer_ = nullptr;  // one reference; set once by Initialize
  // Held by the worker while it feeds the importer, and here around every other use of it.
  std::mutex importerLock_;
  std::deque<std::unique_ptr<Read>> reads_;  // asked for; the front one with the worker while it runs
  std::thread worker_;
  bool reading_ = false;  // the worker has the front read; its done is posted
  uint64_t readsStarted_ = 0;  // the number of the worker's latest read
  char separator_ = ',';
  char quote_ = '"';
  std::u16string fileName_;  // the last file read successfully
  CConvertString converter_;
  CContacts contacts_;
  bool scriptReference_ = false;  // the script side holds its one reference
  // Tells this import from a later one made at the same address (its identity) once it is gone.
  const uint64_t serial_;
  std::vector<Refusal> refusals_;
  uint32_t refusedCount_ = 0;
  bool stopped_ = false;  // a file read stopped at a limit
  Answer built_;                // the build's caller, told by TellBuilt
  Result builtResult_ = kRead;  // what it is told
  // The current source reported its end (ready or failed): its list is whole. A report of the
  // source before, handled late, is not this one's.
  bool whole_ = false;
};

CAPIClass* GetContactCSVImportClass(uint64_t typeKey);
