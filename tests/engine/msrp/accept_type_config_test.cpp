// Accepted MIME types of an MSRP chat endpoint: adding and merging entries, the lookups with
// the major/* fall-back and the CPIM wrapper rule, and the SDP attributes both ways.
#include "engine/msrp/msrp_accept_type_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qtx::MsrpAcceptTypeConfig;
using Medium = sip::SdpContents::Session::Medium;
using Texts = std::vector<std::string>;

// Short names for the two kinds an entry can have; the tables below hold them as plain int.
constexpr auto kDirect = MsrpAcceptTypeConfig::Direct;
constexpr auto kWrapped = MsrpAcceptTypeConfig::WrappedOnly;

// Each call builds a fresh medium with no accept attributes, so what a test reads back was put
// there by the test itself or by SaveToSdpMedium.
Medium MsrpMedium() { return Medium("message", 2855, 0, "TCP/MSRP"); }

// Keeps the order of GetTypes, so comparing the result checks order as well as content. Parameters
// are not part of an entry's type and do not show here: "text/plain;charset=UTF-8" gives
// "text/plain".
Texts TypesOf(const MsrpAcceptTypeConfig& config) {
  Texts out;
  for (const auto* entry : config.GetTypes()) out.emplace_back(entry->type.c_str());
  return out;
}

// One string per attribute, not per MIME type: several types saved in one attribute come back as a
// single space-separated string, and an absent attribute gives an empty list.
Texts ValuesOf(const Medium& medium, const char* key) {
  Texts out;
  for (const auto& v : medium.getValues(key)) out.emplace_back(v.c_str());
  return out;
}

MsrpAcceptTypeConfig Defaults() {
  MsrpAcceptTypeConfig config;
  config.SetDefaults();
  return config;
}

TEST(MsrpAcceptTypeConfig, DefaultsInOrderWithTheirFlags) {
  const MsrpAcceptTypeConfig config = Defaults();
  EXPECT_EQ(TypesOf(config), (Texts{"text/plain", "text/*", "application/im-iscomposing+xml",
                                    "message/CPIM"}));
  ASSERT_EQ(config.Count(), 4);
  EXPECT_TRUE(config.GetTypes()[0]->flag);
  // Starts at 1 because only the first default entry, text/plain, carries the flag.
  for (int i = 1; i < 4; ++i) {
    EXPECT_FALSE(config.GetTypes()[i]->flag) << i;
    EXPECT_EQ(config.GetTypes()[i]->kind, kDirect) << i;
  }
  EXPECT_TRUE(config.GetTypes()[2]->IsComposing());
  EXPECT_FALSE(config.GetTypes()[0]->IsComposing());
  EXPECT_EQ(MsrpAcceptTypeConfig::ComposingType(), "application/im-iscomposing+xml");
  EXPECT_EQ(MsrpAcceptTypeConfig::CpimType(), "message/CPIM");

  // SetDefaults starts over rather than merging into what is there.
  MsrpAcceptTypeConfig changed;
  changed.Add("image/png", kWrapped, true);
  changed.SetDefaults();
  EXPECT_EQ(TypesOf(changed), TypesOf(config));
}

TEST(MsrpAcceptTypeConfig, FindWithAndWithoutFallback) {
  const MsrpAcceptTypeConfig config = Defaults();
  struct Case {
    const char* text;
    bool exactOnly;
    const char* found;  // null: nothing
  };
  const Case cases[] = {
      {"TEXT/HTML", false, "text/*"},
      {"text/html", true, nullptr},
      {"text/plain", true, "text/plain"},
      {"Text/Plain;charset=UTF-8", true, "text/plain"},
      {"MESSAGE/cpim", false, "message/CPIM"},
      {"image/png", false, nullptr},
      {"image", false, nullptr},  // no '/', so no fall-back
      {"*", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    const auto* entry = config.Find(c.text, c.exactOnly);
    if (!c.found) {
      EXPECT_EQ(entry, nullptr) << c.text;
    } else {
      ASSERT_NE(entry, nullptr) << c.text;
      EXPECT_EQ(entry->type, c.found) << c.text;
    }
  }

  // No fall-back to "*/*" either.
  MsrpAcceptTypeConfig any;
  any.Add("*/*", kDirect, false);
  EXPECT_EQ(any.Find("image/png", false), nullptr);
  EXPECT_NE(any.Find("*/png", false), nullptr);
}

// Adding a type that is already listed updates its entry in place. The kind can go from wrapped to
// direct but not back, the flag takes the value of the latest Add, and the spelling, parameters
// and position stay those of the first.
TEST(MsrpAcceptTypeConfig, AddMergesByTypeIgnoringCase) {
  struct Step {
    const char* text;
    int kind;
    bool flag;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Texts types;
    int kind;   // of the first entry afterwards
    bool flag;  // of the first entry afterwards
    const char* parameters;
  };
  // In the order row four additions leave three entries: "B/B" merges into "b/b", which keeps its
  // first place, its spelling and its direct kind although the later addition was wrapped.
  const Case cases[] = {
      {"wrapped then direct becomes direct",
       {{"text/plain", kWrapped, false}, {"text/plain", kDirect, false}},
       {"text/plain"}, kDirect, false, ""},
      {"direct then wrapped stays direct",
       {{"text/plain", kDirect, false}, {"text/plain", kWrapped, true}},
       {"text/plain"}, kDirect, true, ""},
      {"other case updates the entry",
       {{"text/plain", kDirect, true}, {"Text/Plain", kDirect, false}},
       {"text/plain"}, kDirect, false, ""},
      {"parameters of the first addition are kept",
       {{"text/plain;charset=UTF-8", kWrapped, false}, {"text/plain;charset=latin1", kWrapped, true}},
       {"text/plain"}, kWrapped, true, "charset=UTF-8"},
      {"order of first addition",
       {{"b/b", kDirect, false}, {"a/a", kDirect, false}, {"B/B", kWrapped, false}, {"c/c", kWrapped, false}},
       {"b/b", "a/a", "c/c"}, kDirect, false, ""},
      {"empty parameters after ';'",
       {{"text/plain;", kDirect, false}},
       {"text/plain"}, kDirect, false, ""},
  };
  for (const auto& c : cases) {
    MsrpAcceptTypeConfig config;
    for (const auto& s : c.steps) config.Add(s.text, s.kind, s.flag);
    EXPECT_EQ(TypesOf(config), c.types) << c.name;
    // Stops the test before the first entry is read from an empty list.
    ASSERT_GT(config.Count(), 0) << c.name;
    const auto* first = config.GetTypes()[0];
    EXPECT_EQ(first->kind, c.kind) << c.name;
    EXPECT_EQ(first->flag, c.flag) << c.name;
    EXPECT_EQ(first->parameters, c.parameters) << c.name;
  }
}

TEST(MsrpAcceptTypeConfig, AddComposingAndCpimAreDirect) {
  MsrpAcceptTypeConfig config;
  // Both types go in wrapped, without the flag and in another case, so AddComposing and AddCpim
  // must find these entries, make them direct and set the flag rather than add a second pair.
  config.Add("application/IM-iscomposing+xml", kWrapped, false);
  config.Add("message/cpim", kWrapped, false);
  config.AddComposing(true);
  config.AddCpim(true);
  EXPECT_EQ(TypesOf(config), (Texts{"application/IM-iscomposing+xml", "message/cpim"}));
  for (const auto* entry : config.GetTypes()) {
    EXPECT_EQ(entry->kind, kDirect) << entry->type;
    EXPECT_TRUE(entry->flag) << entry->type;
  }
}

TEST(MsrpAcceptTypeConfig, ReceivingRules) {
  struct Case {
    const char* name;
    const char* acceptTypes;         // null: no attribute
    const char* acceptWrappedTypes;  // null: no attribute
    const char* type;
    bool canReceive;
    bool wrapped;
    bool cpim;
    bool composing;
  };
  const Case cases[] = {
      {"wrapped types inside CPIM", "message/CPIM", "text/plain application/im-iscomposing+xml",
       "text/plain", true, true, true, true},
      {"wrapped types without CPIM", "text/html", "text/plain application/im-iscomposing+xml",
       "text/plain", false, false, false, false},
      {"direct type", "text/plain message/CPIM", nullptr, "text/plain", true, false, true, false},
      {"major fall-back", "text/*", nullptr, "text/html", true, false, false, false},
      {"wrapped CPIM is no envelope", nullptr, "message/CPIM text/plain", "text/plain", false,
       false, false, false},
      {"CPIM through its own fall-back", "message/* application/im-iscomposing+xml", nullptr,
       "message/CPIM", true, false, true, true},
      {"unknown type", "text/plain", nullptr, "image/png", false, false, false, false},
  };
  for (const auto& c : cases) {
    Medium medium = MsrpMedium();
    if (c.acceptTypes) medium.addAttribute("accept-types", c.acceptTypes);
    if (c.acceptWrappedTypes) medium.addAttribute("accept-wrapped-types", c.acceptWrappedTypes);
    MsrpAcceptTypeConfig config;
    config.LoadFromSdpMedium(medium);
    bool wrapped = !c.wrapped;  // shows whether the call set it
    EXPECT_EQ(config.CanReceive(c.type, wrapped), c.canReceive) << c.name;
    // For a type that cannot be received, the value left in wrapped is not checked.
    if (c.canReceive) {
      EXPECT_EQ(wrapped, c.wrapped) << c.name;
    }
    EXPECT_EQ(config.IsCpimAccepted(), c.cpim) << c.name;
    EXPECT_EQ(config.IsComposingSupported(), c.composing) << c.name;
  }

  const MsrpAcceptTypeConfig defaults = Defaults();
  bool wrapped = true;
  EXPECT_TRUE(defaults.CanReceive("text/html", wrapped));
  EXPECT_FALSE(wrapped);
  EXPECT_TRUE(defaults.IsAccepted("text/html", kDirect));
  EXPECT_FALSE(defaults.IsAccepted("text/html", kWrapped));
  EXPECT_FALSE(defaults.IsAccepted("image/png", kDirect));
}

TEST(MsrpAcceptTypeConfig, LoadAddsEachNonEmptyTokenAndMerges) {
  // Extra spaces, tabs and an attribute of blanks alone must give no empty entries, and every
  // accept-types attribute is read, not just the first.
  Medium medium = MsrpMedium();
  medium.addAttribute("accept-types", "  text/plain   message/CPIM ");
  medium.addAttribute("accept-types", "\timage/png\t");
  medium.addAttribute("accept-types", "   ");
  medium.addAttribute("accept-wrapped-types", " text/html  TEXT/PLAIN ");

  MsrpAcceptTypeConfig config;
  config.Add("application/x-own", kWrapped, true);
  // Loading adds to what the config already holds. The own entry plus five tokens make five
  // entries, because TEXT/PLAIN merges into text/plain.
  config.LoadFromSdpMedium(medium);
  EXPECT_EQ(TypesOf(config),
            (Texts{"application/x-own", "text/plain", "message/CPIM", "image/png", "text/html"}));
  for (const auto* entry : config.GetTypes()) {
    if (entry->type == "application/x-own") {
      EXPECT_TRUE(entry->flag);
      EXPECT_EQ(entry->kind, kWrapped);
    } else {
      EXPECT_FALSE(entry->flag) << entry->type;
      // text/plain was direct first, so its wrapped listing keeps it direct.
      EXPECT_EQ(entry->kind, entry->type == "text/html" ? kWrapped : kDirect) << entry->type;
    }
  }

  // A medium without either attribute adds nothing; no "*" entry is made up for it.
  MsrpAcceptTypeConfig none;
  none.LoadFromSdpMedium(MsrpMedium());
  EXPECT_EQ(none.Count(), 0);
}

// Direct entries go to accept-types, which is written as "*" when there are none. Wrapped entries
// go to accept-wrapped-types, which is left out when it would be empty.
TEST(MsrpAcceptTypeConfig, SaveWritesBothAttributes) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> adds;  // empty with defaults: SetDefaults
    bool defaults;
    int flags;
    Texts acceptTypes;
    Texts acceptWrappedTypes;
  };
  // Flag bit 4 lists the direct entries under accept-wrapped-types too, in the order of the
  // entries: in the mixed row text/html keeps its place between the two direct types. The "*" of
  // an empty config is not repeated there, and the bits of 3 change nothing.
  const Case cases[] = {
      {"empty", {}, false, 0, {"*"}, {}},
      {"empty, wrap direct", {}, false, 4, {"*"}, {}},
      {"defaults", {}, true, 0,
       {"text/plain text/* application/im-iscomposing+xml message/CPIM"}, {}},
      {"defaults, wrap direct", {}, true, 4,
       {"text/plain text/* application/im-iscomposing+xml message/CPIM"},
       {"text/plain text/* application/im-iscomposing+xml message/CPIM"}},
      {"wrapped only", {{"text/plain", kWrapped}, {"image/png", kWrapped}}, false, 0, {"*"},
       {"text/plain image/png"}},
      {"mixed, wrap direct", {{"message/CPIM", kDirect}, {"text/html", kWrapped}, {"text/plain", kDirect}},
       false, 4, {"message/CPIM text/plain"}, {"message/CPIM text/html text/plain"}},
      {"parameters", {{"text/plain;charset=UTF-8", kDirect}, {"text/html;level=1", kWrapped}},
       false, 0, {"text/plain;charset=UTF-8"}, {"text/html;level=1"}},
      {"other flag bits", {{"text/plain", kDirect}}, false, 3, {"text/plain"}, {}},
  };
  for (const auto& c : cases) {
    MsrpAcceptTypeConfig config;
    if (c.defaults) config.SetDefaults();
    for (const auto& [text, kind] : c.adds) config.Add(text, kind, false);
    Medium medium = MsrpMedium();
    config.SaveToSdpMedium(medium, c.flags);
    EXPECT_EQ(ValuesOf(medium, "accept-types"), c.acceptTypes) << c.name;
    EXPECT_EQ(ValuesOf(medium, "accept-wrapped-types"), c.acceptWrappedTypes) << c.name;
  }
}

TEST(MsrpAcceptTypeConfig, CopiesAreIndependentAndKeepParameters) {
  MsrpAcceptTypeConfig original;
  original.Add("text/plain;charset=UTF-8", kDirect, true);
  original.Add("text/html", kWrapped, false);

  MsrpAcceptTypeConfig copy(original);
  MsrpAcceptTypeConfig assigned;
  // Filled first, so the assignment has to replace the four defaults; the count of 2 below would
  // fail if it merged.
  assigned.SetDefaults();
  assigned = original;
  for (const MsrpAcceptTypeConfig* c : {&copy, &assigned}) {
    // Compared through the saved attributes because they carry the parameters, which the type
    // alone does not.
    Medium medium = MsrpMedium();
    c->SaveToSdpMedium(medium, 0);
    EXPECT_EQ(ValuesOf(medium, "accept-types"), Texts{"text/plain;charset=UTF-8"});
    EXPECT_EQ(ValuesOf(medium, "accept-wrapped-types"), Texts{"text/html"});
    ASSERT_EQ(c->Count(), 2);
    EXPECT_TRUE(c->GetTypes()[0]->flag);
    // The copy's order refers to its own entries, not to the original's.
    EXPECT_NE(c->GetTypes()[0], original.GetTypes()[0]);
  }

  // Changing or dropping the original leaves the copies as they were.
  original.Add("text/html", kDirect, true);
  original.Clear();
  // Entries shared with the original would have turned direct by the Add above, or be gone after
  // Clear.
  EXPECT_EQ(copy.Find("text/html", true)->kind, kWrapped);
  const MsrpAcceptTypeConfig& same = assigned;
  assigned = same;  // self-assignment keeps the entries
  EXPECT_EQ(TypesOf(assigned), (Texts{"text/plain", "text/html"}));
}

// The array lists entries of both kinds in order, without parameters, and ends with a null
// pointer. An empty config still gives an array, holding just that null, so a caller can walk it
// without a check.
TEST(MsrpAcceptTypeConfig, CStringArrayHoldsTypesThenNull) {
  MsrpAcceptTypeConfig empty;
  auto none = empty.ToCStringArray();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], nullptr);

  MsrpAcceptTypeConfig config;
  config.Add("text/plain;charset=UTF-8", kDirect, true);
  config.Add("message/CPIM", kWrapped, false);
  auto array = config.ToCStringArray();
  ASSERT_NE(array, nullptr);
  EXPECT_STREQ(array[0], "text/plain");
  EXPECT_STREQ(array[1], "message/CPIM");
  EXPECT_EQ(array[2], nullptr);
}

}  // namespace
