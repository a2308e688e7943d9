// Linux device-identity sources: machine id files, the application-specific derivation,
// product UUID files and the interface addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/identity/identity_sources.h"
#include "peer/temp_folder.h"

namespace qtx::platform::identity {
namespace {

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& contents) {
    std::string name = peertest::TempPattern("vorlan-identity-");
    int fd = mkstemp(name.data());
    path_ = name;
    FILE* f = fdopen(fd, "wb");
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
  }
  ~ScratchFile() { remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

TEST(MachineId, ReadsTrimmedTextAndRefusesPlaceholders) {
  const struct {
    const char* name;
    std::string contents;
    bool ok;
    std::string expected;
  } cases[] = {
      {"systemd form", "3d1219c7c4c5404aaa1f6d2a48adfda4\n", true,
       "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"surrounding blanks", "  abc \r\n", true, "abc"},
      {"empty", "", false, ""},
      {"only a line break", "\n", false, ""},
      {"not yet initialised", "uninitialized\n", false, ""},
      {"longer than 511 bytes", std::string(600, 'a'), true, std::string(511, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile file(c.contents);
    std::string out = "unchanged";
    EXPECT_EQ(c.ok, ReadMachineId(&out, file.path()));
    EXPECT_EQ(c.ok ? c.expected : "unchanged", out);
  }
  std::string out;
  EXPECT_FALSE(ReadMachineId(&out, "/nonexistent/machine-id"));
}

// Cross-checked against systemd-id128 machine-id --app-specific=b6bc44c3bb934406806ec15767b5b562
// on a machine with this machine id.
TEST(MachineId, AppSpecificIdMatchesSystemdDerivation) {
  std::string out;
  ASSERT_TRUE(DeriveAppSpecificId("3d1219c7c4c5404aaa1f6d2a48adfda4", &out));
  EXPECT_EQ("b9085fd4aaa549b79d67d8e1bfa9beb6", out);
  ASSERT_TRUE(DeriveAppSpecificId("3D1219C7C4C5404AAA1F6D2A48ADFDA4", &out));
  EXPECT_EQ("b9085fd4aaa549b79d67d8e1bfa9beb6", out);
  EXPECT_FALSE(DeriveAppSpecificId("3d1219c7c4c5404aaa1f6d2a48adfda", &out));
  EXPECT_FALSE(DeriveAppSpecificId("zz1219c7c4c5404aaa1f6d2a48adfda4", &out));

  ScratchFile file("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  ASSERT_TRUE(ReadSerialNumber(&out, file.path()));
  EXPECT_EQ("b9085fd4aaa549b79d67d8e1bfa9beb6", out);
  EXPECT_EQ(std::string::npos, out.find("3d1219c7")) << "the raw machine id must not show";
}

TEST(ProductUuid, AcceptsOnlyUuidText) {
  const struct {
    std::string contents;
    bool ok;
    std::string expected;
  } cases[] = {
      {"4C4C4544-0035-4E10-8051-B4C04F4E4E31\n", true, "4c4c4544-0035-4e10-8051-b4c04f4e4e31"},
      {"4c4c4544-0035-4e10-8051-b4c04f4e4e31", true, "4c4c4544-0035-4e10-8051-b4c04f4e4e31"},
      {"4c4c4544-0035-4e10-8051-b4c04f4e4e3", false, ""},
      {"4c4c4544x0035-4e10-8051-b4c04f4e4e31", false, ""},
      {"Not Settable", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    ScratchFile file(c.contents);
    std::string out;
    EXPECT_EQ(c.ok, ReadProductUuid(&out, file.path()));
    EXPECT_EQ(c.expected, out);
  }
}

// Every six-byte address the kernel shows under /sys/class/net is listed.
TEST(LinkLayerAddresses, MatchTheKernelsInterfaceAddresses) {
  std::vector<LinkLayerAddress> addresses;
  ASSERT_EQ(0, ListLinkLayerAddresses(&addresses));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    std::ifstream in(entry.path() / "address");
    std::string text;
    std::getline(in, text);
    if (text.size() != 17) continue;  // other address lengths are skipped by design
    LinkLayerAddress expected;
    for (size_t i = 0; i < 6; ++i) {
      expected[i] = static_cast<unsigned char>(std::stoul(text.substr(3 * i, 2), nullptr, 16));
    }
    bool found = false;
    for (const auto& a : addresses) found |= a == expected;
    EXPECT_TRUE(found) << entry.path() << " " << text;
  }
  EXPECT_EQ(-2, ListLinkLayerAddresses(nullptr));
}

}  // namespace
}  // namespace qtx::platform::identity
