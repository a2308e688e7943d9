// Chat message reassembly: chunks in order, out of order, repeated and overlapping, totals
// given or "*", aborted messages, the 1 MiB limit, and the CPIM unwrapping with its failures.
#include "engine/msrp/msrp_pasta.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "msrp/msrp_message.h"

namespace {

using qtx::MsrpPasta;

// The range is a borrowed pointer, so a computed range must live in a named string until Chunk()
// has copied it into a header. In the flag, '+' means more chunks follow, '$' marks the last one
// and '#' an aborted message.
struct ChunkSpec {
  const char* range;  // Byte-Range value, or null for none
  std::string body;
  char flag;  // end-line flag
};

// A received SEND chunk as the session hands it on.
msrp::CMsrpMessage Chunk(const ChunkSpec& spec, const char* messageId = "m1",
                         const char* contentType = "text/plain") {
  // Paths and transaction ID are the same for every chunk, so the tests differ only in range,
  // body, flag, Message-ID and type.
  msrp::CMsrpMessage m("msrp://a.example:2855/s1;tcp", "msrp://b.example:2855/s2;tcp", "tid", spec.flag,
                       msrp::SEND);
  // A null argument leaves the header out altogether, which is not the same as an empty value: the
  // NotCpim row "" still adds a Content-Type header with no text.
  if (messageId != nullptr) m.AddHeader(msrp::HT_MessageId, "Message-ID", messageId);
  if (spec.range != nullptr) m.AddHeader(msrp::HT_ByteRange, "Byte-Range", spec.range);
  if (contentType != nullptr) m.AddHeader(msrp::HT_ContentType, "Content-Type", contentType);
  m.body() = sip::Data(spec.body);
  return m;
}

std::string BodyOf(const MsrpPasta& pasta) { return pasta.GetBody().str(); }

TEST(MsrpPasta, StartsIdleAndNamesItsStates) {
  MsrpPasta pasta;
  EXPECT_EQ(pasta.GetState(), MsrpPasta::idle);
  EXPECT_FALSE(pasta.IsComplete());
  EXPECT_FALSE(pasta.IsCpim());
  EXPECT_EQ(pasta.GetCpim(), nullptr);
  EXPECT_EQ(pasta.GetBodyLength(), 0u);
  EXPECT_STREQ(MsrpPasta::StateName(0), "idle");
  EXPECT_STREQ(MsrpPasta::StateName(1), "running");
  EXPECT_STREQ(MsrpPasta::StateName(2), "complete");
  // 3 and -1 lie just outside the three states, one on each side, so both bounds of the name
  // lookup are checked.
  EXPECT_STREQ(MsrpPasta::StateName(3), "unknown");
  EXPECT_STREQ(MsrpPasta::StateName(-1), "unknown");
}

// One message given as its chunks in order of arrival, and what must be known after the last of
// them. The total is 0 in the rows where it is not known.
struct ReassemblyCase {
  const char* name;
  std::vector<ChunkSpec> chunks;
  std::string body;
  bool complete;
  bool totalKnown;
  uint64_t total;
};

class Reassembly : public ::testing::TestWithParam<ReassemblyCase> {};

TEST_P(Reassembly, RebuildsTheBody) {
  const ReassemblyCase& c = GetParam();
  MsrpPasta pasta;
  // AddChunk returns 0 for an aborted chunk and for one wholly past the total as well; neither
  // counts as an error.
  for (const ChunkSpec& spec : c.chunks) EXPECT_EQ(pasta.AddChunk(Chunk(spec)), 0);
  EXPECT_EQ(BodyOf(pasta), c.body);
  // The length is that of the bytes placed, not the declared total: AbortedNeverCompletes holds 8
  // bytes of a declared 10.
  EXPECT_EQ(pasta.GetLength(), c.body.size());
  EXPECT_EQ(pasta.IsComplete(), c.complete);
  // An unfinished message must be running, not idle, and that includes the aborted one.
  EXPECT_EQ(pasta.GetState(), c.complete ? MsrpPasta::complete : MsrpPasta::running);
  EXPECT_EQ(pasta.IsTotalKnown(), c.totalKnown);
  EXPECT_EQ(pasta.GetTotal(), c.total);
  EXPECT_EQ(pasta.GetMessageId(), "m1");
  EXPECT_EQ(pasta.GetContentType(), "text/plain");
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores. In StarTotalSetByTheLastChunk the total follows from the '$' chunk: it starts
// at byte 6 and has 3 bytes, so 5 + 3 = 8. The same chunk with '+' leaves the total unknown.
INSTANTIATE_TEST_SUITE_P(
    Chunks, Reassembly,
    ::testing::Values(
        ReassemblyCase{"SingleChunk", {{"1-5/5", "hello", '$'}}, "hello", true, true, 5},
        ReassemblyCase{"InOrder", {{"1-5/10", "hello", '+'}, {"6-10/10", "world", '$'}}, "helloworld", true, true,
                       10},
        ReassemblyCase{"OutOfOrder", {{"6-10/10", "world", '+'}, {"1-5/10", "hello", '$'}}, "helloworld", true,
                       true, 10},
        ReassemblyCase{"Repeated",
                       {{"1-5/10", "hello", '+'}, {"1-5/10", "hello", '+'}, {"6-10/10", "world", '$'}},
                       "helloworld",
                       true,
                       true,
                       10},
        // A later chunk overwrites the bytes an earlier one wrote at the same place.
        ReassemblyCase{"Overlapping",
                       {{"1-6/10", "hello-", '+'}, {"6-10/10", "world", '$'}},
                       "helloworld",
                       true,
                       true,
                       10},
        ReassemblyCase{"StarTotalUntilTheLastChunk", {{"1-5/*", "hello", '+'}, {"6-8/*", "abc", '+'}},
                       "helloabc", false, false, 0},
        ReassemblyCase{"StarTotalSetByTheLastChunk", {{"1-5/*", "hello", '+'}, {"6-8/*", "abc", '$'}},
                       "helloabc", true, true, 8},
        ReassemblyCase{"AbortedNeverCompletes", {{"1-5/10", "hello", '+'}, {"6-8/10", "wor", '#'}}, "hellowor",
                       false, true, 10},
        ReassemblyCase{"NoByteRangeStartsAtTheFirstByte", {{nullptr, "hello", '$'}}, "hello", true, true, 5},
        ReassemblyCase{"NoByteRangeLeavesTheTotalUnknown", {{nullptr, "hello", '+'}}, "hello", false, false, 0},
        ReassemblyCase{"StartZeroCountsAsTheFirstByte", {{"0-5/5", "hello", '$'}}, "hello", true, true, 5},
        // Bytes past a declared total are dropped; a chunk wholly past it adds nothing.
        ReassemblyCase{"CutAtTheDeclaredTotal", {{"1-5/3", "hello", '+'}, {"4-5/3", "lo", '$'}}, "hel", true, true,
                       3}),
    [](const auto& info) { return std::string(info.param.name); });

// A gap stays in the buffer until its chunk arrives.
TEST(MsrpPasta, GapsAreKeptAtTheirPlace) {
  MsrpPasta pasta;
  // Ranges count from 1, so byte 7 goes to offset 6 and the length is 10 at once, though only four
  // bytes have arrived. What the first six hold until then is left unchecked.
  pasta.AddChunk(Chunk({"7-10/10", "orld", '+'}));
  EXPECT_EQ(pasta.GetLength(), 10u);
  EXPECT_EQ(pasta.GetBody().str().substr(6), "orld");
  pasta.AddChunk(Chunk({"1-6/10", "hellow", '$'}));
  EXPECT_EQ(BodyOf(pasta), "helloworld");
  EXPECT_EQ(pasta.GetBodyLength(), 10u);
}

TEST(MsrpPasta, TheFirstChunkGivesIdAndType) {
  MsrpPasta pasta;
  pasta.AddChunk(Chunk({"1-5/10", "hello", '+'}, "first", "text/html"));
  pasta.AddChunk(Chunk({"6-10/10", "world", '$'}, "second", "text/plain"));
  EXPECT_EQ(pasta.GetMessageId(), "first");
  EXPECT_EQ(pasta.GetContentType(), "text/html");

  // Missing headers give empty strings and do not keep the message from completing.
  MsrpPasta bare;
  bare.AddChunk(Chunk({"1-5/5", "hello", '$'}, nullptr, nullptr));
  EXPECT_TRUE(bare.IsComplete());
  EXPECT_EQ(bare.GetMessageId(), "");
  EXPECT_EQ(bare.GetContentType(), "");
  EXPECT_EQ(BodyOf(bare), "hello");
}

TEST(MsrpPasta, AChunkAfterCompletionChangesNothing) {
  MsrpPasta pasta;
  pasta.AddChunk(Chunk({"1-5/5", "hello", '$'}));
  ASSERT_TRUE(pasta.IsComplete());
  // Other bytes, another ID and another type for a place already filled, then a chunk that would
  // stretch the message to ten bytes. Both calls still return 0, so the caller can't tell from the
  // result that they were ignored.
  EXPECT_EQ(pasta.AddChunk(Chunk({"1-5/5", "HELLO", '+'}, "other", "text/html")), 0);
  EXPECT_EQ(pasta.AddChunk(Chunk({"6-10/10", "world", '$'})), 0);
  EXPECT_EQ(BodyOf(pasta), "hello");
  EXPECT_EQ(pasta.GetTotal(), 5u);
  EXPECT_EQ(pasta.GetMessageId(), "m1");
  EXPECT_EQ(pasta.GetContentType(), "text/plain");
}

TEST(MsrpPasta, ADeclaredTotalIsCutToTheLimit) {
  constexpr uint64_t kMax = MsrpPasta::kMaximumSize;
  MsrpPasta pasta;
  // 2000000 is more than the limit of 1048576, so the total is reported as the limit and not as
  // the peer declared it.
  pasta.AddChunk(Chunk({"1-3/2000000", "abc", '+'}));
  EXPECT_TRUE(pasta.IsTotalKnown());
  EXPECT_EQ(pasta.GetTotal(), kMax);

  // Ten bytes starting six before the limit: only those six are kept.
  const std::string start = std::to_string(kMax - 5);
  // The range starts at byte 1048571, which is offset 1048570. Bytes 1048571 to 1048576 take
  // "012345", and "6789" falls past the limit.
  const std::string range = start + "-" + std::to_string(kMax + 4) + "/2000000";
  pasta.AddChunk(Chunk({range.c_str(), "0123456789", '+'}));
  // Reaching the limit exactly does not complete the message: both chunks carry '+', and only nine
  // bytes have come in, although the length already equals the limit.
  EXPECT_FALSE(pasta.IsComplete());
  EXPECT_EQ(pasta.GetLength(), kMax);
  EXPECT_EQ(pasta.GetBody().str().substr(kMax - 6), "012345");
  EXPECT_EQ(pasta.GetBody().str().substr(0, 3), "abc");
}

// The chunk that arrives before the one past the limit, with the length a reader must then be
// given.
struct LimitCase {
  const char* name;
  const char* firstRange;  // first chunk, written at the start
  std::string firstBody;
  uint64_t bodyLength;  // what GetBodyLength reports once the limit ended the message
};

class PastTheLimit : public ::testing::TestWithParam<LimitCase> {};

// A chunk that starts past 1 MiB ends the message at once without copying. Readers take
// GetBodyLength bytes of GetBody: that length must match what was collected, neither the
// unknown total (0, losing the message) nor a declared total larger than what arrived.
TEST_P(PastTheLimit, CompletesWithWhatWasCollected) {
  const LimitCase& c = GetParam();
  MsrpPasta pasta;
  // With a null range the chunk past the limit is the first one the message sees, so it must
  // complete with an empty body.
  if (c.firstRange != nullptr) pasta.AddChunk(Chunk({c.firstRange, c.firstBody, '+'}));
  const std::string start = std::to_string(MsrpPasta::kMaximumSize + 1);
  // The range starts at byte 1048577, the first one past the limit. The chunk's flag is '+', so
  // completion can come only from the limit and not from a last chunk.
  const std::string range = start + "-" + std::to_string(MsrpPasta::kMaximumSize + 5) + "/*";
  pasta.AddChunk(Chunk({range.c_str(), "extra", '+'}));
  EXPECT_TRUE(pasta.IsComplete());
  EXPECT_EQ(pasta.GetLength(), c.firstBody.size());
  EXPECT_EQ(BodyOf(pasta), c.firstBody);
  EXPECT_EQ(pasta.GetBodyLength(), c.bodyLength);
  // A reader that copies GetBodyLength bytes must not run past the end of the buffer.
  EXPECT_LE(pasta.GetBodyLength(), pasta.GetBody().size());
}

// With "1-5/100" the length must fall back from the declared 100 to the 5 bytes that came. The
// last row fills the buffer to the limit, so the next chunk starts exactly one byte after it.
INSTANTIATE_TEST_SUITE_P(
    Limit, PastTheLimit,
    ::testing::Values(LimitCase{"FirstChunk", nullptr, "", 0},
                      LimitCase{"AfterAStarTotal", "1-5/*", "hello", 5},
                      LimitCase{"AfterALargerDeclaredTotal", "1-5/100", "hello", 5},
                      LimitCase{"AfterTheWholeMebibyte", "1-1048576/*", std::string(MsrpPasta::kMaximumSize, 'x'),
                                MsrpPasta::kMaximumSize}),
    [](const auto& info) { return std::string(info.param.name); });

// Three parts, split by blank lines: the CPIM headers, the MIME headers of the wrapped part, and
// its content. The content has no line end, so its length is exactly 6.
const char* const kCpimBody =
    "From: Alice <im:alice@example.com>\r\n"
    "To: Bob <im:bob@example.com>\r\n"
    "DateTime: 2024-01-02T03:04:05Z\r\n"
    "\r\n"
    "Content-Type: text/plain;charset=utf-8\r\n"
    "\r\n"
    "Hi Bob";

// Ranges count from 1 and include both ends, so a body of 7 bytes goes out as "1-3/7" and "4-7/7".
// The body needs at least two bytes, since with one the first range would read "1-0/1".
void Complete(MsrpPasta& pasta, const std::string& body, const char* contentType) {
  // Handed in two chunks, so the wrapper itself is reassembled first.
  const size_t half = body.size() / 2;
  const std::string total = std::to_string(body.size());
  const std::string first = "1-" + std::to_string(half) + "/" + total;
  const std::string second = std::to_string(half + 1) + "-" + total + "/" + total;
  pasta.AddChunk(Chunk({first.c_str(), body.substr(0, half), '+'}, "m1", contentType));
  pasta.AddChunk(Chunk({second.c_str(), body.substr(half), '$'}, "m1", contentType));
}

class CpimTypes : public ::testing::TestWithParam<const char*> {};

TEST_P(CpimTypes, UnwrapsInAnyLetterCase) {
  MsrpPasta pasta;
  Complete(pasta, kCpimBody, GetParam());
  ASSERT_TRUE(pasta.IsComplete());
  pasta.ParseCpim();
  ASSERT_TRUE(pasta.IsCpim());
  // From here on type, body and length describe the wrapped part; the wrapper's own headers can be
  // reached only through GetCpim().
  EXPECT_EQ(pasta.GetContentType(), "text/plain;charset=utf-8");
  EXPECT_EQ(BodyOf(pasta), "Hi Bob");
  EXPECT_EQ(pasta.GetBodyLength(), 6u);
  const sip::CpimContents* cpim = pasta.GetCpim();
  ASSERT_NE(cpim, nullptr);
  EXPECT_EQ(cpim->header("From"), "Alice <im:alice@example.com>");
  EXPECT_EQ(cpim->header("To"), "Bob <im:bob@example.com>");
  EXPECT_EQ(cpim->header("DateTime"), "2024-01-02T03:04:05Z");

  // Once only: a second call keeps the same wrapper.
  pasta.ParseCpim();
  EXPECT_EQ(pasta.GetCpim(), cpim);
  EXPECT_EQ(BodyOf(pasta), "Hi Bob");
}

INSTANTIATE_TEST_SUITE_P(Cpim, CpimTypes, ::testing::Values("message/CPIM", "message/cpim", "MESSAGE/Cpim"));

TEST(MsrpPasta, WrappedPartWithoutContentTypeIsPlainText) {
  MsrpPasta pasta;
  // The first line end closes the From line, the second ends the CPIM headers, and the third is
  // the empty MIME header block of the wrapped part. With no type given there, text/plain is
  // assumed.
  Complete(pasta, "From: <im:a@example.com>\r\n\r\n\r\nbody", "message/cpim");
  pasta.ParseCpim();
  ASSERT_TRUE(pasta.IsCpim());
  EXPECT_EQ(pasta.GetContentType(), "text/plain");
  EXPECT_EQ(BodyOf(pasta), "body");
}

class NotCpim : public ::testing::TestWithParam<const char*> {};

// Only an exact message/CPIM type is unwrapped; anything else is delivered as it came.
TEST_P(NotCpim, StaysPlain) {
  MsrpPasta pasta;
  Complete(pasta, kCpimBody, GetParam());
  pasta.ParseCpim();
  EXPECT_FALSE(pasta.IsCpim());
  EXPECT_EQ(pasta.GetCpim(), nullptr);
  EXPECT_EQ(pasta.GetContentType(), GetParam());
  EXPECT_EQ(BodyOf(pasta), kCpimBody);
  // Nothing was unwrapped, so the length still equals the total the chunks declared.
  EXPECT_EQ(pasta.GetBodyLength(), pasta.GetTotal());
  EXPECT_EQ(pasta.GetBodyLength(), std::string(kCpimBody).size());
}

// A parameter after the type, a type one letter short and an empty type each keep the body
// wrapped.
INSTANTIATE_TEST_SUITE_P(Plain, NotCpim, ::testing::Values("text/plain", "message/cpim; x=1", "message/cpi", ""));

class BadCpim : public ::testing::TestWithParam<const char*> {};

// A body the CPIM parser refuses: nothing throws, the error is logged, and the peer's bytes
// are delivered as they came with their message/CPIM type.
TEST_P(BadCpim, IsDeliveredAsItCame) {
  // The capture has to exist before ParseCpim runs, or the error line would be missed.
  qtx::hooktest::LogCapture log;
  MsrpPasta pasta;
  Complete(pasta, GetParam(), "message/CPIM");
  EXPECT_NO_THROW(pasta.ParseCpim());
  EXPECT_FALSE(pasta.IsCpim());
  EXPECT_EQ(pasta.GetCpim(), nullptr);
  EXPECT_EQ(pasta.GetContentType(), "message/CPIM");
  EXPECT_EQ(BodyOf(pasta), GetParam());
  EXPECT_EQ(pasta.GetBodyLength(), std::string(GetParam()).size());
  bool logged = false;
  for (const auto& line : log.Lines()) {
    // Only the start of the line is compared, so text after the message ID may vary.
    if (line.text.rfind("ParseCpim: Failed parsing CPIM body of message m1", 0) == 0) {
      logged = true;
      EXPECT_EQ(line.level, 2);
      EXPECT_EQ(line.category, "WRAPPER");
    }
  }
  // Without this check the test would pass when no line matched, because the level and category
  // are compared only inside the loop.
  EXPECT_TRUE(logged);
}

// In order: headers that never end, a header line without a colon, a wrapped Content-Type with
// neither type nor subtype, and a header name with a space in it.
INSTANTIATE_TEST_SUITE_P(Cpim, BadCpim,
                         ::testing::Values("no blank line after the headers",
                                           "From: <im:a@example.com>\r\nbroken header\r\n\r\nx",
                                           "From: <im:a@example.com>\r\n\r\nContent-Type: /\r\n\r\nx",
                                           "Fr om: <im:a@example.com>\r\n\r\n\r\nx"));

// An unknown total is printed as "*", as in the Byte-Range header, and not as the 0 that
// GetTotal() returns.
TEST(MsrpPasta, PrintsItselfForTheLog) {
  MsrpPasta pasta;
  pasta.AddChunk(Chunk({"1-5/*", "hello", '+'}));
  std::ostringstream os;
  os << pasta;
  EXPECT_EQ(os.str(), "MsrpPasta id= m1 state= running length= 5 total= *");
}

}  // namespace
