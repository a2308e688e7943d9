// "iax:" URIs, datums, lists and transaction creation.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "iax2/iax2.h"
#include "iax2/wire.h"

namespace {

struct UriRow {
  const char* text;
  int result;
  const char* user;
  const char* secret;
  const char* host;
  const char* port;
  const char* extension;
  const char* context;
};

std::string show(const char* s) { return s != nullptr ? std::string("\"") + s + "\"" : "null"; }

class ParseIaxUri : public ::testing::TestWithParam<UriRow> {};

TEST_P(ParseIaxUri, SplitsIntoItsParts) {
  const UriRow& row = GetParam();
  std::string buffer = row.text;
  char *user, *secret, *host, *port, *extension, *context;
  EXPECT_EQ(iax2::parse_iax_uri(buffer.data(), &user, &secret, &host, &port, &extension, &context),
            row.result);
  EXPECT_EQ(show(user), show(row.user));
  EXPECT_EQ(show(secret), show(row.secret));
  EXPECT_EQ(show(host), show(row.host));
  EXPECT_EQ(show(port), show(row.port));
  EXPECT_EQ(show(extension), show(row.extension));
  EXPECT_EQ(show(context), show(row.context));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseIaxUri,
    ::testing::Values(
        UriRow{"iax:alice:s3cret@[2001:db8::1]:4569/100?office", 1, "alice", "s3cret",
               "2001:db8::1", "4569", "100", "office"},
        UriRow{"iax:bob@pbx.example.org:4570", 1, "bob", nullptr, "pbx.example.org", "4570",
               nullptr, nullptr},
        UriRow{"iax:pbx.example.org", 1, nullptr, nullptr, "pbx.example.org", nullptr, nullptr,
               nullptr},
        UriRow{"iax:pbx/200", 1, nullptr, nullptr, "pbx", nullptr, "200", nullptr},
        UriRow{"iax:a%41b@host/%31%32", 1, "aAb", nullptr, "host", nullptr, "12", nullptr},
        // A question mark before the slash, or a context without an extension: nothing.
        UriRow{"iax:host?ctx/100", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        UriRow{"iax:host/?ctx", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        UriRow{"iax:host?ctx", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        // A colon behind the slash is no port.
        UriRow{"iax:host/ext:9", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        UriRow{"iax:[::1", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        UriRow{"sip:alice@host", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        // A bad escape keeps the parts but fails the whole.
        UriRow{"iax:al%4@host", 0, "al%4", nullptr, "host", nullptr, nullptr, nullptr}));

TEST(UriUnescape, DecodesPairsAndRefusesShortOrBadOnes) {
  std::string a = "%41%62c";
  EXPECT_STREQ(iax2::uri_unescape(a.data()), "Abc");
  std::string b = "x%4";
  EXPECT_EQ(iax2::uri_unescape(b.data()), nullptr);
  std::string c = "%zz";
  EXPECT_EQ(iax2::uri_unescape(c.data()), nullptr);
}

TEST(BuildIaxUri, EscapesReservedBytesAndRoundTrips) {
  char* uri = iax2::build_iax_uri("al ice", "p@ss:w/rd", "host", "4569", "1#0", "ctx");
  ASSERT_NE(uri, nullptr);
  EXPECT_STREQ(uri, "iax:al%20ice:p%40ss%3aw%2frd@host:4569/1%230?ctx");
  char *user, *secret, *host, *port, *extension, *context;
  ASSERT_EQ(iax2::parse_iax_uri(uri, &user, &secret, &host, &port, &extension, &context), 1);
  EXPECT_STREQ(user, "al ice");
  EXPECT_STREQ(secret, "p@ss:w/rd");
  EXPECT_STREQ(host, "host");
  EXPECT_STREQ(port, "4569");
  EXPECT_STREQ(extension, "1#0");
  EXPECT_STREQ(context, "ctx");
  std::free(uri);

  // No secret without a user, empty parts left out, no host no URI.
  uri = iax2::build_iax_uri(nullptr, "x", "h", "", nullptr, nullptr);
  EXPECT_STREQ(uri, "iax:h");
  std::free(uri);
  EXPECT_EQ(iax2::build_iax_uri("u", nullptr, "", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(iax2::build_iax_uri("u", nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Datums, CopyOwnsItsBytesAndNoCopyLeavesTheCallersAlone) {
  uint8_t bytes[4] = {1, 2, 3, 4};
  iax2::datum* copied = iax2::datum_new_command(iax2::CALLSTARTCMD, 1, 1, bytes, 4);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->data, bytes);
  EXPECT_EQ(copied->owned, 1);
  iax2::datum_free(copied, 1);

  uint8_t* heap = static_cast<uint8_t*>(std::malloc(4));
  iax2::datum* borrowed = iax2::datum_new_command(iax2::CALLSTARTCMD, 0, 1, heap, 4);
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(borrowed->data, heap);
  iax2::datum_free(borrowed, 1);  // must not free heap (LeakSanitizer/ASan watch both ways)
  heap[0] = 7;
  std::free(heap);

  iax2::datum* empty = iax2::datum_new_frame(0, nullptr, 1, 0, bytes, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data, nullptr);
  iax2::datum_free(empty, 1);
}

TEST(Lists, AppendInOrderTakeAllAndRefuseWhenTheLockIsHeld) {
  iax2::iax_list* list = iax2::list_create();
  ASSERT_NE(list, nullptr);
  for (int e : {1, 2, 3}) {
    ASSERT_EQ(iax2::list_append(list, iax2::datum_new_command(e, 0, 0, nullptr, 0), 1), 1);
  }
  // The holder of the lock cannot take it twice: the append fails and changes nothing.
  ASSERT_EQ(iax2::lock_acquire(&list->lock), 0);
  iax2::datum* extra = iax2::datum_new_command(9, 0, 0, nullptr, 0);
  EXPECT_EQ(iax2::list_append(list, extra, 1), 0);
  EXPECT_EQ(list->count, 3);
  iax2::lock_release(&list->lock);
  iax2::datum_free(extra, 1);

  EXPECT_EQ(iax2test::events_of(iax2test::take(list)), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(iax2::list_take_all(list, 1), nullptr);
  iax2::list_append(list, iax2::datum_new_command(4, 0, 0, nullptr, 0), 1);
  iax2::list_destroy(list);  // frees the remaining datum
}

TEST(CreateTransaction, RefusesUnknownKindsAndMissingPieces) {
  iax2test::ManualClock clock;
  iax2::iax_socket* socket = iax2::socket_create(nullptr, htonl(INADDR_LOOPBACK), 0);
  ASSERT_NE(socket, nullptr);
  iax2::cdsc* d = iax2::cdsc_new_dst0(socket);
  iax2::iax_list* commands = iax2::list_create();
  iax2::iax_list* events = iax2::list_create();
  EXPECT_EQ(iax2::create_transaction(4, 0, 0, 1, nullptr, d, &clock.clock, commands, events), nullptr);
  EXPECT_EQ(iax2::create_transaction(1, 0, 0, 1, nullptr, d, nullptr, commands, events), nullptr);
  EXPECT_EQ(iax2::create_transaction(1, 0, 0, 1, nullptr, nullptr, &clock.clock, commands, events),
            nullptr);
  struct Row { int kind, listener, state; };
  for (Row row : {Row{0, 0, iax2::UNREG}, Row{1, 0, iax2::INITIAL}, Row{2, 0, iax2::INITIAL},
                  Row{2, 1, iax2::INITIAL}, Row{3, 0, iax2::REQUEST}}) {
    iax2::transaction* t =
        iax2::create_transaction(row.kind, row.listener, 0, 1, nullptr, d, &clock.clock, commands, events);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(iax2::transaction_state(t), row.state) << row.kind;
    EXPECT_EQ(iax2::transaction_closing_event(t), iax2::UNKNOWNERRORCMD);
    EXPECT_EQ(iax2::transaction_poll_interval_us(t), 40000u);
    iax2::free_transaction(t, 1);
  }
  iax2::cdsc_free(d, 1);
  iax2::list_destroy(commands);
  iax2::list_destroy(events);
  iax2::socket_destroy(socket);
}

TEST(Names, EveryCodeAndStateHasItsName) {
  EXPECT_STREQ(iax2::event_name(iax2::REGREQ), "REGREQ");
  EXPECT_STREQ(iax2::event_name(iax2::CALLTOKEN), "CALLTOKEN");
  EXPECT_STREQ(iax2::event_name(iax2::FTVOICECMD), "FTVOICECMD");
  EXPECT_STREQ(iax2::event_name(iax2::INVALID), "INVALID");
  EXPECT_STREQ(iax2::event_name(101), "?");
  EXPECT_STREQ(iax2::state_name(iax2::RDY), "RDY");
  EXPECT_STREQ(iax2::state_name(iax2::INVALID_STATE), "INVALID_STATE");
}

}  // namespace
