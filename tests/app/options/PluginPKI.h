// Certificates and signed libraries for vendor plug-in tests, made with the openssl program in
// a folder of the test's own: a CA pair standing in for the build's ("root", "ca2"), an
// intermediate under the root ("inter"), leaves under "ca2" ("leaf") and under "inter"
// ("leafI"), a self-signed certificate ("self") and a foreign root with a leaf ("other",
// "leafO"). Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "peer/temp_folder.h"

namespace plugintest {

namespace fs = std::filesystem;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Certificates and a signed library, made once for the suite in a folder of its own.
class PluginPKI {
 public:
  PluginPKI() {
    dir_ = peertest::MakeTempFolder("vorlan-plugins");
    // CA certificates carry basicConstraints CA:true; leaves do not.
    WriteText(dir_ + "/ca.ext", "basicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n");
    WriteText(dir_ + "/leaf.ext", "basicConstraints=CA:false\n");
    SelfSigned("root");
    Issued("ca2", "root", "ca.ext");
    Issued("inter", "root", "ca.ext");
    Issued("leaf", "ca2", "leaf.ext");
    Issued("leafI", "inter", "leaf.ext");
    SelfSigned("self");
    SelfSigned("other");
    Issued("leafO", "other", "leaf.ext");
    WriteText(Path("lib.so"), "ELF pretend library bytes");
    WriteText(Path("empty.so"), "");
    fs::create_directory(Path("folder.so"));
    WriteText(Path("folder.so/x"), "x");
    fs::create_symlink(Path("lib.so"), Path("link.so"));
  }
  ~PluginPKI() { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Pem(const std::string& name) const { return ReadText(Path(name + ".pem")); }
  // Hexadecimal SHA-256 signature of the file by the key of name.
  std::string Sign(const std::string& file, const std::string& name) const {
    Run("openssl dgst -sha256 -sign " + Path(name + ".key") + " -out " + Path("sig.bin") + " " + file);
    return Hex(ReadText(Path("sig.bin")));
  }

 private:
  static void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  void SelfSigned(const std::string& name) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=" + name + " -keyout " + Path(name + ".key") +
        " -out " + Path(name + ".pem") + " -addext basicConstraints=critical,CA:true");
  }
  void Issued(const std::string& name, const std::string& issuer, const std::string& ext) {
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + Path(name + ".key") + " -out " +
        Path(name + ".csr"));
    Run("openssl x509 -req -days 30 -in " + Path(name + ".csr") + " -CA " + Path(issuer + ".pem") + " -CAkey " +
        Path(issuer + ".key") + " -set_serial 0x" + std::to_string(1000 + name.size()) + std::to_string(name[0]) +
        " -extfile " + Path(ext) + " -out " + Path(name + ".pem"));
  }
  std::string dir_;
};

}  // namespace plugintest
