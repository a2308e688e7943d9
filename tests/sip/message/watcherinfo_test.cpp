// Watcher information bodies: several lists and watchers, prefixes, the numbering of state,
// status and event, and every refusal with its message.
#include <gtest/gtest.h>

#include "sip/message/WatcherinfoContents.h"
#include "sip/message/body_test_util.h"

using namespace sip;
using bodytest::ParseError;
using bodytest::Received;

namespace {

using W = WatcherinfoContents;

std::string Doc(const std::string& lists, const std::string& attributes = "version=\"0\" state=\"full\"") {
  return "<?xml version=\"1.0\"?><watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" " + attributes + ">" +
         lists + "</watcherinfo>";
}

std::string List(const std::string& watchers, const std::string& attributes =
                                                  "resource=\"sip:me@example.com\" package=\"presence\"") {
  return "<watcher-list " + attributes + ">" + watchers + "</watcher-list>";
}

std::string Watcher(const std::string& attributes, const std::string& uri = "sip:w@example.com") {
  return "<watcher " + attributes + ">" + uri + "</watcher>";
}

}  // namespace

TEST(Watcherinfo, ReadsSeveralListsAndWatchers) {
  auto body = Received<W>(Doc(
      List(Watcher("status=\"pending\" event=\"subscribe\" id=\"w1\" display-name=\"Wanda\" expiration=\"600\" "
                   "duration-subscribed=\"+30s\"") +
           "<other/>" + Watcher("status=\"Active\" event=\"APPROVED\" id=\"w2\"", "sip:v@example.com") +
           Watcher("status=\"waiting\" event=\"noresource\" id=\"w3\"", "")) +
      "<skipped/>" +
      List(Watcher("status=\"terminated\" event=\"giveup\" id=\"w4\""),
           "resource=\"sip:me@example.com\" package=\"message-summary\""),
      "version=\"5\" state=\"PARTIAL\""));
  ASSERT_TRUE(body->isWellFormed());
  const W& w = *body;
  EXPECT_EQ(w.version(), 5);
  EXPECT_EQ(w.state(), W::kPartial);
  ASSERT_EQ(w.watcherLists().size(), 2u);
  const auto& presence = w.watcherLists()[0];
  EXPECT_EQ(presence.resource, Uri("sip:me@example.com"));
  EXPECT_EQ(presence.package, "presence");
  ASSERT_EQ(presence.watchers.size(), 3u);
  EXPECT_EQ(presence.watchers[0].id, "w1");
  EXPECT_EQ(presence.watchers[0].displayName, "Wanda");
  EXPECT_EQ(presence.watchers[0].status, W::kPending);
  EXPECT_EQ(presence.watchers[0].event, W::kSubscribe);
  EXPECT_EQ(presence.watchers[0].expiration, 600u);
  EXPECT_EQ(presence.watchers[0].durationSubscribed, 30u);
  EXPECT_EQ(presence.watchers[0].uri, Uri("sip:w@example.com"));
  EXPECT_EQ(presence.watchers[1].status, W::kActive);
  EXPECT_EQ(presence.watchers[1].event, W::kApproved);
  EXPECT_EQ(presence.watchers[1].expiration, 0u);
  EXPECT_EQ(presence.watchers[1].durationSubscribed, 0u);
  EXPECT_EQ(presence.watchers[2].status, W::kWaiting);
  EXPECT_EQ(presence.watchers[2].event, W::kNoresource);
  EXPECT_EQ(presence.watchers[2].uri, Uri());
  EXPECT_EQ(w.watcherLists()[1].watchers.at(0).status, W::kTerminated);
  EXPECT_EQ(w.watcherLists()[1].watchers.at(0).event, W::kGiveup);
}

TEST(Watcherinfo, EveryEventNumber) {
  const char* events[] = {"subscribe", "approved", "deactivated", "probation", "rejected", "timeout", "giveup", "noresource"};
  for (int i = 0; i < 8; ++i) {
    auto body = Received<W>(Doc(List(Watcher(std::string("status=\"active\" event=\"") + events[i] + "\" id=\"x\""))));
    ASSERT_TRUE(body->isWellFormed()) << events[i];
    EXPECT_EQ(static_cast<const W&>(*body).watcherLists()[0].watchers[0].event, i);
  }
}

TEST(Watcherinfo, APrefixedDocumentReadsTheSame) {
  auto body = Received<W>(
      "<wi:watcherinfo xmlns:wi=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"0\" state=\"full\">"
      "<wi:watcher-list resource=\"sip:me@example.com\" package=\"presence\">"
      "<wi:watcher status=\"pending\" event=\"subscribe\" id=\"a\">sip:w@example.com</wi:watcher>"
      "<watcher status=\"pending\" event=\"subscribe\" id=\"b\">sip:x@example.com</watcher>"
      "</wi:watcher-list></wi:watcherinfo>");
  ASSERT_TRUE(body->isWellFormed());
  const W& w = *body;
  EXPECT_EQ(w.version(), 0);
  EXPECT_EQ(w.state(), W::kFull);
  ASSERT_EQ(w.watcherLists().size(), 1u);
  ASSERT_EQ(w.watcherLists()[0].watchers.size(), 1u);  // the unprefixed one is not ours
  EXPECT_EQ(w.watcherLists()[0].watchers[0].id, "a");
}

TEST(Watcherinfo, RefusesBrokenDocuments) {
  const struct {
    std::string text;
    const char* message;
    const char* context;
  } cases[] = {
      {"<presence/>", "No watcherinfo tag", "watcherinfo"},
      // Another namespace under the usual prefix is not ours.
      {"<wi:watcherinfo xmlns:wi=\"urn:example:other\" version=\"0\" state=\"full\"/>", "No watcherinfo tag",
       "watcherinfo"},
      {Doc("", "state=\"full\""), "No version attribute", "watcherinfo"},
      {Doc("", "version=\"1\""), "No state attribute", "watcherinfo"},
      {Doc("", "version=\"1\" state=\"delta\""), "Unknown state attribute", "watcherinfo"},
      {Doc(List("", "package=\"presence\"")), "Missing required resource attribute", "watcherinfo"},
      {Doc(List("", "resource=\"sip:me@example.com\"")), "Missing required package attribute", "watcherinfo"},
      {Doc(List(Watcher("event=\"subscribe\" id=\"x\""))), "Missing required watcher::status attribute", "watcherinfo"},
      {Doc(List(Watcher("status=\"gone\" event=\"subscribe\" id=\"x\""))), "Invalid watcher::status attribute",
       "watcherinfo"},
      {Doc(List(Watcher("status=\"active\" id=\"x\""))), "Missing required watcher::event attribute", "watcherinfo"},
      {Doc(List(Watcher("status=\"active\" event=\"expired\" id=\"x\""))), "Invalid watcher::event attribute",
       "watcherinfo"},
      {Doc(List(Watcher("status=\"active\" event=\"approved\""))), "Missing required watcher::id attribute",
       "watcherinfo"},
      {Doc(List("", "resource=\"sip:@\" package=\"presence\"")), nullptr, "Uri"},
      {Doc(List(Watcher("status=\"active\" event=\"approved\" id=\"x\"", "sip:@"))), nullptr, "Uri"},
      {"<watcherinfo version=\"1\"", nullptr, "watcherinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [message, context] = ParseError<W>(c.text);
    if (c.message != nullptr) { EXPECT_EQ(message, c.message); }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(context, c.context);
  }
}

TEST(Watcherinfo, HugeNumbersSaturate) {
  auto body = Received<W>(Doc(List(Watcher("status=\"active\" event=\"approved\" id=\"x\" "
                                           "expiration=\"999999999999999999999999\"")),
                              "version=\"99999999999\" state=\"full\""));
  ASSERT_TRUE(body->isWellFormed());
  EXPECT_EQ(static_cast<const W&>(*body).version(), INT32_MAX);
  EXPECT_EQ(static_cast<const W&>(*body).watcherLists()[0].watchers[0].expiration, UINT64_MAX);
}

TEST(Watcherinfo, FactoryAndCopies) {
  const std::string sample = Doc(List(Watcher("status=\"active\" event=\"approved\" id=\"x\"")), "version=\"2\" state=\"partial\"");
  bodytest::ExpectFactoryBasics<W>(sample);
  bodytest::ExpectCopyType<W>(sample, true);
  auto body = Received<W>(sample);
  const W copy(*body);
  EXPECT_EQ(copy.version(), 2);
  EXPECT_EQ(copy.state(), W::kPartial);
  EXPECT_EQ(copy.watcherLists().size(), 1u);
}
