// What the UI process and the web-process extension agree on besides the phone's messages:
// where the extension lies, what it is started with, and the page's console lines it hands to
// the UI process's log file.
#pragma once

namespace browser {

// The folder beside the program that holds the web-process extension.
inline constexpr char kExtensionsFolderName[] = "web-extensions";

// The extension's initialisation data: a dictionary (a{sv}) with
//   "log-folder"  s   the per-user data folder, ending with "/"
//   "arguments"   as  the program's command line, executable first
inline constexpr char kInitLogFolder[] = "log-folder";
inline constexpr char kInitArguments[] = "arguments";

// A console line of the page, web process → UI process: (level i, source s, line i, text s).
// The colon keeps the name apart from every message the phone sends.
inline constexpr char kConsoleMessageName[] = "vorlan:console";

}  // namespace browser
