// The call's recording: the parts of a recording, their file names from the template, the
// rename that gives a finished part the name data known by then, pause and resume.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "app/account/Account.h"
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/base/CommonPaths.h"
#include "app/options/GeneralOptions.h"
#include "app/options/RecordingFolder.h"

namespace {

constexpr char kSource[] = "Call";
constexpr int kCauseTemporaryFailure = 41;  // Q.850, as the engine's file errors
constexpr int64_t kEngineBadArgument = -1;   // the engine's answer for a file it cannot make
constexpr char16_t kDefaultTemplate[] = u"recorded_conversation_{YYYY}-{MM}-{DD}-{HH}_{NN}_{SS}_part{recording_part}";

// A value from outside (the caller's texts, the account and login names) as one piece of a
// file name: separators and control characters become "_", and a value of dots alone has
// its dots replaced, so that it can neither leave the folder nor name a parent folder.
std::u16string FileNamePiece(const std::u16string& value) {
  std::u16string out = value;
  for (char16_t& c : out)
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) c = u'_';
  if (!out.empty() && out.find_first_not_of(u'.') == std::u16string::npos) out.assign(out.size(), u'_');
  return out;
}

std::u16string Digits(int64_t value, size_t width) {
  std::u16string text = UTF8ToU16(std::to_string(value));
  if (text.size() < width) text.insert(0, width - text.size(), u'0');
  return text;
}

std::u16string Upper(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Every placeholder filled in one pass over the template: a value is never read again, so a
// caller's text that looks like a placeholder stays text.
std::u16string FillTemplate(const std::u16string& templ, const std::vector<std::pair<std::u16string, std::u16string>>& values) {
  std::u16string out;
  size_t i = 0;
  while (i < templ.size()) {
    bool matched = false;
    if (templ[i] == u'{') {
      for (const auto& [key, value] : values) {
        if (templ.compare(i, key.size(), key) == 0) {
          out += value;
          i += key.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += templ[i++];
  }
  return out;
}

// A ".." component that the template's own text forms is written as "__": every part stays
// inside the recording folder.
std::u16string KeepInside(const std::u16string& name) {
  std::u16string out;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find(u'/', start);
    std::u16string component = name.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start);
    if (component == u"..") component = u"__";
    out += component;
    if (slash == std::u16string::npos) break;
    out += u'/';
    start = slash + 1;
  }
  return out;
}

// Moves from to to unless to exists; errno on failure.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses an existing target as well.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    const int saved = errno;
    unlink(to.c_str());
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace

std::u16string CCall::BuildRecordingFilename(std::u16string* refusal) const {
  ICallPhone* phone = Phone();
  std::u16string folder;
  std::u16string templ;
  if (phone) {
    const CGeneralOptions& general = phone->GetGeneralOptions();
    TRecordingFolder resolved =
        ResolveRecordingFolder(general.recordPath.GetValue(), phone->GetUserDataFolder(), GetKnownHomeFolder());
    if (!resolved.refusal.empty()) {
      if (refusal != nullptr) *refusal = resolved.refusal;
      return {};
    }
    folder = resolved.folder;
    templ = general.recordFilename.GetValue();
  }
  if (templ.empty()) templ = kDefaultTemplate;

  const boost::posix_time::ptime& t = creationTime;
  const bool timeKnown = !t.is_special();
  const auto date = timeKnown ? t.date() : boost::gregorian::date(1970, 1, 1);
  const auto time = timeKnown ? t.time_of_day() : boost::posix_time::time_duration();
  std::vector<std::pair<std::u16string, std::u16string>> values = {
      {u"{YYYY}", Digits(date.year(), 4)},
      {u"{YY}", Digits(date.year() % 100, 2)},
      {u"{MM}", Digits(date.month(), 2)},
      {u"{DD}", Digits(date.day(), 2)},
      {u"{HH}", Digits(time.hours(), 2)},
      {u"{NN}", Digits(time.minutes(), 2)},
      {u"{SS}", Digits(time.seconds(), 2)},
  };
  const std::pair<const char16_t*, std::u16string> named[] = {
      {u"{dnid}", FileNamePiece(dnid)},
      {u"{name}", FileNamePiece(name)},
      {u"{phone}", FileNamePiece(number)},
      {u"{number}", FileNamePiece(number)},
      {u"{call_id}", FileNamePiece(callId)},
      {u"{pc_username}", FileNamePiece(GetUserName())},
      {u"{account}", FileNamePiece(GetAccountName())},
      {u"{recording_part}", Digits(recordingPart, 3)},
  };
  for (const auto& [key, value] : named) {
    values.emplace_back(key, value);
    values.emplace_back(Upper(key), value);
  }

  std::u16string fileName = KeepInside(FillTemplate(templ, values));
  fileName += recordingFormat == 1 ? u".mp3" : u".wav";
  const std::u16string path = folder.empty() || fileName.front() == u'/' ? folder + fileName : folder + u"/" + fileName;
  // The folder with any the template names ("{YYYY}/{MM}/..."); one that cannot be made
  // shows when the file does not open, with the reason.
  const std::filesystem::path parent = std::filesystem::path(U16ToUTF8(path)).parent_path();
  if (!parent.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
  }
  return path;
}

bool CCall::StartRecordingPart(bool* reasonToCome) {
  if (reasonToCome != nullptr) *reasonToCome = false;
  if (!callControl || state != ECALL_STATE_ESTABLISHED || recordingActive) return false;
  ++recordingPart;
  if (ICallPhone* phone = Phone()) {
    const CGeneralOptions& general = phone->GetGeneralOptions();
    recordingMode = static_cast<int32_t>(general.recordMode.GetValue());
    recordingFormat = static_cast<int32_t>(general.recordFormat.GetValue());
  }
  const std::u16string previous = recordingFilename;
  std::u16string refusal;
  recordingFilename = BuildRecordingFilename(&refusal);
  if (!refusal.empty()) {
    // Said as it is: the engine would refuse the file without a reason.
    --recordingPart;
    recordingFilename = previous;
    ReportRecordingFailure(0, refusal.c_str());
    return false;
  }
  const int64_t opened =
      callControl->ConfigureRecordInFile(U16ToUTF8(recordingFilename).c_str(), recordingMode, recordingFormat, 0);
  if (opened != 0) {
    --recordingPart;
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"The recording file could not be made: ", recordingFilename));
    // The call names only a file that was written.
    recordingFilename = previous;
    // A file the engine could not make: its reason follows as an event (OnRecordingFailed).
    if (opened == kEngineBadArgument) {
      if (reasonToCome != nullptr) *reasonToCome = true;
    } else {
      ReportRecordingFailure(0, u"The recording could not be started");
    }
    return false;
  }
  recordingActive = true;
  return true;
}

void CCall::ReportRecordingFailure(int32_t code, const char16_t* fallback) {
  CDetailedErrorNoAPI reason;
  reason.SetFromEngineError(static_cast<unsigned>(code));
  if (reason.text.GetValue().empty()) reason.Set(kCauseTemporaryFailure, fallback, EERROR_LAYER_WRAPPER, 0, 0);
  LogApp(kSource, __LINE__, eLogLevelError,
         recordingActive ? Concat(u"Recording failed: ", reason.text.GetValue(), u" (", recordingFilename, u")")
                         : Concat(u"Recording failed: ", reason.text.GetValue()));
  if (ICallPhone* phone = Phone()) phone->OnCallRecordingFailed(this, reason);
}

// The engine could not make the file, or a write to it failed (a full disk): a part being
// written ends there, its file holding what reached it, and is told as stopped after the
// failure, as is a recording whose next part was refused; a refused first part had
// recorded nothing.
void CCall::OnRecordingFailed(int32_t code) {
  ReportRecordingFailure(code, u"The recording file could not be written");
  if (recordingActive || recordingEndPending) EndRecording();
}

bool CCall::EndRecording() {
  if (!isRecording && !recordingActive && !recordingEndPending) return false;
  if (recordingActive) {
    // Closing never fails in the engine, which closes an ended call's file itself; the part
    // gets its final name here.
    if (callControl && state != ECALL_STATE_DISCONNECTED) callControl->RecordInFile(nullptr, recordingMode);
    UpdateRecordingFilename();
    recordingActive = false;
  }
  isRecording = false;
  isRecordingPaused = false;
  recordingEndPending = false;
  if (ICallPhone* phone = Phone()) phone->OnCallRecordingStopped(this);
  return true;
}

bool CCall::StopRecordingPart() {
  if (!callControl || !recordingActive) return false;
  if (callControl->RecordInFile(nullptr, recordingMode) != 0) return false;
  UpdateRecordingFilename();
  recordingActive = false;
  return true;
}

bool CCall::UpdateRecordingFilename() {
  if (recordingFilename.empty()) return false;
  const std::u16string renamed = BuildRecordingFilename();
  if (renamed == recordingFilename) return true;
  const std::string from = U16ToUTF8(recordingFilename);
  const std::string to = U16ToUTF8(renamed);
  if (from.empty() || to.empty()) return false;
  if (!RenameNoReplace(from, to)) {
    // An existing file of the new name is never replaced: the part keeps its old name.
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Call update recording filename : ", std::strerror(errno)));
    return false;
  }
  recordingFilename = renamed;
  return true;
}

bool CCall::Record(bool start) {
  ICallPhone* phone = Phone();
  const bool singleFile = phone && phone->GetGeneralOptions().recordSingleFile.GetValue();
  if (callControl && singleFile && recordingActive) {
    // Pause and resume within the one open file.
    if (callControl->PauseRecordInFile(!start) != 0) return false;
    isRecordingPaused = !start;
    if (phone) {
      if (start) {
        phone->OnCallRecordingUnpaused(this);
      } else {
        phone->OnCallRecordingPaused(this);
      }
    }
    return true;
  }
  if (start) {
    // On already: a part is written, or the next waits for the hold to end.
    if (isRecording) return false;
    if (!StartRecordingPart()) return false;
    isRecording = true;
    isRecordingPaused = false;
    if (phone) phone->OnCallRecordingStarted(this);
    return true;
  }
  // Nothing to stop once a failure has ended the recording (and told so).
  return EndRecording();
}
