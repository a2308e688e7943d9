// Received XML bodies must never make us read a file or open a connection: a document that
// declares an external entity (a file the test wrote, an http URL of a loopback listener)
// and uses it in a text parses without the file's bytes and without any connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "sip/message/DialogContents.h"
#include "sip/message/IsComposingContents.h"
#include "sip/message/KpmlRequestContents.h"
#include "sip/message/RegInfoContents.h"
#include "sip/message/RemoteccRequestContents.h"
#include "sip/message/WatcherinfoContents.h"
#include "sip/message/body_test_util.h"

using namespace sip;
using bodytest::Received;

namespace {

// A listening TCP socket on 127.0.0.1 that counts nothing but whether anyone connected.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // A connect made by a parse that returned is already in the accept queue: no wait needed.
  bool connectionPending() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Case {
  const char* name;
  // The document with `doctype` before its root and `use` in a text field.
  std::function<std::string(const std::string& doctype, const std::string& use)> document;
  // The field that would hold the entity's text; empty when the body does not parse.
  std::function<std::string(const std::string& text)> field;
};

template <class T, class F>
std::string FieldOf(const std::string& text, F read) {
  auto body = Received<T>(text);
  if (body == nullptr || !body->isWellFormed()) return "";
  return read(static_cast<const T&>(*body));
}

const Case kCases[] = {
    {"is-composing",
     [](const std::string& d, const std::string& u) {
       return "<?xml version=\"1.0\"?>" + d + "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
              "<state>idle</state><lastactive>" + u + "</lastactive></isComposing>";
     },
     [](const std::string& t) {
       return FieldOf<IsComposingContents>(t, [](const IsComposingContents& b) { return b.lastActive().str(); });
     }},
    {"reginfo",
     [](const std::string& d, const std::string& u) {
       return "<?xml version=\"1.0\"?>" + d + "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\" "
              "state=\"full\"><registration aor=\"sip:a@h\" id=\"r\" state=\"active\"><contact id=\"c\" "
              "state=\"active\" event=\"registered\"><uri>sip:a@h</uri><display-name>" + u +
              "</display-name></contact></registration></reginfo>";
     },
     [](const std::string& t) {
       return FieldOf<RegInfoContents>(t, [](const RegInfoContents& b) {
         return b.registrations().empty() || b.registrations()[0].contacts.empty()
                    ? std::string()
                    : b.registrations()[0].contacts.front().displayName.str();
       });
     }},
    {"dialog-info",
     [](const std::string& d, const std::string& u) {
       return "<?xml version=\"1.0\"?>" + d + "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
              "entity=\"sip:b@h\"><dialog id=\"x\"><state>" + u + "</state></dialog></dialog-info>";
     },
     [](const std::string& t) {
       return FieldOf<DialogContents>(t, [](const DialogContents& b) {
         return b.getDialogs().empty() ? std::string() : b.getDialogs().begin()->second.getState().getText().str();
       });
     }},
    {"kpml-request",
     [](const std::string& d, const std::string& u) {
       return "<?xml version=\"1.0\"?>" + d + "<kpml-request xmlns=\"urn:ietf:params:xml:ns:kpml-request\" "
              "version=\"1.0\"><pattern><regex>" + u + "</regex></pattern></kpml-request>";
     },
     [](const std::string& t) {
       return FieldOf<KpmlRequestContents>(t, [](const KpmlRequestContents& b) {
         return b.regexes().empty() ? std::string() : b.regexes()[0].digitMap().str();
       });
     }},
    {"watcherinfo",
     [](const std::string& d, const std::string& u) {
       return "<?xml version=\"1.0\"?>" + d + "<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" "
              "version=\"0\" state=\"full\"><watcher-list resource=\"sip:me@h\" package=\"presence\">"
              "<watcher status=\"active\" event=\"approved\" id=\"w\" display-name=\"" + u +
              "\">sip:w@h</watcher></watcher-list></watcherinfo>";
     },
     [](const std::string& t) {
       return FieldOf<WatcherinfoContents>(t, [](const WatcherinfoContents& b) {
         return b.watcherLists().empty() || b.watcherLists()[0].watchers.empty()
                    ? std::string()
                    : b.watcherLists()[0].watchers[0].displayName.str();
       });
     }},
    {"remotecc",
     [](const std::string& d, const std::string& u) {
       return "<?xml version=\"1.0\"?>" + d + "<x-cisco-remotecc-request><cfwdallupdate><fwdaddress>" + u +
              "</fwdaddress></cfwdallupdate></x-cisco-remotecc-request>";
     },
     [](const std::string& t) {
       return FieldOf<RemoteccRequestContents>(t, [](const RemoteccRequestContents& b) {
         if (b.commands().empty()) return std::string();
         const auto* c = dynamic_cast<const RemoteccRequestContents::CFwdAllUpdateCommand*>(b.commands().front().get());
         return c != nullptr ? c->forwardAddress().str() : std::string();
       });
     }},
};

std::string TempDir() {
  const char* dir = std::getenv("TEST_TMPDIR");
  return dir != nullptr ? dir : ::testing::TempDir();
}

}  // namespace

TEST(XmlBodies, ExternalFileEntitiesAreNeitherReadNorExpanded) {
  const std::string path = TempDir() + "/xml_bodies_secret.txt";
  { std::ofstream(path) << "SECRET-BYTES"; }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same document with an internal entity shows the field is the one a text lands in.
    EXPECT_EQ(c.field(c.document("", "plain")), "plain");
    for (const std::string& system : {"file://" + path, path}) {
      const std::string text = c.document("<!DOCTYPE r [<!ENTITY e SYSTEM \"" + system + "\">]>", "&e;");
      EXPECT_EQ(c.field(text).find("SECRET"), std::string::npos) << system;
    }
  }
  std::remove(path.c_str());
}

TEST(XmlBodies, ExternalHttpEntitiesOpenNoConnection) {
  LoopbackListener listener;
  ASSERT_GT(listener.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string entity = c.document("<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url + "\">]>", "&e;");
    EXPECT_EQ(c.field(entity), "");
    const std::string dtd = c.document("<!DOCTYPE r SYSTEM \"" + url + "\">", "x");
    c.field(dtd);
    EXPECT_FALSE(listener.connectionPending());
  }
}

TEST(XmlBodies, EntityBombsStayUnexpanded) {
  std::string doctype = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (char e = 'b'; e <= 'k'; ++e) {
    doctype += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) doctype += std::string("&") + static_cast<char>(e - 1) + ";";
    doctype += "\">";
  }
  doctype += "]>";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.field(c.document(doctype, "&k;")).size(), 1000u);
  }
}
