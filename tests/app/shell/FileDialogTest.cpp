// The file dialog under an Xvfb of the test's own: the filter's file types, and the open, save
// and folder dialogs answered by the test through GTK, their choice reaching the phone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/PhoneApplication.h"
#include "app/shell/ShellDisplay.h"
#include "app/shell/ShellDoubles.h"
#include "app/shell/window/VorlanApp.h"
#include "platform/gtk/FileDialog.h"
#include "peer/temp_folder.h"

namespace {
using namespace shell_test;
namespace fs = std::filesystem;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment(true));

TEST(FileDialog, FilterGivesTheFileTypes) {
  struct Row {
    const char* filter;
    std::vector<std::string> types;
  };
  const Row rows[] = {
      {"Images|*.png;*.jpg|Text|*.txt", {"png", "jpg", "txt"}},
      {"Audio|*.wav,*.mp3", {"wav", "mp3"}},
      {"Images|*.png; *.jpg", {"png", " jpg"}},  // the blank stays: .jpg files cannot be chosen
      {"All|*.*", {"*"}},
      {"*.png;*.jpg", {}},  // no pair: no restriction
      {"", {}},
      {"Images|", {}},
      {"Odd|*.png\\|*.gif", {"png"}},  // a backslash ends a group
      {"A|*.a|B", {"a"}},
  };
  for (const Row& row : rows) EXPECT_EQ(gtk_shell::FileTypesOfFilter(row.filter), row.types) << row.filter;
}

class FileDialogShell : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = peertest::MakeTempFolder("vorlan-file-dialog");
    ASSERT_FALSE(made.empty());
    root_ = fs::canonical(made).string();
    fs::create_directories(root_ + "/files");
    fs::create_directories(root_ + "/elsewhere");
    for (const char* name : {"a.png", "b.png", "c.txt"}) std::ofstream(root_ + "/files/" + name) << name;
    std::ofstream(root_ + "/elsewhere/target.png") << "target";
    fs::create_symlink(root_ + "/elsewhere/target.png", root_ + "/files/link.png");
    app_.SetApplication(&host_);
    app_.SetEventReceivers(&phone_, &phone_);
    ASSERT_TRUE(app_.CreateApplication());
    journal_.clear();
  }
  void TearDown() override { fs::remove_all(root_); }

  GtkFileChooser* Open(unsigned flags, const std::string& filter = "") {
    phone_.OnProcessMessage(u"openfiledialog", {u"Choose", UTF8ToU16(filter), UTF8ToU16(root_ + "/files"), u"Name",
                                                CVariant::FromLong(flags)});
    GtkWidget* dialog = app_.GetFileDialog();
    return dialog ? GTK_FILE_CHOOSER(dialog) : nullptr;
  }
  static size_t Chosen(GtkFileChooser* chooser) {
    GSList* chosen = gtk_file_chooser_get_filenames(chooser);
    const size_t count = g_slist_length(chosen);
    g_slist_free_full(chosen, g_free);
    return count;
  }
  // Selects path once the dialog has loaded its folder, then accepts.
  void Choose(GtkFileChooser* chooser, const std::string& path) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
    EXPECT_TRUE(RunUntil([&] { return Chosen(chooser) == 1; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  }
  std::string Answer() {
    RunUntil([&] { return !journal_.empty(); });
    return journal_.empty() ? "" : journal_.front();
  }

  std::string root_;
  Journal journal_;
  FakeHost host_{journal_};
  CVorlanApp app_;
  CPhoneApplication phone_{&host_, &app_, {u"/usr/bin/Vorlan5"}};
};

TEST_F(FileDialogShell, OpenSeveralFilesWithALinkResolved) {
  GtkFileChooser* chooser = Open(1 + 512, "Images|*.png");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose");
  EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)), "*.png");
  // The user picks one file, then all the filter shows (the three .png, not c.txt).
  gtk_file_chooser_select_filename(chooser, (root_ + "/files/a.png").c_str());
  ASSERT_TRUE(RunUntil([&] { return Chosen(chooser) == 1; }));
  gtk_file_chooser_select_all(chooser);
  EXPECT_TRUE(RunUntil([&] { return Chosen(chooser) == 3; })) << Chosen(chooser);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  const std::string answer = Answer();
  for (const std::string& p : {root_ + "/files/a.png", root_ + "/files/b.png", root_ + "/elsewhere/target.png"}) {
    EXPECT_NE(answer.find(p), std::string::npos) << answer;
  }
  EXPECT_EQ(std::count(answer.begin(), answer.end(), ';'), 2) << answer;
  EXPECT_EQ(answer.find("link.png"), std::string::npos) << answer;
  EXPECT_EQ(app_.GetFileDialog(), nullptr);
}

TEST_F(FileDialogShell, KindsAndCancel) {
  struct Row {
    unsigned flags;
    GtkFileChooserAction action;
    bool multiple;
  };
  const Row rows[] = {
      {1, GTK_FILE_CHOOSER_ACTION_OPEN, false},
      {3, GTK_FILE_CHOOSER_ACTION_OPEN, false},  // open before save
      {2 + 512, GTK_FILE_CHOOSER_ACTION_SAVE, false},
      {4 + 512, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    journal_.clear();
    GtkFileChooser* chooser = Open(row.flags);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), row.action);
    EXPECT_EQ(gtk_file_chooser_get_select_multiple(chooser) != FALSE, row.multiple);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(Answer(), "send openfiledialog[\"\"]");
  }
}

TEST_F(FileDialogShell, SaveAndFolder) {
  GtkFileChooser* save = Open(2);
  ASSERT_NE(save, nullptr);
  gtk_file_chooser_set_current_folder(save, (root_ + "/files").c_str());
  gtk_file_chooser_set_current_name(save, "new.wav");
  EXPECT_TRUE(RunUntil([&] {
    gchar* name = gtk_file_chooser_get_filename(save);
    const bool ready = name && root_ + "/files/new.wav" == name;
    g_free(name);
    return ready;
  }));
  gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(Answer(), "send openfiledialog[\"" + root_ + "/files/new.wav\"]");

  journal_.clear();
  GtkFileChooser* folder = Open(4);
  ASSERT_NE(folder, nullptr);
  Choose(folder, root_ + "/elsewhere");
  EXPECT_EQ(Answer(), "send openfiledialog[\"" + root_ + "/elsewhere\"]");
}

TEST_F(FileDialogShell, FlagsWithoutAKindAnswerEmptyAtOnce) {
  for (unsigned flags : {0u, 8u, 512u}) {
    journal_.clear();
    EXPECT_FALSE(app_.OpenFileDialog(u"Choose", u"", u"", u"", flags));
    EXPECT_EQ(journal_, Journal{"send openfiledialog[\"\"]"});
    EXPECT_EQ(app_.GetFileDialog(), nullptr);
  }
}

}  // namespace
