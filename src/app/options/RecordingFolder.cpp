// The recording folder's rules.
#include "app/options/RecordingFolder.h"

namespace {

// "/" alone as well: it stands for the data folder, as no folder does.
std::u16string WithoutTrailingSlashes(std::u16string path) {
  while (!path.empty() && path.back() == u'/') path.pop_back();
  return path;
}

bool HasParentComponent(const std::u16string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string::npos) end = path.size();
    if (path.compare(start, end - start, u"..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// shown: the text as the refusal names it; none for one a line of the log should not hold.
TRecordingFolder Refused(const std::u16string* shown, const std::u16string& why) {
  return {{}, u"the recording folder " + (shown ? u"\"" + *shown + u"\" " : u"") + u"is refused: " + why};
}

}  // namespace

TRecordingFolder ResolveRecordingFolder(const std::u16string& recordPath, const std::u16string& dataFolder,
                                        const std::u16string& homeFolder) {
  for (char16_t c : recordPath)
    if (c < 0x20 || c == 0x7f) return Refused(nullptr, u"it holds a control character");
  if (HasParentComponent(recordPath))
    return Refused(&recordPath, u"it holds a \"..\" component; name the folder without one (an absolute path, one "
                                u"under \"~/\" or one in the data folder)");
  const std::u16string path = WithoutTrailingSlashes(recordPath);
  const std::u16string data = WithoutTrailingSlashes(dataFolder);
  if (path.empty()) return {data, {}};
  if (path[0] == u'~') {
    if (path.size() > 1 && path[1] != u'/')
      return Refused(&recordPath, u"only \"~\" and \"~/...\" name a home folder, the user's own");
    // With HOME empty or not set no folder is the home folder: "~" would be the root folder.
    if (homeFolder.empty()) return Refused(&recordPath, u"the home folder is not known (HOME is empty or not set)");
    const std::u16string home = WithoutTrailingSlashes(homeFolder) + path.substr(1);
    return {home.empty() ? u"/" : home, {}};
  }
  if (path[0] == u'/') return {path, {}};
  return {data + u"/" + path, {}};
}
