// What the UI process and the web-process extension agree on besides the phone's messages:
// the page's console lines the extension hands to the UI process's log file.
#pragma once

namespace browser {

// A console line of the page, web process → UI process: (level i, source s, line i, text s).
// The colon keeps the name apart from every message the phone sends.
inline constexpr char kConsoleMessageName[] = "vorlan:console";

}  // namespace browser
