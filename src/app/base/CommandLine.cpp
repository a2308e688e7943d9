// Option tables and parsing of the command line.
#include "app/base/CommandLine.h"

#include <boost/program_options.hpp>
#include <exception>
#include <sstream>

#include "app/framework/AppLog.h"

namespace po = boost::program_options;

namespace {

constexpr const char* kSource = "CommandLine";
// Unix style without abbreviation guessing: long "--name=value" and "--name value", short
// "-d value" and "-dvalue", stuck short flags, dash form only, case-sensitive.
constexpr int kParseStyle = po::command_line_style::allow_long | po::command_line_style::allow_short |
                            po::command_line_style::allow_dash_for_short |
                            po::command_line_style::long_allow_adjacent | po::command_line_style::long_allow_next |
                            po::command_line_style::short_allow_adjacent | po::command_line_style::short_allow_next |
                            po::command_line_style::allow_sticky;
// The sum is 1 + 2 + 4 for the long, short and dash forms, 16 + 32 for long values, 64 + 128 for
// short values and 256 for sticky flags. The 8 left out is the slash form, so "/dial" is an
// ordinary word. Changing the style by accident stops the build.
static_assert(kParseStyle == 503, "the parsing style of both executables");

void AddHelpAndType(po::options_description& d) {
  d.add_options()("help", "prints the command line help")(
      "type", po::value<std::string>(), "the type of the process. Used only internally.");
}

// Accepted by both programs but not listed in their usage texts.
void AddPluginOptions(po::options_description& d) {
  // The two options without a value type are mere flags, to be asked for with HasOption; the port
  // and the id take a text.
  d.add_options()("start-plugin-process", "starts the process as a plugin container")(
      "debug-plugin", "used for debugging external plugins")("plugin-port", po::value<std::string>(),
                                                               "the plugin port")(
      "plugin-id", po::value<std::string>(), "the plugin id");
}

// The slot of the executable path (element 0 is always the first positional argument).
void AddPositionalSlot(po::options_description& d) { d.add_options()("", po::value<std::string>(), ""); }

po::options_description NewDescription() {
  // Half of the line is reserved for the descriptions. This matters to the layout only, and a
  // description made here is used for parsing, not printing.
  return po::options_description(po::options_description::m_default_line_length,
                                 po::options_description::m_default_line_length / 2);
}

}  // namespace

CCommandLineParser::CCommandLineParser() : map_(std::make_unique<po::variables_map>()) {}
CCommandLineParser::~CCommandLineParser() = default;

// Options are stored under their long names: after "-d 100" the name to ask for is "dial", not
// "d".
bool CCommandLineParser::HasOption(const std::string& name) const { return map_->count(name) != 0; }

std::u16string CCommandLineParser::GetOptionValue(const std::string& name) const {
  auto it = map_->find(name);
  if (it == map_->end()) return {};
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. An empty
  // answer can therefore mean an absent option, one that holds no single text, or an empty text;
  // HasOption tells whether it was given.
  const std::string* text = boost::any_cast<std::string>(&it->second.value());
  return text ? UTF8ToU16(*text) : std::u16string();
}

std::vector<std::u16string> CCommandLineParser::GetOptionValues(const std::string& name) const {
  std::vector<std::u16string> out;
  auto it = map_->find(name);
  if (it == map_->end()) return out;
  // Only an option declared with a list of strings matches. One declared as a single string, such
  // as "dial", gives an empty list here and has to be read with GetOptionValue.
  const auto* list = boost::any_cast<std::vector<std::string>>(&it->second.value());
  if (!list) return out;
  for (const std::string& s : *list) out.push_back(UTF8ToU16(s));
  return out;
}

std::vector<std::u16string> CCommandLineParser::GetOptionValues(const std::u16string& name) const {
  return GetOptionValues(U16ToUTF8(name));
}

// Removing a name that is not in the map does nothing.
void CCommandLineParser::RemoveOption(const std::string& name) { map_->erase(name); }
void CCommandLineParser::RemoveOption(const std::u16string& name) { RemoveOption(U16ToUTF8(name)); }
void CCommandLineParser::Clear() { map_->clear(); }

// Used by the main program's Parse and by its help text alike, so an option added here is both
// accepted and listed. The letter after the comma is the short form: "-h" belongs to "hang", and
// help is reached only as "--help".
void DescribeMainOptions(po::options_description& d) {
  AddHelpAndType(d);
  d.add_options()("show", "restores the phone if it was minimized")(
      "testing", "raises a flag for the GUI that the application is in testing mode")(
      "test-update", "forces every check for update to report that there is a new version")(
      "crash", "used for testing the crash report system")("start-as-rpc-api-server",
                                                           "starts the application as a RPC API server")(
      "dial,d", po::value<std::string>(), "dials the specified phone number")(
      "uac,u", po::value<std::string>(), "runs the app into UAC mode to apply restricted options")(
      "hang,h", po::value<std::string>(),
      "if the value is : all - it will end all calls; current - it will end the active call")(
      "config-path,c", po::value<std::string>(), "changes the default configuration path")(
      "use-vdi", "moves the single-instance port by a per-user offset for VDI sessions")(
      "vdi-show-ipc-port", "shows which port is used for IPC communication when using VDI");
}

void DescribeHelperOptions(po::options_description& d) { AddHelpAndType(d); }

bool ParseCommandLine(po::variables_map& map, const std::vector<CVariant>& arguments,
                      const po::options_description& description, const po::positional_options_description& positional) {
  // Arguments of other types than text are skipped, and the words after them move up. The first
  // text therefore has to be the executable path, since the first positional word fills that slot.
  std::vector<std::string> words;
  for (const CVariant& v : arguments)
    if (v.GetType() == CVariant::STRING) words.push_back(U16ToUTF8(v.GetText()));
  try {
    // Unknown options are let through without an error and do not reach the map. Other mistakes
    // still throw, for example a final "--dial" with no number after it; they are logged at debug
    // level and answered with false.
    po::parsed_options parsed = po::command_line_parser(words)
                                    .options(description)
                                    .positional(positional)
                                    .allow_unregistered()
                                    .style(kParseStyle)
                                    .run();
    // A value already stored in the map is not overwritten by a later store, so a parser used for
    // a second command line needs Clear first.
    po::store(parsed, map);
    po::notify(map);
    return true;
  } catch (const std::exception& e) {
    LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Command line parsing error - ", UTF8ToU16(e.what())));
    return false;
  }
}

bool CCommandLineParserMain::Parse(const std::vector<CVariant>& arguments) {
  po::options_description d = NewDescription();
  DescribeMainOptions(d);
  AddPluginOptions(d);
  AddPositionalSlot(d);
  po::positional_options_description positional;
  // The first positional word is the executable path and the -1 gives all further ones to "dial":
  // "app 100" dials 100 just as "app --dial 100" does.
  positional.add("", 1).add("dial", -1);
  return ParseCommandLine(Map(), arguments, d, positional);
}

bool CCommandLineParserHelper::Parse(const std::vector<CVariant>& arguments) {
  po::options_description d = NewDescription();
  DescribeHelperOptions(d);
  AddPluginOptions(d);
  AddPositionalSlot(d);
  po::positional_options_description positional;
  // Only the path has a place here. A second positional word is one too many for the parser, which
  // throws, and Parse answers false.
  positional.add("", 1);
  return ParseCommandLine(Map(), arguments, d, positional);
}

namespace {
std::string HelpText(const std::u16string& caption, unsigned lineLength, void (*describe)(po::options_description&)) {
  // At least 40 columns are kept for the descriptions, and the library requires the line to be
  // wider than that by at least two, so lineLength must be 42 or more.
  po::options_description d(U16ToUTF8(caption), lineLength, 40);
  describe(d);
  std::ostringstream out;
  out << d;
  return out.str();
}
}  // namespace

std::u16string GetMainHelpText(const std::u16string& caption, unsigned lineLength) {
  // The library works on narrow text, so the help is built in UTF-8 and converted here; the
  // helper's version hands out the UTF-8 as it is.
  return UTF8ToU16(HelpText(caption, lineLength, DescribeMainOptions));
}

std::string GetHelperHelpText(const std::u16string& caption, unsigned lineLength) {
  return HelpText(caption, lineLength, DescribeHelperOptions);
}

void ArgumentsToVariants(int count, const char* const* arguments, std::vector<CVariant>& list) {
  // Appends to whatever the list already holds, in order; a count of 0 leaves it unchanged.
  for (int i = 0; i < count; ++i) list.emplace_back(UTF8ToU16(arguments[i]));
}

void ArgumentsToVariants(int count, const char16_t* const* arguments, std::vector<CVariant>& list) {
  if (count <= 0) return;
  // A null entry becomes an empty text instead of being skipped, so that the later arguments keep
  // their positions.
  for (int i = 0; i < count; ++i) list.emplace_back(std::u16string(arguments[i] ? arguments[i] : u""));
}

// Each argument gets its own quotes, with one space between: the two arguments a and b c give "a"
// "b c". A null entry shows as an empty pair of quotes.
std::u16string QuoteArguments(int count, const char16_t* const* arguments) {
  std::u16string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += u' ';
    out += u'"';
    out += arguments[i] ? arguments[i] : u"";
    out += u'"';
  }
  return out;
}

std::u16string JoinArguments(const std::vector<CVariant>& list, bool quote, const std::u16string& separator) {
  std::u16string q = quote ? u"\"" : u"";
  std::u16string out;
  for (size_t i = 0; i < list.size(); ++i) {
    // The separator goes in front of every element but the first, so none trails at the end and an
    // empty list gives an empty text. With quotes and a comma as separator, a and b give "a","b".
    if (i > 0) out += separator;
    out += q + list[i].GetText() + q;
  }
  return out;
}
