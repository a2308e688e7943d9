// JSON-RPC 2.0 messages: received texts classified and loaded (kind, validity, id, method,
// parameter types), and messages written to their exact wire text.
#include <gtest/gtest.h>
#include <jansson.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/TextConvert.h"
#include "app/rpc/JSONRPCMessages.h"

namespace {

// Result of one Load: both pointers stay null when the text did not parse; otherwise exactly one
// is set, reply when response is true and request when it is false. A test therefore has to assert
// parsed and response before it follows either pointer.
struct Loaded {
  bool parsed = false;
  bool response = false;
  std::unique_ptr<CJSONRPCRequest> request;
  std::unique_ptr<CJSONRPCResponseScalar> reply;
};

// Takes the bag path from text to message: parse, wrap the document in a property bag, classify,
// then let the matching message class read itself from the bag. The document dies on return, so
// tests look only at what the message has taken out of it.
Loaded Load(const std::string& text) {
  Loaded out;
  CJSONParser document;
  std::istringstream in(text);
  out.parsed = document.Load(in);
  if (!out.parsed) return out;
  CPropertyBag root(document, false);
  // Classification has to come before the message object is made, since the answer picks the
  // class. For example {"error":null,"id":4} becomes a reply, while {"method":"get","id":1}
  // becomes a request.
  out.response = IsJSONRPCResponse(root);
  if (out.response) {
    out.reply = std::make_unique<CJSONRPCResponseScalar>();
    // The second argument of Persist is the direction: false reads the message from the bag, true
    // writes it into the bag as BagText does.
    out.reply->Persist(root, false);
  } else {
    out.request = std::make_unique<CJSONRPCRequest>();
    out.request->Persist(root, false);
  }
  return out;
}

// Reduces the parameter list to its type codes, in order, so that a row can state what it expects
// as a short list. Named parameters and missing ones both come out as an empty list here.
std::vector<int> Types(const CJSONRPCRequest& r) {
  std::vector<int> types;
  for (const CPropertyVariant* p : r.GetParams()) types.push_back(p->GetValue().GetType());
  return types;
}

TEST(JSONRPCMessages, RequestsLoaded) {
  using V = CVariant;
  struct Row {
    const char* text;
    // Independent of noId. A missing id gives valid false and noId true, an empty method with id 7
    // gives false for both, and so does version "2.1" with id 1.
    bool valid;
    bool noId;
    // The method is expected as read even when the request is not valid: version "2.1" still
    // yields "get". A method that is not a text, such as 5, reads as empty.
    const char16_t* method;
    std::vector<int> types;
  } rows[] = {
      {R"({"method":"get","id":1})", true, false, u"get", {}},
      {R"({"jsonrpc":"","method":"get","id":1})", true, false, u"get", {}},  // empty: stays "2.0"
      {R"({"jsonrpc":"2.0","method":"get","id":"a"})", true, false, u"get", {}},
      {R"({"jsonrpc":"2.1","method":"get","id":1})", false, false, u"get", {}},
      {R"({"jsonrpc":"2.0 ","method":"get","id":1})", false, false, u"get", {}},
      {R"({"jsonrpc":"2.0","method":"get","id":0})", true, false, u"get", {}},
      {R"({"jsonrpc":"2.0","method":"get","id":""})", false, true, u"get", {}},  // dropped: a notification
      {R"({"jsonrpc":"2.0","method":"get","id":true})", false, true, u"get", {}},
      {R"({"jsonrpc":"2.0","method":"get","id":1.5})", false, true, u"get", {}},
      {R"({"jsonrpc":"2.0","method":"get","id":null})", false, true, u"get", {}},
      {R"({"jsonrpc":"2.0","method":"get"})", false, true, u"get", {}},
      {R"({"jsonrpc":"2.0","method":"","id":7})", false, false, u"", {}},
      {R"({"jsonrpc":"2.0","method":5,"id":7})", false, false, u"", {}},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":{"a":1}})", true, false, u"m", {}},  // named: empty list
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1,"s",true,null,2.5]})", true, false, u"m",
       {V::LONG, V::STRING, V::BOOLEAN, V::EMPTY, V::EMPTY}},  // a real is no value
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":"scriptObject","scriptObject":9},{"type":"x"},[1]]})",
       true, false, u"m", {V::SCRIPTOBJECT, V::EMPTY, V::EMPTY}},
      {R"([{"method":"get","id":1}])", false, true, u"", {}},  // a batch: one request without method or id
  };
  for (const Row& r : rows) {
    Loaded l = Load(r.text);
    // These two assertions must stop the test, not just report: after a failed parse or a text
    // taken for a response, request is null and the lines below would follow it.
    ASSERT_TRUE(l.parsed) << r.text;
    ASSERT_FALSE(l.response) << r.text;
    EXPECT_EQ(l.request->IsValid(), r.valid) << r.text;
    EXPECT_EQ(l.request->HasNoId(), r.noId) << r.text;
    EXPECT_EQ(l.request->GetMethod(), r.method) << r.text;
    EXPECT_EQ(Types(*l.request), r.types) << r.text;
  }
  // The rows compare types only, so values are checked here. The id 0 must come back as a real id
  // and not as a missing one. The null at index 3 and the real at index 4 read as empty but keep
  // their places, which is why index 4 exists.
  Loaded params = Load(R"({"method":"m","id":0,"params":[1,"s",true,null,2.5]})");
  EXPECT_EQ(params.request->GetId().GetLong(), 0);
  EXPECT_EQ(params.request->GetParams()[1]->GetValue().GetText(), u"s");
  EXPECT_EQ(params.request->GetParams()[4]->GetValue().GetType(), V::EMPTY);
}

// The reader's own request reader must give what the bag path gives for every text it reads,
// and leave the rest to that path untouched; read from the text itself, where it is plain, it
// must give the same again.
TEST(JSONRPCMessages, UsualRequestsReadAsTheBagPathReadsThem) {
  struct Row {
    const char* text;
    // In this table plain is set only where direct is set too. The loop relies on that, because it
    // compares the text reader's result with the direct one, and a direct request that was refused
    // would be blank.
    bool direct;         // read by LoadUsual
    // Left at false where the parsed document can be read but the text reader steps aside. The id
    // 999999999999999999 with 18 digits is plain; 1000000000000000000 with 19 digits is not,
    // though LoadUsual reads it.
    bool plain = false;  // and by LoadUsualText
  } rows[] = {
      {R"({"jsonrpc":"2.0","id":5,"method":"get","params":[{"type":"scriptObject","scriptObject":140000000000000},"count"]})",
       true, true},
      {R"({"method":"get","id":1})", true, true},
      {R"({})", true, true},
      {R"({"jsonrpc":"","method":"","id":""})", true, true},
      {R"({"jsonrpc":"2.1","method":5,"id":-9223372036854775808})", true},
      {R"({"jsonrpc":"2.0","method":"m","id":18446744073709551615})", false},  // not parsed: out of range
      {R"({"jsonrpc":"2.0","method":"m","id":"x\u0000y"})", false},            // not parsed: a NUL
      {R"({"jsonrpc":"2.0","method":"m\u00e9\u4e2d\ud83d\ude00","id":"\u00e9"})", true},
      {R"({"jsonrpc":"2.0","method":"m","id":true})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1.5})", true},
      {R"({"jsonrpc":"2.0","method":"m","id":null})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":[1]})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":{"type":"scriptObject","scriptObject":3}})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":{"type":"other"}})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1,-1,"s","",true,false,null,2.5,-0.0,1e300,[1],{"a":1}]})",
       false},  // an object that is no reference
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1,-1,"s","",true,false,null,2.5,-0.0,1e300,[1,2],[]]})", true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":{"a":1}})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":"x"})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"scriptObject":7,"type":"scriptObject"}]})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":"scriptObject"}]})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":"scriptObject","scriptObject":"7"}]})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":"scriptObject","scriptObject":7.0}]})", true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"TYPE":"scriptObject","ScriptObject":8,"scriptobject":9}]})",
       true, true},  // the first of the folded names, as the bag path finds it
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":"scriptobject","scriptObject":8}]})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":5,"scriptObject":8}]})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":"scriptObject","\u00e9":8}]})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"extra":{"x":[1]},"Other":2})", true, true},
      {R"({"jsonrpc":"2.0","Method":"m","id":1})", false},  // found case-blind by the bag path
      {R"({"jsonrpc":"2.0","method":"m","ID":1,"id":2})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"Params":[1],"params":[2]})", false},
      {R"({"jsonrpc":"2.0","method":"m","\u0130d":1})", false},  // a non-ASCII letter that folds to "i"
      {R"({"jsonrpc":"2.0","method":"m","id":1,"Result":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"result":1})", false},  // an answer
      {R"({"jsonrpc":"2.0","id":1,"error":null})", false},
      {R"([{"method":"get","id":1}])", false},
      {R"("get")", false},
      // Edges of the plain text reader: what it takes, and what it leaves to the parser.
      {" \t\r\n{ \"id\" : 1 ,\n\"method\":\"get\" , \"params\" : [ 1 , [ ] ] , \"x\" : { } }\n ", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":999999999999999999,"params":[-999999999999999999,-0,0]})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1000000000000000000})", true},  // 19 digits
      {R"({"jsonrpc":"2.0","method":"m","id":-9223372036854775809})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1e2,1E-2,0.5,-1.0]})", true},
      {R"({"jsonrpc":"2.0","method":"a\"b\\c\/d\n\u0041","id":"\t"})", true},
      {R"({"jsonrpc":"2.0","method":"m","id":"~\u007f"})", true},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"m\u00e9\",\"id\":\"\x7f\"}", true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"extra":[[[[[[[[1]]]]]]]]})", true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"extra":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50]})",
       true},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"type":"scriptObject","scriptObject":1,"type":"x"}]})",
       false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"":2})", true, true},
      {R"({"jsonrpc":"2.0","method":"m","id":1} {})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1}x)", false},
      {R"({"jsonrpc":"2.0","method":"m","id":01})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":-})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":+1})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1.})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":tru})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":truex})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":nul})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1,]})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1 2]})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[1})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{"a"}]})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":[{1:2}]})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1 "x":2})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":'1'})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":1,"params":["a)", false},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"m\tx\",\"id\":1}", false},  // a raw control character
      {R"({"jsonrpc":"2.0","method":"m","id":1)", false},
  };
  // Equal in type, number and text, with no object on either side. The last part matters because
  // values read from JSON may carry handles only; an object pointer would mean that a reader had
  // looked the handle up.
  auto same = [](const CVariant& a, const CVariant& b) {
    return a.GetType() == b.GetType() && a.GetNumber() == b.GetNumber() && a.GetText() == b.GetText() &&
           !a.GetObject() && !b.GetObject();
  };
  for (const Row& r : rows) {
    CJSONParser document;
    std::istringstream in(r.text);
    // Some rows are refused by the parser itself, for instance the id 18446744073709551615, which
    // exceeds a signed 64-bit integer. There is no document to hand to LoadUsual then, so such a
    // row must have direct set to false.
    if (!document.Load(in)) {
      EXPECT_FALSE(r.direct) << r.text;
      CJSONRPCRequest plain;
      // The text reader works without a parser's verdict, so it has to notice by itself that a
      // text is malformed. That includes faults after the closing brace, as in a complete request
      // followed by {} or x.
      EXPECT_FALSE(plain.LoadUsualText(r.text)) << r.text;  // not JSON: never read as such
      continue;
    }
    CJSONRPCRequest direct;
    // Stops the test on a mismatch, since the comparisons further down take r.direct as the truth
    // about what this request holds.
    ASSERT_EQ(direct.LoadUsual(document.GetDocument()), r.direct) << r.text;
    // The text reader reads plain text as the parsed document reads, or leaves it.
    CJSONRPCRequest plain;
    ASSERT_EQ(plain.LoadUsualText(r.text), r.plain) << r.text;
    if (r.plain) {
      EXPECT_EQ(plain.GetVersion(), direct.GetVersion()) << r.text;
      EXPECT_TRUE(same(plain.GetId(), direct.GetId())) << r.text;
      EXPECT_EQ(plain.GetMethod(), direct.GetMethod()) << r.text;
      // The written text is compared as well as the getters, so a difference in how a parameter is
      // written back shows up even if its value looks the same.
      EXPECT_EQ(JSONRPCMessageText(plain), JSONRPCMessageText(direct)) << r.text;
      // Equal counts are a precondition of the loop: it runs over the direct request's count and
      // uses the same index on the plain one.
      ASSERT_EQ(plain.GetParams().GetCount(), direct.GetParams().GetCount()) << r.text;
      for (size_t i = 0; i < direct.GetParams().GetCount(); ++i)
        EXPECT_TRUE(same(plain.GetParams().GetAt(i)->GetValue(), direct.GetParams().GetAt(i)->GetValue())) << r.text;
    } else {
      // Refusing must leave nothing behind. In the row with params [1e2,1E-2,0.5,-1.0], the method
      // "m" and the id 1 stand before the number that makes the text not plain, yet both must
      // still be empty afterwards.
      EXPECT_TRUE(plain.GetId().IsEmpty() && plain.GetMethod().empty() && plain.GetParams().IsEmpty()) << r.text;
    }
    if (!r.direct) {
      // Nothing read: the bag path starts from a fresh request.
      EXPECT_EQ(direct.GetVersion(), u"2.0") << r.text;
      EXPECT_TRUE(direct.GetId().IsEmpty()) << r.text;
      EXPECT_TRUE(direct.GetMethod().empty()) << r.text;
      EXPECT_TRUE(direct.GetParams().IsEmpty()) << r.text;
      // Refused rows have to leave the loop here. Some of them are answers, such as the one with
      // "result":1, and would fail the assertion below that the text is no response.
      continue;
    }
    CPropertyBag root(document, false);
    // LoadUsual runs without asking IsJSONRPCResponse, so it must refuse answers by itself.
    // Whatever it did accept has to be a request by the bag's classification too.
    ASSERT_FALSE(IsJSONRPCResponse(root)) << r.text;
    CJSONRPCRequest bag;
    // A separate, fresh request is filled for each path, so a member that one reader forgets
    // cannot be hidden by what another has already set.
    bag.Persist(root, false);
    EXPECT_EQ(direct.GetVersion(), bag.GetVersion()) << r.text;
    EXPECT_TRUE(same(direct.GetId(), bag.GetId())) << r.text;
    EXPECT_EQ(direct.GetMethod(), bag.GetMethod()) << r.text;
    EXPECT_EQ(direct.IsValid(), bag.IsValid()) << r.text;
    ASSERT_EQ(direct.GetParams().GetCount(), bag.GetParams().GetCount()) << r.text;
    for (size_t i = 0; i < bag.GetParams().GetCount(); ++i) {
      const CPropertyVariant& d = *direct.GetParams().GetAt(i);
      const CPropertyVariant& b = *bag.GetParams().GetAt(i);
      EXPECT_TRUE(same(d.GetValue(), b.GetValue())) << r.text << " argument " << i;
      // These flags are state of the parameter beside its value. A reader that builds parameters
      // without the bag could get the values right and still leave the flags different.
      EXPECT_EQ(d.IsModified(), b.IsModified()) << r.text << " argument " << i;
      EXPECT_EQ(d.IsSaveDisabled(), b.IsSaveDisabled()) << r.text << " argument " << i;
    }
    // What the answer writes back and what the request writes again are the same text.
    EXPECT_EQ(JSONRPCMessageText(direct), JSONRPCMessageText(bag)) << r.text;
  }
}

// A method name longer than what is shown of it can name no method: each path keeps only its
// first 64 characters and "…", so a long name is never copied whole (nor echoed or logged).
TEST(JSONRPCMessages, LongMethodNamesAreKeptAsShown) {
  // Counts pieces, not bytes: a piece may be a whole UTF-8 sequence. Repeating the two bytes C3 A9
  // 64 times gives 128 bytes but 64 characters, which is just within the limit and is kept uncut.
  const auto times = [](const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // A single UTF-16 unit, so a cut name made of 65 or more letters m is kept as 64 letters plus
  // this one, 65 units in all.
  const std::u16string cut = u"\u2026";
  struct Row {
    std::string method;  // as it stands in the text (UTF-8)
    std::u16string kept;
  } rows[] = {
      {times("m", 64), std::u16string(64, u'm')},
      {times("m", 65), std::u16string(64, u'm') + cut},
      {times("m", 1 << 20), std::u16string(64, u'm') + cut},
      {times("\xC3\xA9", 64), std::u16string(64, u'\u00e9')},
      {times("\xC3\xA9", 200), std::u16string(64, u'\u00e9') + cut},
      {"a" + times("\xF0\x9F\x98\x80", 70), u"a" + [&] {
         // The limit counts characters, not UTF-16 units: "a" and 63 faces make 64 characters.
         // Each face is a surrogate pair, so the kept name has 1 + 126 units, and the ellipsis
         // makes it 128.
         std::u16string faces;
         for (int i = 0; i < 63; ++i) faces += u"\U0001F600";
         return faces;
       }() + cut},  // a character outside the BMP is never split
  };
  for (const Row& r : rows) {
    // The method is pasted in unescaped. That holds as long as no row contains a quote, a
    // backslash or a control character.
    const std::string text = R"({"jsonrpc":"2.0","id":1,"method":")" + r.method + R"("})";
    // Only the first 80 bytes go into the trace, because one of the names is 1 << 20 = 1048576
    // bytes long.
    SCOPED_TRACE(r.method.substr(0, 80));
    CJSONRPCRequest plain;
    // True only for names made of the letter m alone, which covers the ASCII rows of this table.
    // An ASCII name with any other letter would be taken for non-ASCII here, so adding such a row
    // means changing this test.
    const bool ascii = r.method.find_first_not_of('m') == std::string::npos;
    ASSERT_EQ(plain.LoadUsualText(text), ascii);  // the plain reader leaves other text to the parser
    if (ascii) {
      EXPECT_EQ(plain.GetMethod(), r.kept);
    }
    CJSONParser document;
    ASSERT_TRUE(document.LoadText(text));
    CJSONRPCRequest direct;
    ASSERT_TRUE(direct.LoadUsual(document.GetDocument()));
    EXPECT_EQ(direct.GetMethod(), r.kept);
    CPropertyBag root(document, false);
    CJSONRPCRequest bag;
    bag.Persist(root, false);
    EXPECT_EQ(bag.GetMethod(), r.kept);
    // ShownMethod applied to the full name must give the same result as all the readers, so a name
    // reads alike whether it was cut while loading or afterwards. A name of exactly 64 characters
    // comes back unchanged, without an ellipsis.
    EXPECT_EQ(ShownMethod(UTF8ToU16(r.method)), r.kept);
  }
}

TEST(JSONRPCMessages, NotParsable) {
  // Not parsed means more than malformed. A repeated member name is refused, and so are 5 and
  // "text", which are JSON values but neither objects nor arrays.
  for (const char* text : {"not json", R"({"a":1,"a":2})", "5", "\"text\"", "", "{"}) EXPECT_FALSE(Load(text).parsed) << text;
}

TEST(JSONRPCMessages, ResponsesLoaded) {
  // With both members present the error decides: the reply is an error and carries code and
  // message. The text id is kept as a text.
  Loaded both = Load(R"({"jsonrpc":"2.0","result":1,"error":{"code":3,"message":"m"},"id":"V1"})");
  ASSERT_TRUE(both.response);
  EXPECT_TRUE(both.reply->IsError());
  EXPECT_EQ(both.reply->GetErrorCode(), 3);
  EXPECT_EQ(both.reply->GetErrorMessage(), u"m");
  EXPECT_TRUE(both.reply->GetId() == CVariant(u"V1"));
  Loaded result = Load(R"({"jsonrpc":"2.0","result":{"x":1},"id":4})");
  ASSERT_TRUE(result.response);
  EXPECT_FALSE(result.reply->IsError());
  EXPECT_TRUE(result.reply->GetResult().IsEmpty());  // "result" is never read
  EXPECT_TRUE(result.reply->IsValid());
  // The mere presence of "error" makes the reply an error, even when it is null. The code then
  // stays 0, so a code of 0 must not be read as success; IsError has to be asked.
  Loaded nullError = Load(R"({"error":null,"id":4})");
  ASSERT_TRUE(nullError.response);
  EXPECT_TRUE(nullError.reply->IsError());
  EXPECT_EQ(nullError.reply->GetErrorCode(), 0);
}

std::string Text(CJSONRPCBase& m) { return JSONRPCMessageText(m); }

TEST(JSONRPCMessages, WrittenText) {
  CJSONRPCRequest request;
  request.SetId(CVariant::FromLong(3));
  request.SetMethod(u"get");
  request.AddParam(CVariant::FromLong(1));
  // An empty parameter is left out of the written array. Five parameters are added but four are
  // written, so "x" moves from index 2 here to index 1 on the wire.
  request.AddParam(CVariant());
  request.AddParam(CVariant(u"x"));
  request.AddParam(CVariant::FromDouble(0.5));
  request.AddParam(CVariant::ScriptHandle(12));
  EXPECT_EQ(Text(request),
            "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 3,\n  \"method\": \"get\",\n  \"params\": [\n    1,\n    \"x\",\n"
            "    0.5,\n    {\n      \"type\": \"scriptObject\",\n      \"scriptObject\": 12\n    }\n  ]\n}");

  CJSONRPCRequest bare;  // no params member, method written although empty, no id
  EXPECT_EQ(Text(bare), "{\n  \"jsonrpc\": \"2.0\",\n  \"method\": \"\"\n}");

  // The response takes its id from the request it is built with, hence "id": 3 below. The order of
  // members is part of the expected text: a response puts its error or result before "jsonrpc".
  CJSONRPCResponseScalar error(request);
  error.SetError(0, u"General error.");
  EXPECT_EQ(Text(error),
            "{\n  \"error\": {\n    \"code\": 0,\n    \"message\": \"General error.\"\n  },\n  \"jsonrpc\": \"2.0\",\n"
            "  \"id\": 3\n}");

  struct Row {
    CVariant value;
    const char* result;
  } rows[] = {
      {CVariant(), R"({"result":{"type":"empty"},"jsonrpc":"2.0","id":3})"},
      {CVariant::FromDouble(1.25), R"({"result":1.25,"jsonrpc":"2.0","id":3})"},  // a real, no longer left out
      {CVariant::FromDouble(NAN), R"({"result":null,"jsonrpc":"2.0","id":3})"},
      {CVariant::FromBool(false), R"({"result":false,"jsonrpc":"2.0","id":3})"},
      {CVariant::FromSize(7), R"({"result":7,"jsonrpc":"2.0","id":3})"},
      {CVariant::FromPointer(reinterpret_cast<void*>(16)), R"({"result":{"type":"scriptObject","scriptObject":16},"jsonrpc":"2.0","id":3})"},
  };
  for (const Row& r : rows) {
    CJSONRPCResponseScalar response(request);
    response.SetResult(r.value);
    std::string text = Text(response);
    // Spaces and line breaks are dropped so that the expected texts fit on one line. This works
    // because no value in the rows contains either; a text result with a space would be changed by
    // it.
    std::string compact;
    for (char c : text)
      if (c != ' ' && c != '\n') compact += c;
    EXPECT_EQ(compact, r.result);
  }

  // An empty list is still written as "result": [], unlike the params of a request, which
  // disappear when there are none.
  CJSONRPCResponseArray list(request);
  EXPECT_EQ(Text(list), "{\n  \"result\": [],\n  \"jsonrpc\": \"2.0\",\n  \"id\": 3\n}");

  // A request without an id passes that on: the response is written with its result but has no
  // "id" member at all.
  CJSONRPCRequest notification;
  notification.SetMethod(u"n");
  CJSONRPCResponseScalar toNotification(notification);
  toNotification.SetResult(CVariant::FromLong(1));
  EXPECT_EQ(Text(toNotification), "{\n  \"result\": 1,\n  \"jsonrpc\": \"2.0\"\n}");
}

// The text the bag path writes for a message: what every direct writer must match.
std::string BagText(CJSONRPCBase& message) {
  CJSONParser document;
  CPropertyBag root(document, false);
  // Must run before Save: the bag writes into the document it was made over, and Save then turns
  // that document into text.
  message.Persist(root, true);
  std::ostringstream text;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(document.Save(text));
  return text.str();
}

// A counted object of the test's own, as an API object is in a result.
struct Counted : TRefCount, IVariantAPIObjectBase {
  // Keeps only the address of the caller's flag. The flag must outlive the object, since the
  // destructor writes to it when the last reference goes.
  explicit Counted(bool* gone) : gone(gone) {}
  ~Counted() override { *gone = true; }
  bool* gone;
};

// An answer written away from the objects' thread holds no reference to them: the object is
// released where KeepIdentitiesOnly runs, and the text is the one the full value gives.
// Answers built straight must write what the bag writes, byte for byte.
TEST(JSONRPCMessages, DirectAnswersWriteTheBagsText) {
  // Half of a surrogate pair, which has no valid UTF-8 form. It is built by count and value
  // because a universal character name may not denote a surrogate.
  const std::u16string loneSurrogate(1, char16_t(0xD800));
  const CVariant ids[] = {CVariant::FromLong(3),
                          CVariant::FromLong(-1),
                          CVariant::FromLong(INT64_MIN),
                          CVariant(u"V1"),
                          CVariant(u"q\"uote\\ / ~"),
                          CVariant(u"\"\\/\u00e9\n"),
                          CVariant(u""),
                          CVariant(),
                          CVariant::FromBool(true),
                          CVariant(loneSurrogate)};
  // Each of the 19 results is paired with each of the 10 ids, giving 190 answers. The values sit
  // at edges: UINT64_MAX does not fit a signed 64-bit integer, 5e-324 is the smallest positive
  // double, and infinity and NaN have no JSON number. The test asks only that both writers agree
  // on them.
  const CVariant results[] = {CVariant(),
                              CVariant::FromLong(0),
                              CVariant::FromLong(INT64_MIN),
                              CVariant::FromSize(UINT64_MAX),
                              CVariant(u""),
                              CVariant(u"q\"uote\\ / ~ {}"),
                              CVariant(u"\u007f"),
                              CVariant(u"tab\there \"q\" \\ / \u0001 \u007f \u00e9 \u4e2d \U0001F600"),
                              CVariant(loneSurrogate),
                              CVariant::FromBool(true),
                              CVariant::FromBool(false),
                              CVariant::FromDouble(0.1),
                              CVariant::FromDouble(-0.0),
                              CVariant::FromDouble(1e300),
                              CVariant::FromDouble(5e-324),
                              CVariant::FromDouble(INFINITY),
                              CVariant::FromDouble(NAN),
                              CVariant::ScriptHandle(UINT64_MAX),
                              CVariant::FromPointer(reinterpret_cast<void*>(16))};
  for (const CVariant& id : ids) {
    CJSONRPCRequest request;
    request.SetId(id);
    for (const CVariant& result : results) {
      CJSONRPCResponseScalar response(request);
      response.SetResult(result);
      // The caller owns the returned document and has to give the reference back. json_decref
      // accepts null, so a failed expectation does not turn into a crash.
      json_t* direct = response.NewDirectDocument();
      EXPECT_NE(direct, nullptr);
      json_decref(direct);
      EXPECT_EQ(JSONRPCMessageText(response), BagText(response)) << BagText(response);
    }
    for (const char16_t* message : {u"General error.", u"", u"\"x\" \\", u"\u00e9 \"x\"\n", loneSurrogate.c_str()}) {
      CJSONRPCResponseScalar error(request);
      error.SetError(eJSONRPCInvalidParams, message);
      EXPECT_EQ(JSONRPCMessageText(error), BagText(error)) << BagText(error);
      // With a reason beside the message, as a refusing setter gives one.
      CJSONRPCResponseScalar reasoned(request);
      reasoned.SetError(eJSONRPCSetterFailed, u"Could not set the value", message);
      EXPECT_EQ(JSONRPCMessageText(reasoned), BagText(reasoned)) << BagText(reasoned);
      // The reason is written as a "data" member only when it is not empty. Of the five messages,
      // u"" is the one that must leave the member out.
      EXPECT_EQ(BagText(reasoned).find("\"data\"") != std::string::npos, *message != u'\0') << BagText(reasoned);
    }
  }
  // A list answer is written through the bag.
  CJSONRPCRequest request;
  request.SetId(CVariant::FromLong(3));
  CJSONRPCResponseArray list(request);
  // Null here says that there is no direct form, not that writing failed.
  EXPECT_EQ(list.NewDirectDocument(), nullptr);
  // The usual answers are written without a document; others are not, and leave the text
  // they were given as it was.
  struct Plain {
    CVariant id;
    CVariant result;
    bool plain;
  } plain[] = {
      {CVariant::FromLong(5), CVariant::FromLong(3), true},
      {CVariant(u"V1"), CVariant::ScriptHandle(9), true},
      {CVariant(u"V1"), CVariant(), true},
      {CVariant::FromLong(5), CVariant::FromDouble(0.5), false},
      {CVariant::FromLong(5), CVariant(u"\u00e9"), false},
      {CVariant(u"\u00e9"), CVariant::FromLong(3), false},
  };
  for (const Plain& p : plain) {
    CJSONRPCRequest asked;
    asked.SetId(p.id);
    CJSONRPCResponseScalar response(asked);
    response.SetResult(p.result);
    // The preset text checks two things at once: on success the answer is appended after it, and
    // on refusal nothing is added. In the row whose id is beyond ASCII the id comes last in the
    // text, after a result that could have been written already.
    std::string out = "kept";
    EXPECT_EQ(response.AppendPlainText(out), p.plain) << JSONRPCMessageText(response);
    EXPECT_EQ(out, p.plain ? "kept" + JSONRPCMessageText(response) : "kept");
  }
}

// The requests the server sends (callbacks) are written as text when their params are plain,
// byte for byte as the bag writes them; any other param leaves the text to the bag.
TEST(JSONRPCMessages, PlainRequestsWriteTheBagsText) {
  bool gone = false;
  auto* object = new Counted(&gone);
  // The test's own reference, which keeps the object alive whatever the rows and requests do with
  // theirs. A new object starts without any.
  object->AddRef();
  struct Row {
    const char* name;
    CVariant id;
    const char16_t* method;
    std::vector<CVariant> params;
    bool plain;
  };
  const std::vector<Row> rows = {
      {"a callback", CVariant(u"V1234"), u"callback",
       {CVariant::ScriptHandle(21), CVariant(object), CVariant(u"reg_state"), CVariant::ScriptHandle(UINT64_MAX)},
       true},
      {"integers and truth values", CVariant::FromLong(-3), u"m",
       {CVariant::FromLong(INT64_MIN), CVariant::FromSize(UINT64_MAX), CVariant::FromBool(true), CVariant::FromBool(false)},
       true},
      {"a pointer, quotes and backslashes", CVariant(u"q\"\\"), u"\"x\"",
       {CVariant::FromPointer(reinterpret_cast<void*>(16)), CVariant(u"a \"b\" \\ / ~"), CVariant(u"")}, true},
      {"no params, no id", CVariant(), u"n", {}, true},
      {"an empty method", CVariant::FromLong(1), u"", {CVariant::FromLong(1)}, true},
      {"an empty param", CVariant::FromLong(1), u"m", {CVariant::FromLong(1), CVariant()}, false},
      {"a real", CVariant::FromLong(1), u"m", {CVariant::FromDouble(0.5)}, false},
      {"a text beyond ASCII", CVariant::FromLong(1), u"m", {CVariant(u"\u00e9")}, false},
      {"a control character", CVariant::FromLong(1), u"m", {CVariant(u"a\nb")}, false},
      {"an id beyond ASCII", CVariant(u"\u00e9"), u"m", {CVariant::FromLong(1)}, false},
      {"a method beyond ASCII", CVariant::FromLong(1), u"\u00e9", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CJSONRPCRequest request;
    request.SetId(row.id);
    request.SetMethod(row.method);
    for (const CVariant& param : row.params) request.AddParam(param);
    std::string out = "kept";
    EXPECT_EQ(request.AppendPlainText(out), row.plain);
    // Refusal may come late: in the row with an empty param, the id, the method and the first
    // param are all plain. The output must still be exactly "kept".
    EXPECT_EQ(out, row.plain ? "kept" + BagText(request) : "kept");
    // Holds for plain and refused rows alike, so JSONRPCMessageText has to fall back to the bag's
    // text where AppendPlainText gives up.
    EXPECT_EQ(JSONRPCMessageText(request), BagText(request));
  }
  // No id is set, since a callback makes its own. The expected text is therefore taken from the
  // same object; a second callback would have a different id.
  CJSONRPCCallback callback;
  callback.SetMethod(u"callback");
  callback.AddParam(CVariant::ScriptHandle(5));
  std::string out;
  EXPECT_TRUE(callback.AppendPlainText(out));
  EXPECT_EQ(out, BagText(callback));
  // Returns only the test's own reference. The rows still hold theirs until the end of the scope,
  // and gone is declared before them, so it is still there when the destructor writes to it.
  object->Release();
}

TEST(JSONRPCMessages, KeepIdentitiesOnlyReleasesObjectsAndKeepsTheText) {
  CJSONRPCRequest request;
  request.SetId(CVariant(u"q"));
  struct Row {
    const char* name;
    bool error;
    bool array;
  } rows[] = {{"scalar", false, false}, {"array", false, true}, {"error", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool gone = false;
    auto* object = new Counted(&gone);
    object->AddRef();
    std::unique_ptr<CJSONRPCResponse> response;
    if (row.array) {
      auto list = std::make_unique<CJSONRPCResponseArray>(request);
      TPropertyArray<CPropertyVariant> values;
      values.Append(new CPropertyVariant(CVariant(u"plain")));
      // The object stands between a text and a handle, so the comparison of texts also shows that
      // its neighbours and their order survive.
      values.Append(new CPropertyVariant(CVariant(object)));
      values.Append(new CPropertyVariant(CVariant::ScriptHandle(9)));
      list->SetResult(std::move(values));
      response = std::move(list);
    } else {
      auto scalar = std::make_unique<CJSONRPCResponseScalar>(request);
      scalar->SetResult(CVariant(object));
      // Setting an error does not drop the result set before it: the response still holds the
      // object, as the check on gone below requires. KeepIdentitiesOnly must release it in this
      // case too.
      if (row.error) scalar->SetError(4, u"Failed to execute getter : ");
      response = std::move(scalar);
    }
    object->Release();  // the response holds the last reference
    // Without this check the later expectation would prove nothing, as the object might have been
    // destroyed before KeepIdentitiesOnly ran.
    ASSERT_FALSE(gone);
    // Has to be taken while the object is alive. Afterwards the response can write only from the
    // identity it kept, and that must give the same text.
    const std::string before = Text(*response);
    response->KeepIdentitiesOnly();
    EXPECT_TRUE(gone);
    EXPECT_EQ(Text(*response), before);
  }
}

TEST(JSONRPCMessages, CallbackIdsAreFreshDecimalIdentifiers) {
  // Ids are given at construction, before any setter runs. Both callbacks live at the same time,
  // so the comparison below shows that the ids differ between them.
  CJSONRPCCallback a, b;
  ASSERT_EQ(a.GetId().GetType(), CVariant::STRING);
  const std::u16string& id = a.GetId().GetText();
  // Requires the "V" and at least three digits. Being fatal, it also guards the access to id[0]
  // below.
  ASSERT_GE(id.size(), 4u);
  EXPECT_EQ(id[0], u'V');
  for (size_t i = 1; i < id.size(); ++i) EXPECT_TRUE(id[i] >= u'0' && id[i] <= u'9');
  EXPECT_FALSE(a.GetId() == b.GetId());
  a.SetMethod(u"callback");
  // With the id already in place, a method is all that a new callback needs to be valid.
  EXPECT_TRUE(a.IsValid());
}

}  // namespace
