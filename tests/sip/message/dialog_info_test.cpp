// Dialog-info bodies: a document with several dialogs (the tags call pick-up uses), the
// namespace prefix that attributes carry too, the lenient rules, and the two fatal ones.
#include <gtest/gtest.h>

#include "sip/message/DialogContents.h"
#include "sip/message/body_test_util.h"

using namespace sip;
using bodytest::ParseError;
using bodytest::Received;

namespace {

using D = DialogContents;

std::string Doc(const std::string& dialogs, const std::string& attributes =
                                                 "xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"3\" "
                                                 "state=\"full\" entity=\"sip:bob@example.com\"") {
  return "<?xml version=\"1.0\"?><dialog-info " + attributes + ">" + dialogs + "</dialog-info>";
}

const D& Parsed(const std::unique_ptr<D>& body) { return *body; }

}  // namespace

TEST(DialogInfo, ReadsSeveralDialogsWithTheirTagsAndParticipants) {
  auto body = Received<D>(Doc(
      "<dialog id=\"d2\" call-id=\"c2@h\" local-tag=\"lt2\" remote-tag=\"rt2\" direction=\"Recipient\">"
      "<state event=\"Remote-Bye\" code=\"486\">Early</state><duration>10</duration>"
      "<replaces call-id=\"rc\" local-tag=\"rl\" remote-tag=\"rr\"/>"
      "<referred-by display=\"Ref\">sip:ref@example.com</referred-by>"
      "<local><identity display-name=\"Bob\" display=\"ignored\">sip:bob@example.com</identity>"
      "<target uri=\"not a uri\"/><target uri=\"sip:bob@192.0.2.5\"><param pname=\"+sip.rendering\" pval=\"yes\"/>"
      "<param pname=\"+sip.rendering\" pval=\"no\"/><param pname=\"half\"/></target>"
      "<target uri=\"sip:late@h\"/><session-description type=\"application/sdp\">v=0</session-description>"
      "<session-description>no type</session-description><cseq>+7z</cseq></local>"
      "<remote><identity display=\"Alice\">sip:alice@example.com</identity></remote>"
      "<route-set><hop>sip:p1@h</hop><hop/><hop>sip:p2@h</hop></route-set></dialog>"
      "<dialog id=\"d1\" call-id=\"c1@h\" direction=\"initiator\"><state>confirmed</state><duration>20</duration></dialog>"
      "<dialog id=\"d1\" call-id=\"second@h\"/>"
      "<dialog call-id=\"no-id@h\"/><dialog id=\"d3\" direction=\"sender\"/><dialog id=\"d4\"><state/><local/></dialog>"
      "<note>skipped</note>"));
  ASSERT_TRUE(body->isWellFormed());
  const D& d = Parsed(body);
  EXPECT_EQ(d.getState(), D::kFull);
  EXPECT_EQ(d.getVersion(), 3u);
  ASSERT_NE(d.getEntity(), nullptr);
  EXPECT_EQ(*d.getEntity(), Uri("sip:bob@example.com"));
  EXPECT_EQ(d.getDuration(), 20u);  // the last duration of the document
  ASSERT_EQ(d.getDialogs().size(), 3u);  // d1, d2, d4

  const D::Dialog& ringing = d.getDialogs().at("d2");
  EXPECT_EQ(ringing.getCallId(), "c2@h");
  EXPECT_EQ(ringing.getLocalTag(), "lt2");
  EXPECT_EQ(ringing.getRemoteTag(), "rt2");
  EXPECT_EQ(ringing.getDirection(), D::kRecipient);
  EXPECT_EQ(ringing.getState().get(), D::kEarly);
  EXPECT_EQ(ringing.getState().getText(), "Early");
  EXPECT_EQ(ringing.getState().getEvent(), D::kRemoteBye);
  EXPECT_EQ(ringing.getState().getCode(), 486u);
  ASSERT_NE(ringing.getReplaces(), nullptr);
  EXPECT_EQ(ringing.getReplaces()->getRemoteTag(), "rr");
  ASSERT_NE(ringing.getReferredBy(), nullptr);
  EXPECT_EQ(ringing.getReferredBy()->displayName(), "Ref");
  const D::Participant* local = ringing.getLocalParticipant();
  ASSERT_NE(local, nullptr);
  ASSERT_NE(local->getIdentity(), nullptr);
  EXPECT_EQ(local->getIdentity()->displayName(), "Bob");
  ASSERT_NE(local->getTarget(), nullptr);
  EXPECT_EQ(local->getTarget()->getUri(), Uri("sip:bob@192.0.2.5"));
  EXPECT_EQ(local->getTarget()->getParams().size(), 1u);
  EXPECT_EQ(local->getTarget()->getParams().at("+sip.rendering"), "yes");
  ASSERT_NE(local->getSessionDescription(), nullptr);
  EXPECT_EQ(local->getSessionDescription()->getType(), "application/sdp");
  EXPECT_EQ(local->getSessionDescription()->getBody(), "v=0");
  EXPECT_EQ(local->getCseq(), 7u);
  const D::Participant* remote = ringing.getRemoteParticipant();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->getIdentity()->displayName(), "Alice");
  EXPECT_EQ(remote->getIdentity()->uri(), Uri("sip:alice@example.com"));
  EXPECT_EQ(ringing.getRouteSet(), (std::list<Data>{"sip:p1@h", "sip:p2@h"}));

  const D::Dialog& first = d.getDialogs().at("d1");
  EXPECT_EQ(first.getCallId(), "c1@h");  // the first dialog of an id stays
  EXPECT_EQ(first.getDirection(), D::kInitiator);
  EXPECT_EQ(first.getState().get(), D::kConfirmed);
  EXPECT_EQ(first.getLocalParticipant(), nullptr);

  const D::Dialog& bare = d.getDialogs().at("d4");
  EXPECT_EQ(bare.getDirection(), D::kNoDirection);
  EXPECT_EQ(bare.getState().get(), D::kNoState);
  EXPECT_EQ(bare.getState().getEvent(), D::kNoEvent);
  EXPECT_EQ(bare.getLocalParticipant(), nullptr);  // an empty element gives none
}

TEST(DialogInfo, LenientValues) {
  const struct {
    std::string dialog;
    bool replaces;
    bool identity;
  } cases[] = {
      {"<dialog id=\"x\"><replaces call-id=\"a\" local-tag=\"b\" remote-tag=\"\"/></dialog>", false, false},
      {"<dialog id=\"x\"><replaces call-id=\"a\" local-tag=\"b\"/></dialog>", false, false},
      {"<dialog id=\"x\"><remote><identity>not a uri</identity></remote></dialog>", false, false},
      {"<dialog id=\"x\"><remote><identity/></remote></dialog>", false, false},
      {"<dialog id=\"x\"><remote><identity>sip:a@h</identity></remote></dialog>", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    auto body = Received<D>(Doc(c.dialog));
    ASSERT_TRUE(body->isWellFormed());
    const D::Dialog& dialog = Parsed(body).getDialogs().at("x");
    EXPECT_EQ(dialog.getReplaces() != nullptr, c.replaces);
    const D::Participant* remote = dialog.getRemoteParticipant();
    EXPECT_EQ(remote != nullptr && remote->getIdentity() != nullptr, c.identity);
  }
  const struct {
    const char* attributes;
    uint64_t version;
    D::InfoState state;
  } roots[] = {
      {"version=\"+12abc\" state=\"PARTIAL\" entity=\"sip:b@h\"", 12, D::kPartial},
      {"version=\"abc\" state=\"sometimes\" entity=\"sip:b@h\"", 0, D::kFull},
      {"entity=\"sip:b@h\"", 0, D::kFull},  // no namespace declaration: the empty prefix
  };
  for (const auto& r : roots) {
    auto body = Received<D>(Doc("", r.attributes));
    ASSERT_TRUE(body->isWellFormed()) << r.attributes;
    EXPECT_EQ(Parsed(body).getVersion(), r.version);
    EXPECT_EQ(Parsed(body).getState(), r.state);
  }
}

TEST(DialogInfo, PrefixedDocumentsPrefixTheirAttributesToo) {
  const std::string prefixed =
      "<d:dialog-info xmlns:d=\"urn:ietf:params:xml:ns:dialog-info\" d:version=\"1\" d:state=\"partial\" "
      "d:entity=\"sip:bob@example.com\"><d:dialog d:id=\"a\" d:call-id=\"c@h\" d:local-tag=\"l\" d:remote-tag=\"r\" "
      "d:direction=\"recipient\"><d:state>early</d:state></d:dialog></d:dialog-info>";
  auto body = Received<D>(prefixed);
  ASSERT_TRUE(body->isWellFormed());
  const D& d = Parsed(body);
  EXPECT_EQ(d.getState(), D::kPartial);
  const D::Dialog& dialog = d.getDialogs().at("a");
  EXPECT_EQ(dialog.getLocalTag(), "l");
  EXPECT_EQ(dialog.getRemoteTag(), "r");
  EXPECT_EQ(dialog.getState().get(), D::kEarly);
  // The same document with unprefixed attributes has no d:entity.
  EXPECT_EQ(ParseError<D>("<d:dialog-info xmlns:d=\"urn:ietf:params:xml:ns:dialog-info\" entity=\"sip:b@h\"/>"),
            std::make_pair(std::string("Missing attribute"), std::string("d:entity")));
}

TEST(DialogInfo, FatalErrors) {
  const struct {
    std::string text;
    const char* message;
    const char* context;
  } cases[] = {
      {"<dialog xmlns=\"urn:ietf:params:xml:ns:dialog-info\" entity=\"sip:b@h\"/>", "Missing tag", "dialog-info"},
      {"<x:info xmlns:x=\"urn:ietf:params:xml:ns:dialog-info\"/>", "Missing tag", "x:dialog-info"},
      {Doc("", "version=\"1\""), "Missing attribute", "entity"},
      {Doc("", "entity=\"sip:@\""), nullptr, "Uri"},
      {"<dialog-info entity=\"sip:b@h\">", nullptr, "DialogContents"},   // truncated
      {"", nullptr, "DialogContents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [message, context] = ParseError<D>(c.text);
    if (c.message != nullptr) { EXPECT_EQ(message, c.message); }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(context, c.context);
  }
  // A failed parse leaves nothing half read, and fails again on the next access.
  auto broken = Received<D>(Doc("<dialog id=\"a\"/>", "version=\"9\""));
  EXPECT_FALSE(broken->isWellFormed());
  EXPECT_THROW(Parsed(broken).getDialogs(), ParseException);
}

TEST(DialogInfo, PrintsNothingOnceChanged) {
  const std::string sample = Doc("<dialog id=\"a\"/>");
  bodytest::ExpectFactoryBasics<D>(sample);
  bodytest::ExpectCopyType<D>(sample, true);
  auto body = Received<D>(sample);
  const D copy(*body);
  EXPECT_EQ(copy.getBodyData(), sample);  // the copy is unchanged too
  EXPECT_EQ(copy.getDialogs().size(), 1u);
  body->getVersion() = 4;  // changed through a write accessor
  EXPECT_EQ(body->getBodyData(), "");
  D local(Uri("sip:me@example.com"));
  EXPECT_EQ(local.getBodyData(), "");
  EXPECT_EQ(*static_cast<const D&>(local).getEntity(), Uri("sip:me@example.com"));
}
