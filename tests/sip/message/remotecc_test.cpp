// Remote call control requests: the commands a call-control server sends, their reading
// rules, the fixed capability answer and the command registry.
#include <gtest/gtest.h>

#include "sip/message/RemoteccRequestContents.h"
#include "sip/message/XMLCursor.h"
#include "sip/message/body_test_util.h"

using namespace sip;
using bodytest::ParseError;
using bodytest::Received;
using bodytest::Written;

namespace {

using RC = RemoteccRequestContents;

std::string Doc(const std::string& commands) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x-cisco-remotecc-request>" + commands + "</x-cisco-remotecc-request>";
}

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<x-cisco-remotecc-request>\r\n";
const char kTail[] = "</x-cisco-remotecc-request>\r\n";

// A command class of a test's own, registered for a while.
struct Custom : RC::OptionsIndCommand {
  static constexpr const char* kName = "x-custom";
  explicit Custom(const Data& name) : OptionsIndCommand(name) {}
};

template <class T>
const T& As(const std::shared_ptr<RC::Command>& command) {
  const T* typed = dynamic_cast<const T*>(command.get());
  EXPECT_NE(typed, nullptr);
  return *typed;
}

}  // namespace

TEST(Remotecc, ForwardingUpdates) {
  const struct {
    std::string inner;
    uint32_t line;
    const char* address;
    bool voicemail;
    std::string written;
  } cases[] = {
      {"<linenumber>2</linenumber><fwdaddress>1000</fwdaddress><tovoicemail>On</tovoicemail>", 2, "1000", true,
       "<cfwdallupdate>\r\n  <linenumber>2</linenumber>\r\n  <fwdaddress>1000</fwdaddress>\r\n"
       "  <tovoicemail>on</tovoicemail>\r\n</cfwdallupdate>\r\n"},
      {"<fwdaddress>1000</fwdaddress>", 0, "1000", false,
       "<cfwdallupdate>\r\n  <fwdaddress>1000</fwdaddress>\r\n  <tovoicemail>off</tovoicemail>\r\n</cfwdallupdate>\r\n"},
      {"<fwdaddress/><linenumber>abc</linenumber><tovoicemail>yes</tovoicemail><other>x</other>", 0, "", false,
       "<cfwdallupdate>\r\n  <fwdaddress></fwdaddress>\r\n  <tovoicemail>off</tovoicemail>\r\n</cfwdallupdate>\r\n"},
      {"<linenumber> +7x</linenumber><fwdaddress>a&amp;&lt;b&gt;&quot;&apos;</fwdaddress>", 7, "a&<b>\"'", false,
       "<cfwdallupdate>\r\n  <linenumber>7</linenumber>\r\n  <fwdaddress>a&amp;&lt;b&gt;&quot;&apos;</fwdaddress>\r\n"
       "  <tovoicemail>off</tovoicemail>\r\n</cfwdallupdate>\r\n"},
      {"<linenumber>99999999999</linenumber>", UINT32_MAX, "", false,
       "<cfwdallupdate>\r\n  <linenumber>4294967295</linenumber>\r\n  <fwdaddress></fwdaddress>\r\n"
       "  <tovoicemail>off</tovoicemail>\r\n</cfwdallupdate>\r\n"},
      {"", 0, "", false,
       "<cfwdallupdate>\r\n  <fwdaddress></fwdaddress>\r\n  <tovoicemail>off</tovoicemail>\r\n</cfwdallupdate>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    auto body = Received<RC>(Doc("<cfwdallupdate>" + c.inner + "</cfwdallupdate>"));
    ASSERT_TRUE(body->isWellFormed());
    const RC& rc = *body;
    ASSERT_EQ(rc.commands().size(), 1u);
    ASSERT_EQ(rc.commands().front()->name(), RC::CFwdAllUpdateCommand::kName);
    const auto& update = As<RC::CFwdAllUpdateCommand>(rc.commands().front());
    EXPECT_EQ(update.lineNumber(), c.line);
    EXPECT_EQ(update.forwardAddress(), c.address);
    EXPECT_EQ(update.toVoicemail(), c.voicemail);
    EXPECT_EQ(Written(rc), kHead + c.written + kTail);
  }
  RC built;
  built.commands().push_back(std::make_shared<RC::CFwdAllUpdateCommand>(3, "<x>", true));
  EXPECT_EQ(built.getBodyData().str(), std::string(kHead) +
                                           "<cfwdallupdate>\r\n  <linenumber>3</linenumber>\r\n  <fwdaddress>&lt;x&gt;</fwdaddress>\r\n"
                                           "  <tovoicemail>on</tovoicemail>\r\n</cfwdallupdate>\r\n" + kTail);
}

TEST(Remotecc, StatusLineRequests) {
  auto body = Received<RC>(Doc(
      "<statuslineupdatereq><action>NOTIFY_DISPLAY</action><dialogid><callid>c@h</callid><localtag>l</localtag>"
      "<remotetag>r</remotetag><x/></dialogid><statustext>busy</statustext><displaytimeout> -5x</displaytimeout>"
      "<priority>abc</priority></statuslineupdatereq>"
      "<statuslineupdatereq><dialogid/><action>other</action></statuslineupdatereq>"
      "<statuslineupdatereq><statustext/></statuslineupdatereq>"));
  ASSERT_TRUE(body->isWellFormed());
  const RC& rc = *body;
  ASSERT_EQ(rc.commands().size(), 3u);
  auto it = rc.commands().begin();
  const auto& busy = As<RC::StatusLineUpdateReqCommand>(*it++);
  EXPECT_EQ(busy.actionKind(), RC::StatusLineUpdateReqCommand::kNotifyDisplay);
  EXPECT_EQ(busy.action(), "NOTIFY_DISPLAY");
  EXPECT_TRUE(busy.hasDialogId());
  EXPECT_EQ(busy.callId(), "c@h");
  EXPECT_EQ(busy.localTag(), "l");
  EXPECT_EQ(busy.remoteTag(), "r");
  EXPECT_EQ(busy.statusText(), "busy");
  EXPECT_EQ(busy.displayTimeout(), -5);
  EXPECT_EQ(busy.priority(), 0);
  const auto& other = As<RC::StatusLineUpdateReqCommand>(*it++);
  EXPECT_EQ(other.actionKind(), RC::StatusLineUpdateReqCommand::kOtherAction);
  EXPECT_FALSE(other.hasDialogId());  // a dialogid without children
  const auto& bare = As<RC::StatusLineUpdateReqCommand>(*it++);
  EXPECT_EQ(bare.actionKind(), RC::StatusLineUpdateReqCommand::kOtherAction);
  EXPECT_EQ(bare.statusText(), "");
  EXPECT_EQ(Written(rc), std::string(kHead) + kTail);  // written as nothing
}

TEST(Remotecc, OptionsAnswerIsFixedAndUnknownCommandsAreSkipped) {
  auto body = Received<RC>(Doc("<unknowncmd><a/></unknowncmd><optionsind><anything>x</anything></optionsind>"
                               "<cfwdallupdate/><CFWDALLUPDATE/><cfwdallupdate><fwdaddress>2</fwdaddress></cfwdallupdate>"));
  ASSERT_TRUE(body->isWellFormed());
  const RC& rc = *body;
  ASSERT_EQ(rc.commands().size(), 3u);  // names are case-sensitive
  EXPECT_EQ(rc.commands().front()->name(), RC::OptionsIndCommand::kName);
  EXPECT_EQ(As<RC::CFwdAllUpdateCommand>(rc.commands().back()).forwardAddress(), "2");
  std::ostringstream os;
  rc.commands().front()->encode(os);
  EXPECT_EQ(os.str(),
            "<optionsind>\r\n<combine max=\"6\">\r\n<remotecc>\r\n<status></status>\r\n</remotecc>\r\n"
            "<service-control></service-control>\r\n</combine>\r\n<dialog usage=\"hook status\">\r\n<unot></unot>\r\n"
            "<sub></sub>\r\n</dialog>\r\n<dialog usage=\"shared line\">\r\n<unot></unot>\r\n<sub></sub>\r\n</dialog>\r\n"
            "<presence usage=\"blf speed dial\">\r\n<unot></unot>\r\n<sub></sub>\r\n</presence>\r\n"
            "<joinreq></joinreq>\r\n<cfwdall-anyline>No</cfwdall-anyline>\r\n</optionsind>\r\n");
  auto empty = Received<RC>(Doc(""));
  ASSERT_TRUE(empty->isWellFormed());
  EXPECT_TRUE(static_cast<const RC&>(*empty).commands().empty());
  EXPECT_EQ(Written(*empty), std::string(kHead) + kTail);
}

TEST(Remotecc, RefusesAnotherRoot) {
  EXPECT_EQ(ParseError<RC>("<x-cisco-remotecc-response><optionsind/></x-cisco-remotecc-response>"),
            std::make_pair(std::string("Missing tag "), std::string("x-cisco-remotecc-request")));
  EXPECT_EQ(ParseError<RC>("<x-cisco-remotecc-request>").second, "RemoteccRequestContents");
  // A command asked to read another element says so.
  RC::CFwdAllUpdateCommand command;
  const Data doc("<other/>");
  ParseBuffer pb(doc, "Test");
  XMLCursor xml(pb);
  try {
    command.parse(xml, "p:");
    ADD_FAILURE() << "parsed";
  } catch (const ParseException& e) {
    EXPECT_EQ(e.getMessage(), "Missing tag");
    EXPECT_EQ(e.getContext(), "p:cfwdallupdate");
  }
}

TEST(Remotecc, CommandRegistry) {
  RC::init();
  const auto* factory = RC::CommandFactoryBase::find("cfwdallupdate");
  ASSERT_NE(factory, nullptr);
  std::unique_ptr<RC::Command> made = factory->create("cfwdallupdate");
  EXPECT_NE(factory->convert(made.get()), nullptr);
  RC::OptionsIndCommand options;
  EXPECT_EQ(factory->convert(&options), nullptr);
  EXPECT_EQ(RC::CommandFactoryBase::find("CfwdAllUpdate"), nullptr);
  {
    // A later factory of a name replaces the earlier one; destroying it removes the name.
    CommandFactory<Custom> custom;
    EXPECT_EQ(RC::CommandFactoryBase::find("x-custom"), &custom);
    auto body = Received<RC>(Doc("<x-custom/>"));
    ASSERT_EQ(static_cast<const RC&>(*body).commands().size(), 1u);
    EXPECT_EQ(static_cast<const RC&>(*body).commands().front()->name(), "x-custom");
  }
  EXPECT_EQ(RC::CommandFactoryBase::find("x-custom"), nullptr);
  EXPECT_EQ(RC::CommandFactoryBase::find("cfwdallupdate"), factory);
}

TEST(Remotecc, FactoryAndCopiesShareCommands) {
  const std::string sample = Doc("<cfwdallupdate><fwdaddress>1</fwdaddress></cfwdallupdate>");
  bodytest::ExpectFactoryBasics<RC>(sample);
  bodytest::ExpectCopyType<RC>(sample, true);
  auto body = Received<RC>(sample);
  const RC& parsed = *body;
  ASSERT_TRUE(parsed.isWellFormed());
  const RC copy(parsed);
  EXPECT_EQ(copy.commands().front().get(), parsed.commands().front().get());
}
