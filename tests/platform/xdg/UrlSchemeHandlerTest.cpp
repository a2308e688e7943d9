// The link handler's desktop entry and defaults in XDG folders of the test's own, checked with
// the desktop's own xdg-mime and xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/xdg/UrlSchemeHandler.h"
#include "peer/temp_folder.h"

namespace {

std::string Read(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class UrlSchemeHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = peertest::TempPattern("vorlan-url-scheme-");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ + "/system").c_str(), 1);  // no system entries
    ::setenv("XDG_CONFIG_DIRS", (root_ + "/system").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    std::filesystem::create_directories(root_ + "/config");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Default(const std::string& type) { return Output("xdg-mime query default " + type); }

  std::string root_;
};

TEST_F(UrlSchemeHandler, RegisterMakesItTheDefaultAndUnregisterTakesOnlyOursAway) {
  {
    std::ofstream list(platform::xdg::MimeAppsListFile());
    list << "[Default Applications]\nx-scheme-handler/tel=other.desktop;\nx-scheme-handler/mailto=mail.desktop;\n";
  }
  const std::string program = root_ + "/bin/Vorlan 5";
  ASSERT_TRUE(platform::xdg::RegisterUrlSchemeHandler(program));
  const std::string entry = Read(platform::xdg::ApplicationsFolder() + "/" + platform::xdg::kUrlHandlerEntry);
  EXPECT_NE(entry.find("Exec=\"" + program + "\" --dial %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/sip;x-scheme-handler/sips;x-scheme-handler/tel;"
                       "x-scheme-handler/callto;\n"),
            std::string::npos)
      << entry;
  for (const std::string& type : platform::xdg::UrlHandlerMimeTypes()) {
    EXPECT_EQ(Default(type), platform::xdg::kUrlHandlerEntry) << type;
  }

  ASSERT_TRUE(platform::xdg::UnregisterUrlSchemeHandler());
  EXPECT_FALSE(std::filesystem::exists(platform::xdg::ApplicationsFolder() + "/" + platform::xdg::kUrlHandlerEntry));
  const std::string list = Read(platform::xdg::MimeAppsListFile());
  EXPECT_EQ(list.find(platform::xdg::kUrlHandlerEntry), std::string::npos) << list;
  EXPECT_NE(list.find("x-scheme-handler/mailto=mail.desktop;"), std::string::npos) << list;
  EXPECT_EQ(Default("x-scheme-handler/sip"), "");
  // Twice is no error, and without a list there is nothing to take away.
  EXPECT_TRUE(platform::xdg::UnregisterUrlSchemeHandler());
  std::filesystem::remove(platform::xdg::MimeAppsListFile());
  EXPECT_TRUE(platform::xdg::UnregisterUrlSchemeHandler());
}

// The entry's place taken by a folder: the temporary file is written but cannot be moved
// there. The registration answers failure, makes no default, and leaves only the folder.
TEST_F(UrlSchemeHandler, EntryThatCannotBeMovedIntoPlaceIsAFailureAndLeavesNoTemporaryFile) {
  const std::filesystem::path folder = platform::xdg::ApplicationsFolder();
  std::filesystem::create_directories(folder / platform::xdg::kUrlHandlerEntry);
  std::ofstream(folder / platform::xdg::kUrlHandlerEntry / "kept") << "x";
  EXPECT_FALSE(platform::xdg::RegisterUrlSchemeHandler(root_ + "/bin/vorlan5"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{platform::xdg::kUrlHandlerEntry}) << "no temporary file";
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / platform::xdg::kUrlHandlerEntry / "kept"));
  EXPECT_EQ(Default("x-scheme-handler/sip"), "");
}

// xdg-open of a link runs the program with "--dial" and the link unchanged.
TEST_F(UrlSchemeHandler, OpenedLinkStartsTheProgramWithDial) {
  const std::string output = root_ + "/args.txt";
  const std::string program = root_ + "/record";
  {
    std::ofstream s(program);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << output << ".part\"\nmv \"" << output
      << ".part\" \"" << output << "\"\n";
  }
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  ASSERT_TRUE(platform::xdg::RegisterUrlSchemeHandler(program));
  ::setenv("DISPLAY", ":0", 0);  // xdg-open asks the desktop's handlers only with a display named
  const std::string links[] = {"sip:1002@127.0.0.1", "tel:+49%2030 1234", "callto:alice"};
  for (const std::string& link : links) {
    std::filesystem::remove(output);
    ASSERT_EQ(std::system(("xdg-open '" + link + "' >/dev/null 2>&1").c_str()), 0) << link;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(output) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Read(output), "--dial\n" + link + "\n");
  }
}

}  // namespace
