// slapd as an LDAP directory on 127.0.0.1 for the directory rows: a cn=config of its own (the
// mdb back end as a module, the database in the server's temporary folder, a TLS certificate
// for 127.0.0.1 signed by a CA made at set-up, a sasldb file as the SASL store), the base
// "dc=test" and the test's fixture loaded with slapadd, then slapd in the foreground on a
// free loopback port. Stop ends it with SIGTERM; Restart brings it back on the same port
// with the same data; Freeze and Thaw stop and continue it. Test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer/peer_port.h"
#include "peer/temp_folder.h"

extern char** environ;

namespace peertest {

class Slapd {
 public:
  struct SaslUser {
    std::string name;
    std::string password;
  };
  static constexpr const char* kRealm = "vorlan.test";
  static constexpr const char* kSuffix = "dc=test";

  // fixture: LDIF of the entries below dc=test. The Active Directory attributes "company",
  // "department" and "ipPhone", and "co", come with the auxiliary class "vorlanPerson".
  explicit Slapd(const std::string& fixture, const std::vector<SaslUser>& saslUsers = {}) {
    dir_ = MakeTempFolder("vorlan-slapd");
    if (dir_.empty()) return;
    if (!makeCertificates() || !writeConfig() || !load(fixture) || !addSaslUsers(saslUsers)) return;
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      port_ = FreeLoopbackPort();
      if (port_ == 0) return;
      ok_ = start();
    }
  }
  ~Slapd() {
    stop();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "ldap://" + hostPort() + "/"; }
  const std::string& dir() const { return dir_; }
  std::string caFile() const { return dir_ + "/ca.crt"; }
  // A CA that signed nothing of this server's, for a trust store that must not accept it.
  std::string otherCaFile() const { return dir_ + "/other-ca.crt"; }
  // What the set-up commands and slapd wrote, for a failing test's message.
  std::string log() const { return read(dir_ + "/setup.log") + read(dir_ + "/slapd.log"); }

  void Stop() { stop(); }
  // Stops the server's process (SIGSTOP): its port still takes connections, and nothing is
  // answered until Thaw.
  void Freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void Thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  bool Restart() {
    stop();
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (start()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the old socket's close
    }
    return false;
  }

  // Runs an LDAP tool (ldapsearch, ldapadd, ...) against this server with simple bind as the
  // administrator; its standard output, or "" when it failed.
  std::string Tool(const std::string& command, const std::string& input = "") const {
    const std::string in = dir_ + "/tool.in";
    std::ofstream(in) << input;
    const std::string out = dir_ + "/tool.out";
    const std::string cmd = command + " -x -H " + url() + " -D cn=admin,dc=test -w secret < '" + in + "' > '" + out +
                            "' 2>>'" + dir_ + "/tool.err'";
    if (std::system(cmd.c_str()) != 0) return "";
    return read(out);
  }

 private:
  static std::string read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool run(const std::string& cmd) const {
    return std::system(("cd '" + dir_ + "' && { " + cmd + "; } >>'" + dir_ + "/setup.log' 2>&1").c_str()) == 0;
  }

  bool makeCertificates() {
    return run(
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt "
        "-days 2 -subj /CN=VorlanLdapTestCA && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other-ca.key "
        "-out other-ca.crt -days 2 -subj /CN=VorlanOtherCA && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1 && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile san.ext");
  }

  bool writeConfig() {
    if (!run("mkdir -p sasl2")) return false;
    std::ofstream(dir_ + "/sasl2/slapd.conf")
        << "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nsasldb_path: " << dir_
        << "/sasldb2\nmech_list: PLAIN LOGIN DIGEST-MD5\n";
    std::ofstream(dir_ + "/config.ldif")
        << "dn: cn=config\nobjectClass: olcGlobal\ncn: config\nolcPidFile: " << dir_ << "/slapd.pid\n"
        << "olcTLSCACertificateFile: " << dir_ << "/ca.crt\nolcTLSCertificateFile: " << dir_ << "/server.crt\n"
        << "olcTLSCertificateKeyFile: " << dir_ << "/server.key\nolcSaslAuxprops: sasldb\nolcSaslSecProps: none\n"
        << "olcSaslRealm: " << kRealm << "\nolcSaslHost: " << kRealm << "\n\n"
        << "dn: cn=module{0},cn=config\nobjectClass: olcModuleList\ncn: module{0}\n"
        << "olcModulePath: /usr/lib/ldap\nolcModuleLoad: back_mdb\n\n"
        << "dn: cn=schema,cn=config\nobjectClass: olcSchemaConfig\ncn: schema\n\n"
        << "include: file:///etc/ldap/schema/core.ldif\n\n"
        << "include: file:///etc/ldap/schema/cosine.ldif\n\n"
        << "include: file:///etc/ldap/schema/inetorgperson.ldif\n\n"
        << "dn: cn=vorlan,cn=schema,cn=config\nobjectClass: olcSchemaConfig\ncn: vorlan\n"
        << "olcAttributeTypes: ( 1.3.6.1.4.1.55555.1.1 NAME 'company' SUP name )\n"
        << "olcAttributeTypes: ( 1.3.6.1.4.1.55555.1.2 NAME 'department' SUP name )\n"
        << "olcAttributeTypes: ( 1.3.6.1.4.1.55555.1.3 NAME 'ipPhone' EQUALITY telephoneNumberMatch "
           "SUBSTR telephoneNumberSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.50 )\n"
        << "olcObjectClasses: ( 1.3.6.1.4.1.55555.2.1 NAME 'vorlanPerson' SUP top AUXILIARY "
           "MAY ( company $ department $ ipPhone $ co ) )\n\n"
        << "dn: olcDatabase={-1}frontend,cn=config\nobjectClass: olcDatabaseConfig\n"
        << "objectClass: olcFrontendConfig\nolcDatabase: {-1}frontend\nolcSizeLimit: unlimited\n\n"
        << "dn: olcDatabase={0}config,cn=config\nobjectClass: olcDatabaseConfig\nolcDatabase: {0}config\n"
        << "olcAccess: {0}to * by * none\n\n"
        << "dn: olcDatabase={1}mdb,cn=config\nobjectClass: olcDatabaseConfig\nobjectClass: olcMdbConfig\n"
        << "olcDatabase: {1}mdb\nolcDbDirectory: " << dir_ << "/db\nolcSuffix: " << kSuffix << "\n"
        << "olcRootDN: cn=admin,dc=test\nolcRootPW: secret\nolcDbMaxSize: 1073741824\n"
        << "olcSizeLimit: unlimited\n"
        << "olcAccess: {0}to attrs=userPassword by anonymous auth by * none\n"
        << "olcAccess: {1}to * by * read\n";
    return run("mkdir -p slapd.d db && slapadd -n 0 -F slapd.d -l config.ldif");
  }

  bool load(const std::string& fixture) {
    std::ofstream(dir_ + "/data.ldif") << "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\n"
                                       << "dc: test\no: Vorlan test\n\n"
                                       << fixture;
    return run("slapadd -q -n 1 -F slapd.d -l data.ldif");
  }

  bool addSaslUsers(const std::vector<SaslUser>& users) {
    for (const SaslUser& u : users) {
      const std::string in = dir_ + "/pw.in";
      std::ofstream(in) << u.password;
      if (!run("saslpasswd2 -c -p -f sasldb2 -u " + std::string(kRealm) + " '" + u.name + "' < pw.in")) return false;
    }
    return true;
  }

  bool start() {
    const std::string listen = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
    // Debian's slapd reads its SASL options (which sasldb file) from /etc/ldap/sasl2 only:
    // there the server's own folder is bound over it, in a mount namespace of slapd's own.
    const std::string script = "mount --bind '" + dir_ + "/sasl2' /etc/ldap/sasl2 && exec slapd -h " + listen +
                               " -F '" + dir_ + "/slapd.d' -d 0";
    std::vector<const char*> argv = {"unshare", "--mount", "--propagation", "private",
                                     "sh",      "-c",      script.c_str(),  nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string logPath = dir_ + "/slapd.log";
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const bool spawned = posix_spawnp(&pid_, "unshare", &fa, nullptr, const_cast<char**>(argv.data()), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!spawned) {
      pid_ = -1;
      return false;
    }
    if (WaitUntilHeld(pid_, Proto::kTcp, port_) != Wait::kHeld) {
      stop();
      return false;
    }
    // Listening is not answering yet: wait for the base entry to come back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Tool("ldapsearch -LLL -s base -b dc=test dn").find("dn: dc=test") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a frozen server takes its SIGTERM once it runs again
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace peertest
