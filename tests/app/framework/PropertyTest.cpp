// Property bags, node wrappers and property types in detail: load rules (modified only on
// change, no-save flag copied), letter case of names, enum texts, variant document forms and
// the configuration variant's "type" attribute.
#include <gtest/gtest.h>
#include <jansson.h>
#include <libxml/tree.h>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "TestSupport.h"
#include "app/framework/APITestClass.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/PropertyVar.h"
#include "app/framework/RefusedLoadTexts.h"

namespace {

// An XML document parsed from text, with a bag on its root element.
struct XmlDoc {
  // A failed parse is reported with the text but does not end the test, and the bag is still
  // built. The empty name puts the bag on the root element, and noSave is what a loaded property
  // copies into its own save flag.
  explicit XmlDoc(const std::string& text, bool noSave = false) {
    std::istringstream in(text);
    EXPECT_TRUE(parser.Load(in)) << text;
    bag = std::make_unique<CPropertyBag>(parser, u"", noSave);
  }
  // Serialises the document as it stands now, so whatever a Persist call wrote through the bag
  // shows up. The XML tests search this text for fragments and do not compare the whole of it.
  std::string Dump() {
    std::ostringstream out;
    parser.Save(out);
    return out.str();
  }
  // The parser is declared before the bag built on it, so destruction in reverse order frees the
  // bag first. Swapping the two would leave the bag outliving its document.
  CXMLParser parser;
  std::unique_ptr<CPropertyBag> bag;
};

// The JSON counterpart of XmlDoc. The default text gives an empty root object, ready for tests
// that write first and then compare or read back.
struct JsonDoc {
  explicit JsonDoc(const std::string& text = "{}", bool noSave = false) {
    std::istringstream in(text);
    EXPECT_TRUE(parser.Load(in)) << text;
    bag = std::make_unique<CPropertyBag>(parser, noSave);
  }
  std::string Dump() {
    // json_dumps returns a malloc'd string that the caller must free, hence the copy into a
    // std::string first. JSON_COMPACT leaves out the optional spaces, which lets tests compare the
    // whole text exactly.
    char* t = json_dumps(parser.GetDocument(), JSON_COMPACT);
    std::string s = t;
    free(t);
    return s;
  }
  CJSONParser parser;
  std::unique_ptr<CPropertyBag> bag;
};

TEST(PropertyLoad, ModifiedOnlyOnChangeAndNoSaveFlagCopied) {
  XmlDoc doc("<r><name>same</name><n>5</n></r>", true);
  CPropertyString name(u"same");
  int listened = 0;
  name.SetListener([&](IModifiable*) { ++listened; });
  // Cleared after the setup, so that the checks below see only what the load itself does to the
  // flag.
  name.ResetModified();
  // The third argument is the direction: false loads from the bag, true saves into it. The fourth,
  // when true, skips a save. The document holds the value the property already has, so neither the
  // flag nor the listener may react.
  name.Persist(*doc.bag, u"name", false, false);
  EXPECT_FALSE(name.IsModified());
  EXPECT_EQ(listened, 0);
  EXPECT_TRUE(name.IsSaveDisabled());  // read through a no-save bag: not written back
  CPropertyIntegerBase<int> n(1);
  n.ResetModified();
  n.Persist(*doc.bag, u"n", false, false);
  EXPECT_TRUE(n.IsModified());
  EXPECT_EQ(n.GetValue(), 5);
  // ResetModified answers whether the flag was set before the call: true after the change from 1
  // to 5, then false because the first call cleared it.
  EXPECT_TRUE(n.ResetModified());
  EXPECT_FALSE(n.ResetModified());

  // With loading disabled the property passes over a present, valid entry: it keeps 5 although the
  // second document says 9, and it is not marked modified.
  n.SetLoadDisabled(true);
  n.SetSaveDisabled(false);
  XmlDoc other("<r><n>9</n></r>");
  n.Persist(*other.bag, u"n", false, false);
  EXPECT_EQ(n.GetValue(), 5);
  EXPECT_FALSE(n.IsModified());
}

// Three inputs that carry no usable value: an empty element, an absent one and a text that is no
// number. In all three the property stays at what it held, so a default set before the load
// survives.
TEST(PropertyLoad, EmptyAndMissingValuesKeepTheCurrentOne) {
  XmlDoc doc("<r><s></s><i>abc</i></r>");
  CPropertyString s(u"old");
  s.Persist(*doc.bag, u"s", false, false);
  s.Persist(*doc.bag, u"missing", false, false);
  EXPECT_EQ(s.GetValue(), u"old");
  CPropertyIntegerBase<int> i(3);
  i.Persist(*doc.bag, u"i", false, false);
  EXPECT_EQ(i.GetValue(), 3);
}

TEST(PropertyLoad, BooleanTextsInEveryCase) {
  // The recognised texts start from the opposite of what they should give, so a load that did
  // nothing would fail the row. "maybe" runs from both starts to show that it changes neither, and
  // " true" shows that a leading space is not trimmed.
  struct Row {
    const char* text;
    bool start, expected;
  } rows[] = {{"yes", false, true},  {"ON", false, true},  {"True", false, true}, {"1", false, true},
              {"off", true, false},  {"NO", true, false},  {"false", true, false}, {"0", true, false},
              {"maybe", true, true}, {"maybe", false, false}, {" true", false, false}};
  for (const Row& r : rows) {
    XmlDoc doc(std::string("<r><b>") + r.text + "</b></r>");
    CPropertyBoolean b(r.start);
    b.Persist(*doc.bag, u"b", false, false);
    EXPECT_EQ(b.GetValue(), r.expected) << r.text;
  }
  // JSON can supply a real boolean or one of the accepted texts. The number 3 does not turn a
  // property that is true to false.
  JsonDoc json("{\"t\": true, \"s\": \"yes\", \"n\": 3}");
  CPropertyBoolean t(false), s(false), n(true);
  t.Persist(*json.bag, u"t", false, false);
  s.Persist(*json.bag, u"s", false, false);
  n.Persist(*json.bag, u"n", false, false);
  EXPECT_TRUE(t.GetValue());
  EXPECT_TRUE(s.GetValue());
  EXPECT_TRUE(n.GetValue());
}

TEST(PropertyTypes, TextEnumLoadRules) {
  using TE = TPropertyTextEnum<CPropertyTestTextENUMStrings, eTestENUM_tag, eTestValue1>;
  {
    // The lookup ignores case, but the property keeps the spelling it was given: GetText and the
    // saved element both have the capitals of the document, not the lower case of the table.
    XmlDoc doc("<r><e>TEST_VALUE2</e></r>");
    TE e(eTestValue1);
    e.Persist(*doc.bag, u"e", false, false);
    EXPECT_EQ(e.GetValue(), eTestValue2);
    EXPECT_EQ(e.GetText(), u"TEST_VALUE2");
    XmlDoc out("<r/>");
    e.SetSaveDisabled(false);
    e.Persist(*out.bag, u"e", true, false);
    EXPECT_NE(out.Dump().find("<e>TEST_VALUE2</e>"), std::string::npos);
  }
  {
    // An unknown text leaves the value and its text alone and still marks the property modified.
    // An unreadable date, by contrast, leaves the flag clear.
    XmlDoc doc("<r><e>unknown</e></r>");
    TE e(eTestValue2);
    e.ResetModified();
    e.Persist(*doc.bag, u"e", false, false);
    EXPECT_EQ(e.GetValue(), eTestValue2);
    EXPECT_EQ(e.GetText(), u"test_value2");
    EXPECT_TRUE(e.IsModified());
  }
  {
    // A number outside the table can be held when it comes from a variant: the value is 5 and its
    // text is empty. That does not survive a save and load, since the property reading it back
    // finds no usable text and stays at its own start value.
    TE e(eTestValue2);
    e = TE(CVariant::FromLong(5));
    EXPECT_EQ(static_cast<uint32_t>(e.GetValue()), 5u);
    EXPECT_EQ(e.GetText(), u"");
    XmlDoc out("<r/>");
    e.Persist(*out.bag, u"e", true, false);
    std::string text = out.Dump();
    TE loaded(eTestValue2);
    XmlDoc in(text);
    loaded.Persist(*in.bag, u"e", false, false);
    EXPECT_EQ(loaded.GetValue(), eTestValue2);
    EXPECT_EQ(loaded.GetText(), u"test_value2");
  }
  // Reset goes back to the default given as the third template argument and takes the spelling of
  // the table with it.
  TE reset(eTestValue2);
  reset.Reset();
  EXPECT_EQ(reset.GetValue(), eTestValue1);
  EXPECT_EQ(reset.GetText(), u"test_value1");
  // FromString ignores case but wants the whole text: "test_value" is a prefix of both table
  // entries and matches neither, which gives an empty optional.
  EXPECT_EQ(TE::FromString(u"Test_Value2").value(), eTestValue2);
  EXPECT_FALSE(TE::FromString(u"test_value").has_value());

  // The enum without a text table is stored as a number, and the load takes 7 as it stands.
  XmlDoc seven("<r><e>7</e></r>");
  TPropertyEnum<eTestENUM_tag, eTestValue1> plain;
  plain.Persist(*seven.bag, u"e", false, false);
  EXPECT_EQ(static_cast<uint32_t>(plain.GetValue()), 7u);
}

// A text the table lacks (an empty element too) is noted for the log only while the options
// file's load collects them, with the element that holds it and what the setting keeps; a text
// of the table, or one loaded outside a collection, says nothing.
TEST(PropertyTypes, ATextTheTableLacksIsNotedWhileTheOptionsFileLoads) {
  using TE = TPropertyTextEnum<CPropertyTestTextENUMStrings, eTestENUM_tag, eTestValue1>;
  LogCapture log;
  struct Row {
    const char* document;
    bool collecting;
    const char* said;  // "": nothing
  };
  // The property starts at eTestValue2 in all rows, which is the "test_value2" the line says it
  // stays at. The section named in the line is the element holding the setting, here the root of
  // the small document.
  const Row rows[] = {
      {"<general><e>99</e></general>", true,
       R"(Options: "99" for "e" in the section "general" of Config.xml is ignored (the file takes test_value1, )"
       R"(test_value2); it stays "test_value2".)"},
      {"<general><e></e></general>", true,
       R"(Options: "" for "e" in the section "general" of Config.xml is ignored (the file takes test_value1, )"
       R"(test_value2); it stays "test_value2".)"},
      {"<general><e>TEST_VALUE1</e></general>", true, ""},
      {"<general/>", true, ""},
      {"<general><e>99</e></general>", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    log.Clear();
    {
      // The optional starts a collection only for rows that ask for one. The inner block ends it
      // before LogRefusedLoadTexts is called, so the noted texts have to outlast the collecting
      // object.
      std::optional<CollectRefusedLoadTexts> collecting;
      if (row.collecting) collecting.emplace();
      XmlDoc doc(row.document);
      TE e(eTestValue2);
      e.Persist(*doc.bag, u"e", false, false);
    }
    LogRefusedLoadTexts();
    // The whole list is compared, so an extra line fails a row just as a missing one does.
    EXPECT_EQ(log.Texts(), row.said[0] ? std::vector<std::string>{row.said} : std::vector<std::string>{});
    LogRefusedLoadTexts();  // said once
    EXPECT_EQ(log.Texts().size(), row.said[0] ? 1u : 0u);
  }
}

// A hand-written number an integer setting's type cannot hold (past 32 bits, or past 64) is
// ignored and noted while the options file loads, with its range and the value it keeps, where
// it was taken as its low bits without a word; one within the range is taken, unsaid.
TEST(PropertyTypes, ANumberPastAnIntegersRangeIsIgnoredAndNotedWhileTheOptionsFileLoads) {
  std::vector<std::string> lines;
  auto target = std::make_shared<AppLogTarget>();
  target->level = eLogLevelDebug;
  // The sink writes into the local vector by reference. The target must therefore be taken away
  // before this function returns.
  target->sink = [&lines](const char*, int, int, const std::u16string& message, const std::u16string&) {
    lines.push_back(U16ToUTF8(message));
  };
  SetAppLogTarget(target);
  const std::string int32Range = "a whole number from -2147483648 to 2147483647";
  const std::string int64Range = "a whole number from -9223372036854775808 to 9223372036854775807";
  struct Row {
    const char* text;
    bool wide;            // a 64-bit setting rather than a 32-bit one
    long long reads;      // after the load (it was 180)
    const char* noted;    // the text the line names; nullptr: nothing said
  };
  // The rows sit on both sides of the limits: 2147483647 is taken, 2147483648 is refused.
  // 4294967301 is 2^32 + 5, so its low 32 bits alone would read as 5; the row expects 180 instead.
  // 99999999999 is refused at 32 bits and taken at 64, which shows that the range follows the type
  // of the setting.
  const Row rows[] = {
      {"2147483647", false, 2147483647LL, nullptr},
      {"-2147483648", false, -2147483648LL, nullptr},
      {"2147483648", false, 180, "2147483648"},
      {"99999999999", false, 180, "99999999999"},
      {"4294967301", false, 180, "4294967301"},
      {"-2147483649", false, 180, "-2147483649"},
      {"99999999999999999999", false, 180, "99999999999999999999"},
      {"99999999999", true, 99999999999LL, nullptr},
      {"99999999999999999999", true, 180, "99999999999999999999"},
      {"-99999999999999999999", true, 180, "-99999999999999999999"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + (row.wide ? " (64-bit)" : ""));
    lines.clear();
    const std::string document = std::string("<general><auto_away>") + row.text + "</auto_away></general>";
    // Wide enough for both property types, so one column of the table can hold the expected value
    // of either.
    long long reads = 0;
    {
      // Collecting covers just the parse and the load. The block closes before the notes are
      // logged, as it does in the text enum test above.
      CollectRefusedLoadTexts collecting;
      XmlDoc doc(document);
      if (row.wide) {
        CPropertyIntegerBase<long long> value(180);
        value.Persist(*doc.bag, u"auto_away", false, false);
        reads = value.GetValue();
      } else {
        CPropertyIntegerBase<int> value(180);
        value.Persist(*doc.bag, u"auto_away", false, false);
        reads = value.GetValue();
      }
    }
    LogRefusedLoadTexts();
    EXPECT_EQ(reads, row.reads);
    // The expected line quotes the number as the document spells it, not a converted value, and
    // names the range that goes with the row's width. Rows without a noted text expect an empty
    // list.
    const std::vector<std::string> said =
        row.noted ? std::vector<std::string>{std::string("Options: \"") + row.noted +
                                             "\" for \"auto_away\" in the section \"general\" of Config.xml is "
                                             "ignored (the file takes " +
                                             (row.wide ? int64Range : int32Range) + "); it stays \"180\"."}
                  : std::vector<std::string>{};
    EXPECT_EQ(lines, said);
  }
  // Detaches the sink while the vector it writes to still exists. The checks in the loop are
  // EXPECTs, which carry on after a failure; an ASSERT there would return early and skip this
  // call.
  SetAppLogTarget(nullptr);
}

// Two separate ways to hold back a save: the fourth argument of a single Persist call, and the
// flag stored in the property, which applies even when the call itself asks for a save.
TEST(PropertyTypes, SkipSaveAndSaveDisabledWriteNothing) {
  XmlDoc doc("<r/>");
  CPropertyString a(u"a");
  a.Persist(*doc.bag, u"a", true, true);
  CPropertyIntegerBase<int> b(1);
  b.SetSaveDisabled(true);
  b.Persist(*doc.bag, u"b", true, false);
  EXPECT_EQ(doc.Dump().find("<a>"), std::string::npos);
  EXPECT_EQ(doc.Dump().find("<b>"), std::string::npos);
}

TEST(PropertyTypes, DateTimePasswordIdentAndCopies) {
  // The same moment in two accepted forms, ISO with a "T" and one with a month name, followed by a
  // text that is neither. The first two must load as equal times.
  XmlDoc doc("<r><d1>2024-03-05T14:07:09</d1><d2>2024-Mar-05 14:07:09</d2><d3>not a time</d3></r>");
  CPropertyDateTime d1, d2;
  // Starts from a known date, so the failed load can be seen to leave both the time and the
  // modified flag alone.
  CPropertyDateTime d3(ptime(boost::gregorian::date(2001, 1, 1)));
  d1.Persist(*doc.bag, u"d1", false, false);
  d2.Persist(*doc.bag, u"d2", false, false);
  d3.ResetModified();
  d3.Persist(*doc.bag, u"d3", false, false);
  EXPECT_EQ(d1.GetTime(), d2.GetTime());
  EXPECT_EQ(d3.GetTime(), ptime(boost::gregorian::date(2001, 1, 1)));
  EXPECT_FALSE(d3.IsModified());

  // A password typed by hand into the file is taken as it is when loaded.
  XmlDoc plain("<r><p>typed in clear</p></r>");
  CPropertyPassword p;
  p.Persist(*plain.bag, u"p", false, false);
  EXPECT_EQ(p.GetValue(), u"typed in clear");
  // Without the scrambling entry the password is not written at all, never in clear.
  XmlDoc out("<r/>");
  p.Persist(*out.bag, u"p", true, false);
  EXPECT_EQ(out.Dump().find("typed in clear"), std::string::npos);

  CPropertyIdent id;
  // Generating an ident is not counted as a change, so the flag stays clear after it.
  id.ResetModified();
  id.Generate();
  EXPECT_FALSE(id.IsModified());
  // An ASSERT, because the lines below index into the text and must not run on an empty one.
  ASSERT_GT(id.GetValue().size(), 3u);
  EXPECT_EQ(id.GetValue()[0], u'V');
  for (size_t i = 1; i < id.GetValue().size(); ++i) EXPECT_TRUE(id.GetValue()[i] >= u'0' && id.GetValue()[i] <= u'9');

  CPropertyString withListener(u"x");
  int calls = 0;
  withListener.SetListener([&](IModifiable*) { ++calls; });
  // The copy takes over the listener as well as the value, and making it already sends one notice.
  // That the listener came along shows again below, where assigning to the copy raises the count
  // to 2.
  CPropertyString copy(withListener);
  EXPECT_EQ(calls, 1);
  copy.ResetModified();
  // Assigning a property to itself is recognised and leaves the flag clear, unlike assigning
  // another property with an equal value.
  copy = copy;
  EXPECT_FALSE(copy.IsModified());
  CPropertyString other(u"x");
  copy = other;  // the same value still counts as an assignment
  EXPECT_TRUE(copy.IsModified());
  EXPECT_EQ(calls, 2);
  copy = other;  // already modified: no second notice
  EXPECT_EQ(calls, 2);
}

TEST(PropertyVariant, JsonDocumentForms) {
  JsonDoc doc;
  // Saving gives each kind of variant its JSON form: whole numbers, texts and booleans become
  // plain values, and a script handle becomes an object with a "type" entry and the number. An
  // empty variant writes no key, which is why "empty" is absent from the text below.
  CPropertyVariant(CVariant::FromLong(-5)).Persist(*doc.bag, u"id", true, false);
  CPropertyVariant(CVariant::FromSize(7)).Persist(*doc.bag, u"size", true, false);
  CPropertyVariant(CVariant(u"")).Persist(*doc.bag, u"text", true, false);
  CPropertyVariant(CVariant::FromBool(true)).Persist(*doc.bag, u"flag", true, false);
  CPropertyVariant(CVariant::ScriptHandle(99)).Persist(*doc.bag, u"result", true, false);
  CPropertyVariant(CVariant::FromDouble(1.5)).Persist(*doc.bag, u"double", true, false);
  CPropertyVariant(CVariant()).Persist(*doc.bag, u"empty", true, false);
  // An exact comparison works because the keys come out in the order they were written.
  EXPECT_EQ(doc.Dump(),
            "{\"id\":-5,\"size\":7,\"text\":\"\",\"flag\":true,\"result\":{\"type\":\"scriptObject\",\"scriptObject\":99},"
            "\"double\":1.5}");

  // The size 7 is expected back as a long: a JSON number does not record which integer type wrote
  // it, so that distinction is lost on the way.
  struct Row {
    const char16_t* name;
    CVariant expected;
  } rows[] = {{u"id", CVariant::FromLong(-5)}, {u"size", CVariant::FromLong(7)}, {u"text", CVariant(u"")},
              {u"flag", CVariant::FromBool(true)}, {u"result", CVariant::ScriptHandle(99)}};
  for (const Row& r : rows) {
    CPropertyVariant v;
    v.ResetModified();
    v.Persist(*doc.bag, r.name, false, false);
    EXPECT_EQ(v.GetValue().GetType(), r.expected.GetType()) << U16ToUTF8(r.name);
    if (r.expected.GetType() == CVariant::STRING) {
      EXPECT_EQ(v.GetValue().GetText(), u"");
    } else {
      EXPECT_TRUE(v.GetValue() == r.expected) << U16ToUTF8(r.name);
    }
    // Only the number of a script handle is stored, so reading one back yields a handle with no
    // object attached.
    EXPECT_FALSE(v.GetValue().GetObject().IsHeld());
    EXPECT_TRUE(v.IsModified());
  }
  // A real is written, but reads as no value, as a null does.
  CPropertyVariant real;
  real.ResetModified();
  real.Persist(*doc.bag, u"double", false, false);
  EXPECT_TRUE(real.GetValue().IsEmpty());
  EXPECT_FALSE(real.IsModified());
  // An absent entry empties a variant that held a value, whereas the string property above keeps
  // its old text when its entry is missing.
  CPropertyVariant held(CVariant(u"set"));
  held.Persist(*doc.bag, u"absent", false, false);
  EXPECT_TRUE(held.GetValue().IsEmpty());
}

TEST(PropertyVariant, ArrayElementsAndInvalidTypeText) {
  LogCapture log;
  // The first two elements differ in the capital of "ScriptObject": the type text is matched with
  // its case, so the second one is invalid.
  JsonDoc doc("{\"params\": [{\"type\": \"scriptObject\", \"scriptObject\": 42}, {\"type\": \"ScriptObject\", \"scriptObject\": 1}, 3.5]}");
  CPropertyBag params(*doc.bag, u"params", false, false);
  // A bag made with an index and an empty name stands on that element of the array: 0, 1 and 2
  // pick the three in turn.
  CPropertyBag first(PersistentItem{params.GetAdapter(), params.GetNode()}, 0, u"", false, false);
  CPropertyVariant a;
  a.Persist(first, false);
  EXPECT_TRUE(a.GetValue() == CVariant::ScriptHandle(42));
  CPropertyBag second(PersistentItem{params.GetAdapter(), params.GetNode()}, 1, u"", false, false);
  // An invalid type text keeps the old value, yet marks the property modified and logs the
  // failure.
  CPropertyVariant b(CVariant(u"before"));
  b.ResetModified();
  b.Persist(second, false);
  EXPECT_TRUE(b.GetValue() == CVariant(u"before"));
  EXPECT_TRUE(b.IsModified());
  EXPECT_TRUE(log.Contains("Failed to load property variant - type string is invalid"));
  CPropertyBag third(PersistentItem{params.GetAdapter(), params.GetNode()}, 2, u"", false, false);
  CPropertyVariant c(CVariant(u"kept"));
  c.Persist(third, false);
  EXPECT_TRUE(c.GetValue() == CVariant(u"kept"));  // a real is no value: as for null, nothing is read

  JsonDoc out;
  CPropertyBag array(PersistentItem{out.bag->GetAdapter(), out.bag->GetNode()}, 0, u"list", true, false);
  // Saving through this element appends to the array, so five Persist calls give five entries in
  // the order of the calls, with no index to keep.
  CPropertyArrayElement element(PersistentItem{array.GetAdapter(), array.GetNode()});
  CPropertyVariant(CVariant::FromLong(1)).Persist(element, true);
  CPropertyVariant(CVariant(u"two")).Persist(element, true);
  CPropertyVariant(CVariant::ScriptHandle(3)).Persist(element, true);
  CPropertyVariant(CVariant::FromDouble(0.25)).Persist(element, true);
  CPropertyVariant(CVariant::FromDouble(NAN)).Persist(element, true);  // JSON has no NaN: null keeps the place
  EXPECT_EQ(out.Dump(), "{\"list\":[1,\"two\",{\"type\":\"scriptObject\",\"scriptObject\":3},0.25,null]}");
  std::u16string text;
  // The element serves for appending; asking it for a value fails.
  EXPECT_FALSE(element.GetValue(text));

  // A plain variant takes nothing from an XML element and leaves its flag clear. Loading variants
  // from XML is the job of the configuration variant tested next, which reads the kind from an
  // attribute.
  XmlDoc xml("<r><v>12</v></r>");
  CPropertyVariant fromXml(CVariant(u"unchanged"));
  fromXml.ResetModified();
  fromXml.Persist(*xml.bag, u"v", false, false);
  EXPECT_TRUE(fromXml.GetValue() == CVariant(u"unchanged"));
  EXPECT_FALSE(fromXml.IsModified());
}

TEST(PropertyVariantConfiguration, TypeAttributeRows) {
  XmlDoc out("<r/>");
  CPropertyVariantConfiguration(CVariant::FromLong(1234)).Persist(*out.bag, u"a", true, false);
  CPropertyVariantConfiguration(CVariant::FromBool(false)).Persist(*out.bag, u"b", true, false);
  CPropertyVariantConfiguration(CVariant(u"x")).Persist(*out.bag, u"c", true, false);
  // A size has no "type" text of its own here, so nothing is written for it, not even an element
  // without the attribute.
  CPropertyVariantConfiguration(CVariant::FromSize(5)).Persist(*out.bag, u"d", true, false);
  std::string text = out.Dump();
  EXPECT_NE(text.find("<a type=\"int\">1234</a>"), std::string::npos) << text;
  EXPECT_NE(text.find("<b type=\"bool\">false</b>"), std::string::npos);
  EXPECT_NE(text.find("<c type=\"string\">x</c>"), std::string::npos);
  EXPECT_EQ(text.find("<d"), std::string::npos);

  // Once a type attribute and a text are present, the property ends up modified even if the text
  // is unusable. "12abc" gives 12 from its leading digits, and "abc" keeps the old value. The type
  // is matched with its case, so "Int" empties the variant, while the boolean text "Yes" is read
  // in any case. Without the attribute, or with an empty element, nothing is touched.
  struct Row {
    const char* element;
    CVariant start;
    CVariant expected;
    bool modified;
  } rows[] = {
      {"<v type=\"int\">12abc</v>", CVariant(u"s"), CVariant::FromLong(12), true},
      {"<v type=\"int\">abc</v>", CVariant(u"s"), CVariant(u"s"), true},
      {"<v type=\"Int\">12</v>", CVariant(u"s"), CVariant(), true},
      {"<v type=\"bool\">Yes</v>", CVariant(u"s"), CVariant::FromBool(true), true},
      {"<v type=\"bool\">maybe</v>", CVariant(u"s"), CVariant(u"s"), true},
      {"<v type=\"string\">t</v>", CVariant(), CVariant(u"t"), true},
      {"<v>12</v>", CVariant(u"s"), CVariant(u"s"), false},
      {"<v type=\"int\"></v>", CVariant(u"s"), CVariant(u"s"), false},
  };
  for (const Row& r : rows) {
    XmlDoc doc(std::string("<r>") + r.element + "</r>");
    CPropertyVariantConfiguration v(r.start);
    v.ResetModified();
    v.Persist(*doc.bag, u"v", false, false);
    EXPECT_EQ(v.GetValue().GetType(), r.expected.GetType()) << r.element;
    if (!r.expected.IsEmpty()) {
      EXPECT_TRUE(v.GetValue() == r.expected) << r.element;
    }
    EXPECT_EQ(v.IsModified(), r.modified) << r.element;
  }
  // Reset differs between the two: the configuration variant becomes empty, while the plain
  // variant keeps its value.
  CPropertyVariantConfiguration reset(CVariant(u"x"));
  reset.Reset();
  EXPECT_TRUE(reset.GetValue().IsEmpty());
  CPropertyVariant keep(CVariant(u"x"));
  keep.Reset();
  EXPECT_TRUE(keep.GetValue() == CVariant(u"x"));
}

TEST(PropertyBagNodes, NamesAttributesAndChildren) {
  XmlDoc doc("<r><codec>1</codec><Codec>2</Codec><empty></empty><num>x1</num></r>");
  // Names are looked up without regard to case, so both spellings count as children of that name,
  // and reading a value takes the first of them.
  EXPECT_EQ(doc.bag->GetChildren(u"CODEC").size(), 2u);
  std::u16string text;
  EXPECT_TRUE(doc.bag->GetValue(u"codec", text));
  EXPECT_EQ(text, u"1");
  // An empty element reads as having no value, although it exists and a bag can stand on it.
  EXPECT_FALSE(doc.bag->GetValue(u"empty", text));
  EXPECT_TRUE(CPropertyBag(*doc.bag, u"EMPTY", false, false).IsValid());
  // The result tells that the element had a text, not that the text was a number: "x1" gives true
  // and leaves n at 7. A caller has to set n beforehand to have a sensible fallback.
  int n = 7;
  EXPECT_TRUE(doc.bag->GetValue(u"num", n));
  EXPECT_EQ(n, 7);
  // Opening a missing name without the save argument creates nothing. The bag is invalid, and
  // reads and writes through it return false.
  CPropertyBag none(*doc.bag, u"none", false, false);
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.GetValue(text));
  EXPECT_FALSE(none.SetValue(u"x", u"y"));

  // SetValue on a bag adds a new child and does not replace one of the same name. After two calls
  // both exist, and a read still finds the first, "a".
  doc.bag->SetValue(u"twice", u"a");
  doc.bag->SetValue(u"twice", u"b");
  EXPECT_EQ(doc.bag->GetChildren(u"twice").size(), 2u);
  EXPECT_TRUE(doc.bag->GetValue(u"twice", text));
  EXPECT_EQ(text, u"a");
  // With the save argument set, the missing element is created at once, in the exact spelling
  // given.
  CPropertyBag created(*doc.bag, u"MixedCase", true, false);
  EXPECT_NE(doc.Dump().find("<MixedCase/>"), std::string::npos);

  EXPECT_TRUE(created.SetAttribute(u"a", u"1"));
  EXPECT_TRUE(created.SetAttribute(u"b", u"2"));
  // Setting an existing attribute again replaces its value and moves it behind the others, so the
  // order becomes b, a.
  EXPECT_TRUE(created.SetAttribute(u"a", u"3"));
  EXPECT_NE(doc.Dump().find("<MixedCase b=\"2\" a=\"3\"/>"), std::string::npos) << doc.Dump();
  std::u16string attr;
  EXPECT_TRUE(created.GetAttribute(u"a", attr));
  EXPECT_EQ(attr, u"3");

  XmlDoc rooted("<options><section><x>1</x></section></options>");
  // A name given together with the parser selects an element below the root, again without regard
  // to case, where an empty name stays on the root itself.
  CPropertyBag onSection(rooted.parser, u"SECTION", false);
  EXPECT_TRUE(onSection.GetValue(u"x", text));
  // JSON has no attributes, so setting one is refused.
  JsonDoc json("{\"a\": 1}");
  EXPECT_FALSE(json.bag->SetAttribute(u"t", u"x"));
}

TEST(NodeWrappers, XmlAndJsonOperations) {
  JsonDoc json("{\"s\": \"text\", \"i\": 5, \"t\": true, \"a\": [1, 2]}");
  auto children = json.bag->GetAllChildren();
  // An ASSERT, since the lines below index all four children and rely on the order of the
  // document.
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0].node.GetIntValue(-1), -1);     // a JSON string is no integer
  EXPECT_EQ(children[1].node.GetValue(u"def"), u"def");  // nor is an integer a text
  // The JSON boolean refuses the write, while the integer accepts it and stores true as 1.
  EXPECT_FALSE(children[2].node.SetBoolValue(false));
  EXPECT_TRUE(children[1].node.SetBoolValue(true));
  EXPECT_EQ(children[1].node.GetIntValue(0), 1);
  // -1 means "not an array", which keeps it apart from the 0 of an empty one. The root here is an
  // object.
  EXPECT_EQ(json.bag->GetAdapter()->GetArraySize(), -1);
  auto arrayWrapper = AdoptWrapper(CreatePersistentWrapper(children[3].node));
  EXPECT_EQ(arrayWrapper->GetArraySize(), 2);
  // Index 2 is one past the end of a two-element array and yields an invalid node.
  EXPECT_FALSE(arrayWrapper->GetItem(2).IsValid());

  XmlDoc xml("<r><v>first</v></r>");
  CPropertyBag v(*xml.bag, u"v", false, false);
  EXPECT_TRUE(v.SetValue(std::u16string(u"second")));
  std::u16string text;
  EXPECT_TRUE(v.GetValue(text));
  EXPECT_EQ(text.rfind(u"first", 0), 0u);  // appended: the text already there stays
  EXPECT_EQ(v.GetAdapter()->GetArraySize(), -1);
  EXPECT_FALSE(PersistentNode().IsValid());
  // A bag below an invalid one is invalid too, even when asked to create its element, because
  // there is no parent to put it in.
  CPropertyBag missing(*xml.bag, u"missing", false, false);
  EXPECT_FALSE(CPropertyBag(missing, u"x", true, false).IsValid());
}

}  // namespace
