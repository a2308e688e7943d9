// kamailio as registrar and proxy on 127.0.0.1 for the tests that need a real one: started
// on a free loopback port with tests/sip/dum/kamailio/registrar.cfg.in (digest password
// "secret", bindings in memory), or a configuration of the test's own, in a process group
// of its own, stopped with the object. A
// test may stop it and start it again on the same ports (its bindings are then gone).
// Used by the dialog layer's and the engine's SIP tests; test thread only.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer/peer_port.h"
#include "peer/temp_folder.h"

extern char** environ;

namespace peertest {

class Kamailio {
 public:
  // forkPorts: the two user agents an INVITE to user "fork" goes to in parallel. tls: also
  // listen for TLS with a server certificate signed by a CA made here (caPem(); its files
  // are ca.crt and ca.key in dir()). requireClientCertificate: TLS clients must show a
  // certificate that CA signed. serverName: a further DNS name the server certificate holds
  // (a SIP domain that SRV records lead to this kamailio). subjectAltName: the server
  // certificate's names in openssl's form, in place of "IP:127.0.0.1" and serverName.
  // selfSignedName: a self-signed server certificate naming only that (its CN, no
  // subjectAltName), as a server set up by hand has; caPem() is then that certificate.
  // expiredDaysAgo: that self-signed certificate ran out so many days ago, valid for a year
  // before (a server whose certificate nobody renewed).
  explicit Kamailio(std::pair<int, int> forkPorts = {0, 0}, bool tls = false, bool requireClientCertificate = false,
                    std::string serverName = "", std::string subjectAltName = "", std::string selfSignedName = "",
                    int expiredDaysAgo = 0)
      : forkPorts_(forkPorts), tls_(tls), requireClientCertificate_(requireClientCertificate),
        serverName_(std::move(serverName)), subjectAltName_(std::move(subjectAltName)),
        selfSignedName_(std::move(selfSignedName)), expiredDaysAgo_(expiredDaysAgo) {
    launch();
  }
  // A configuration of the test's own (config: its path from the source tree's root) in
  // which @PORT@, @DIR@ (the server's folder) and each @NAME@ of values are replaced. Each
  // db_text table named is copied afresh from Debian's empty tables into @DIR@/db before
  // every start, so a Restart begins with them empty. tls: as above, the configuration
  // listening for TLS on @TLSPORT@ within "#!ifdef WITH_TLS" (its @TLSCFG@ written here),
  // its certificate naming subjectAltName when given (a server on another address).
  Kamailio(std::string config, std::vector<std::pair<std::string, std::string>> values,
           std::vector<std::string> dbTextTables = {}, bool tls = false, std::string subjectAltName = "")
      : config_(std::move(config)), values_(std::move(values)), tables_(std::move(dbTextTables)),
        subjectAltName_(std::move(subjectAltName)) {
    tls_ = tls;
    launch();
  }
  ~Kamailio() {
    stop();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ok() const { return ok_; }
  // Why a row that needs this server skips when ok() is false: what is not installed (the
  // program, or for TLS its module), which scripts/test.sh fails as a package setup.sh should
  // have installed; else that it did not start.
  std::string whyNotStarted() const {
    if (!OnPath("kamailio")) return "not installed: kamailio (package kamailio)";
    if (tls_ && !HasTlsModule()) return "not installed: kamailio's TLS module (package kamailio-tls-modules)";
    return tls_ ? "kamailio with TLS did not start" : "kamailio did not start";
  }
  int port() const { return port_; }
  // The main process, whose process group holds its workers; -1 when it is not running.
  pid_t pid() const { return pid_; }
  int tlsPort() const { return tlsPort_; }
  const std::string& caPem() const { return caPem_; }
  const std::string& dir() const { return dir_; }
  // What kamailio wrote to its standard error (its log), for a failing test's message.
  std::string log() const {
    std::ifstream in(dir_ + "/k.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Ends kamailio (its connections close); ok() stays as it was for Restart.
  void Stop() { stop(); }
  // Starts it again on the ports it had. A port another process took meanwhile makes it
  // fail (false); a port still held by the last run's closing sockets, or by a killed worker
  // that a loaded machine has not yet torn down, is waited for (up to about 5 s).
  bool Restart() {
    stop();
    if (!ok_) return false;
    for (int attempt = 0; attempt < 25; ++attempt) {
      if (start(forkPorts_, tls_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

 private:
  // Whether PATH holds an executable program of that name, as posix_spawnp looks for it.
  static bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
      if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
  }
  // Debian's kamailio-tls-modules, in the multiarch folder of this machine.
  static bool HasTlsModule() {
    glob_t found{};
    const bool has = ::glob("/usr/lib/*/kamailio/modules/tls.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return has;
  }
  void launch() {
    dir_ = MakeTempFolder("vorlan-kam");
    if (tls_ && !makeCertificates()) return;
    // The ports probed free may be taken before kamailio binds them: it then exits, and is
    // started again on others.
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      port_ = peertest::FreeLoopbackPort();
      if (tls_) tlsPort_ = peertest::FreeLoopbackPort();
      if (port_ == 0 || (tls_ && tlsPort_ == 0)) return;
      ok_ = start(forkPorts_, tls_);
    }
  }

  // One run of kamailio on port_ (and tlsPort_); true once it listens there itself.
  bool start(std::pair<int, int> forkPorts, bool tls) {
    std::ifstream in(std::string(std::getenv("VORLAN_SOURCE_DIR") ? std::getenv("VORLAN_SOURCE_DIR") : ".") +
                     "/" + config_);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cfg = ss.str();
    for (size_t p; (p = cfg.find("@PORT@")) != std::string::npos;) cfg.replace(p, 6, std::to_string(port_));
    for (size_t p; (p = cfg.find("@FORK_A@")) != std::string::npos;) cfg.replace(p, 8, std::to_string(forkPorts.first));
    for (size_t p; (p = cfg.find("@FORK_B@")) != std::string::npos;) cfg.replace(p, 8, std::to_string(forkPorts.second));
    for (size_t p; (p = cfg.find("@TLSPORT@")) != std::string::npos;) cfg.replace(p, 9, std::to_string(tlsPort_));
    std::vector<std::pair<std::string, std::string>> values = values_;
    values.emplace_back("DIR", dir_);
    for (const auto& [name, value] : values) {
      const std::string key = "@" + name + "@";
      for (size_t p; (p = cfg.find(key)) != std::string::npos;) cfg.replace(p, key.size(), value);
    }
    if (!tables_.empty()) {
      std::string copy = "rm -rf '" + dir_ + "/db' && mkdir '" + dir_ + "/db'";
      for (const std::string& t : tables_)
        copy += " && cp '/usr/share/kamailio/dbtext/kamailio/" + t + "' '" + dir_ + "/db/'";
      if (std::system(copy.c_str()) != 0) return false;
    }
    const std::string tlsCfg = dir_ + "/tls.cfg";
    for (size_t p; (p = cfg.find("@TLSCFG@")) != std::string::npos;) cfg.replace(p, 8, tlsCfg);
    std::ofstream(dir_ + "/k.cfg") << cfg;
    std::string cfgPath = dir_ + "/k.cfg", pid = dir_ + "/k.pid";
    std::vector<const char*> argv = {"kamailio", "-f", cfgPath.c_str(), "-DD", "-E", "-w", dir_.c_str(), "-P", pid.c_str()};
    if (tls) {
      const std::string clients = requireClientCertificate_
                                      ? "verify_certificate = yes\nrequire_certificate = yes\nca_list = " + dir_ + "/ca.crt\n"
                                      : "verify_certificate = no\nrequire_certificate = no\n";
      std::ofstream(tlsCfg) << "[server:default]\nmethod = TLSv1.2+\n" << clients
                            << "private_key = " << dir_ << "/server.key\ncertificate = " << dir_ << "/server.crt\n"
                            << "[client:default]\nverify_certificate = no\nrequire_certificate = no\n";
      argv.insert(argv.end(), {"-A", "WITH_TLS"});
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string logPath = dir_ + "/k.log";
    posix_spawn_file_actions_addopen(&fa, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // A process group of its own, so that stop() reaches kamailio's worker processes too: killed
    // alone, the main process leaves them running.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const bool spawned = posix_spawnp(&pid_, "kamailio", &fa, &attr, const_cast<char**>(argv.data()), environ) == 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (!spawned) {
      pid_ = -1;
      return false;
    }
    // Listening on TCP by kamailio itself (UDP is bound before); a loaded machine may take a
    // while to start it.
    switch (peertest::WaitUntilHeld(pid_, peertest::Proto::kTcp, tls ? tlsPort_ : port_)) {
      case peertest::Wait::kHeld:
        return true;
      case peertest::Wait::kExited:
        ::kill(-pid_, SIGKILL);  // workers it may have left
        pid_ = -1;
        return false;
      case peertest::Wait::kTimedOut:
        stop();
        return false;
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool running = ::waitpid(pid_, &status, WNOHANG) == 0;
    ::kill(-pid_, SIGKILL);  // the main process if it is still there, and any worker left
    if (running) ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // A CA and a server certificate for 127.0.0.1 signed by it (or the self-signed one), by
  // the openssl command.
  bool makeCertificates() {
    const std::string d = "'" + dir_ + "'";
    const std::string san = !subjectAltName_.empty()
                                ? subjectAltName_
                                : "IP:127.0.0.1" + (serverName_.empty() ? "" : ",DNS:" + serverName_);
    // openssl req -x509 without -addext writes no subjectAltName.
    std::string selfSigned =
        "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.crt -days 2 -subj '/CN=" + selfSignedName_ + "' >/dev/null 2>&1 && cp server.crt ca.crt";
    if (expiredDaysAgo_ > 0) {
      // openssl req -x509 cannot date a certificate back; openssl ca can, from a database of
      // its own.
      const std::string from = std::to_string(expiredDaysAgo_ + 365), to = std::to_string(expiredDaysAgo_);
      selfSigned =
          "cd " + d + " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
          "server.key -out server.csr -subj '/CN=" + selfSignedName_ + "' >/dev/null 2>&1 && "
          "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\n"
          "default_md=sha256\\npolicy=p\\n[p]\\ncommonName=supplied\\n' > ca.cnf && : > index.txt && "
          "echo 01 > serial && openssl ca -batch -notext -config ca.cnf -selfsign -keyfile server.key -in server.csr "
          "-out server.crt -startdate $(date -u -d '-" + from + " days' +%Y%m%d%H%M%SZ) -enddate $(date -u -d '-" + to +
          " days' +%Y%m%d%H%M%SZ) >/dev/null 2>&1 && cp server.crt ca.crt";
    }
    const std::string signedByCa =
        "cd " + d + " && printf 'subjectAltName=" + san + "\\n' > san.ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt "
        "-days 2 -subj /CN=VorlanTestCA >/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile san.ext >/dev/null 2>&1";
    if (std::system((selfSignedName_.empty() ? signedByCa : selfSigned).c_str()) != 0) return false;
    std::ifstream in(dir_ + "/ca.crt");
    std::stringstream ss;
    ss << in.rdbuf();
    caPem_ = ss.str();
    return !caPem_.empty();
  }

  std::string dir_;
  std::string config_ = "tests/sip/dum/kamailio/registrar.cfg.in";
  std::vector<std::pair<std::string, std::string>> values_;  // @NAME@ -> value
  std::vector<std::string> tables_;                          // db_text tables copied in
  std::pair<int, int> forkPorts_;
  bool tls_ = false;
  int port_ = 0;
  int tlsPort_ = 0;
  std::string caPem_;
  bool requireClientCertificate_ = false;
  std::string serverName_;
  std::string subjectAltName_;
  std::string selfSignedName_;
  int expiredDaysAgo_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace peertest
