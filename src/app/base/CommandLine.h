// The command line of both executables: the option tables, parsing (Boost.Program_options,
// Unix style without abbreviation guessing, unknown options dropped), the usage texts, and
// argument lists as CVariant vectors. A parser object is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/framework/Variant.h"

namespace boost::program_options {
class variables_map;
class options_description;
class positional_options_description;
}  // namespace boost::program_options

namespace command_line {
// Exit status filled by the start-up decisions: 0 done, 1 the browser could not be started,
// 5 the RPC API server could not be started.
using ExitCode = int;
}  // namespace command_line

class CCommandLineParser {
 public:
  CCommandLineParser();
  ~CCommandLineParser();
  CCommandLineParser(const CCommandLineParser&) = delete;
  CCommandLineParser& operator=(const CCommandLineParser&) = delete;

  // Declares the table and parses the STRING elements of arguments (element 0 is the
  // executable path). False on a parse error, which is logged, never thrown.
  virtual bool Parse(const std::vector<CVariant>& arguments) = 0;

  bool HasOption(const std::string& name) const;
  // Empty when absent or not a text.
  std::u16string GetOptionValue(const std::string& name) const;
  std::vector<std::u16string> GetOptionValues(const std::string& name) const;
  std::vector<std::u16string> GetOptionValues(const std::u16string& name) const;
  void RemoveOption(const std::string& name);
  void RemoveOption(const std::u16string& name);
  void Clear();

 protected:
  boost::program_options::variables_map& Map() { return *map_; }

 private:
  std::unique_ptr<boost::program_options::variables_map> map_;
};

class CCommandLineParserMain : public CCommandLineParser {
 public:
  bool Parse(const std::vector<CVariant>& arguments) override;
};

class CCommandLineParserHelper : public CCommandLineParser {
 public:
  bool Parse(const std::vector<CVariant>& arguments) override;
};

bool ParseCommandLine(boost::program_options::variables_map& map, const std::vector<CVariant>& arguments,
                      const boost::program_options::options_description& description,
                      const boost::program_options::positional_options_description& positional);
void DescribeMainOptions(boost::program_options::options_description& description);
void DescribeHelperOptions(boost::program_options::options_description& description);
std::u16string GetMainHelpText(const std::u16string& caption, unsigned lineLength);
std::string GetHelperHelpText(const std::u16string& caption, unsigned lineLength);

void ArgumentsToVariants(int count, const char* const* arguments, std::vector<CVariant>& list);
void ArgumentsToVariants(int count, const char16_t* const* arguments, std::vector<CVariant>& list);
// "a" "b c": each argument between double quotes, one blank between; quotes inside are kept.
std::u16string QuoteArguments(int count, const char16_t* const* arguments);
std::u16string JoinArguments(const std::vector<CVariant>& list, bool quote, const std::u16string& separator);
