// Configuration documents: JSON first, else YAML with the safe loader's rules, within limits.
#include "core/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/errors.hpp"
#include "core/json_wire.hpp"

namespace qv {
namespace {

TEST(YamlReader, PlainScalarsResolveByTheYaml11Rules) {
  struct Case {
    const char* text;
    Value expected;
  };
  const Case cases[] = {
      {"~", nullptr},
      {"null", nullptr},
      {"NULL", nullptr},
      {"yes", true},
      {"Off", false},
      {"TRUE", true},
      {"y", "y"},
      {"tRue", "tRue"},
      {"010", 8},
      {"0x1F", 31},
      {"0b101", 5},
      {"-0b11", -3},
      {"1_000", 1000},
      {"+12", 12},
      {"-0", 0},
      {"08", "08"},
      {"0o10", "0o10"},
      {"190:20:30", 685230},
      {"1e3", "1e3"},
      {"1.0e3", "1.0e3"},
      {"1.0e+3", 1000.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"1.", 1.0},
      {"-1_0.2_5", -10.25},
      {"._", "._"},
      {"+.5", "+.5"},
      {"1:30.5", 90.5},
      {"2024-01-05", "2024-01-05"},
      {"a b", "a b"},
      {"'12'", "12"},
      {"\"yes\"", "yes"},
      {"9223372036854775808", 9223372036854775808ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value got = parseYaml(std::string("v: ") + c.text)["v"];
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.type(), c.expected.type());
  }
  EXPECT_TRUE(std::isinf(parseYaml("v: -.inf")["v"].get<double>()));
  EXPECT_TRUE(std::isnan(parseYaml("v: .NaN")["v"].get<double>()));
}

TEST(YamlReader, JsonTextIsReadAsJson) {
  // As YAML 1.1 these would differ: 1e3 would stay text.
  EXPECT_EQ(toWire(parseYaml(R"({"a": 1e3, "b": [true, null, "x"], "c": NaN})")),
            R"({"a": 1000.0, "b": [true, null, "x"], "c": NaN})");
  EXPECT_EQ(parseYaml("  [1, 2]  "), Value::parse("[1, 2]"));
  EXPECT_EQ(parseYaml("\xEF\xBB\xBF{\"a\": 1e3}"),
            Value::parse(R"({"a": 1000.0})"));  // after a byte order mark
}

TEST(YamlReader, DocumentsKeepMemberOrderAndTurnKeysIntoTexts) {
  const Value d = parseYaml(
      "quolvars:\n"
      "  - id: v1\n"
      "    isVirtual: true\n"
      "    settings: {conditionalFilter: {trigger: {1: true, 2: false}}}\n"
      "zeta: 1\n"
      "alpha: 2\n"
      "~: n\n"
      "yes: y\n"
      "zeta: 3\n");
  EXPECT_EQ(d, Value::parse(R"({"quolvars": [{"id": "v1", "isVirtual": true,
      "settings": {"conditionalFilter": {"trigger": {"1": true, "2": false}}}}],
      "zeta": 3, "alpha": 2, "null": "n", "true": "y"})"));
  EXPECT_EQ(d.begin().key(), "quolvars");
}

TEST(YamlReader, StandardTagsAreHonouredAndOthersRefused) {
  EXPECT_EQ(parseYaml("a: !!str 12\nb: !!int '7'\nc: !!float 1\nd: !!bool 'ON'\ne: !!null ''\nf: !!str"),
            Value::parse(R"({"a": "12", "b": 7, "c": 1.0, "d": true, "e": null, "f": ""})"));
  EXPECT_EQ(parseYaml("!!map {a: !!seq [1]}"), Value::parse(R"({"a": [1]})"));
  for (const char* text : {"a: !!python/object/apply:os.system ['ls']", "a: !custom x", "a: !!int x",
                           "a: !!binary aGk=", "a: !!set {x}"}) {
    EXPECT_THROW(parseYaml(text), ValueError) << text;
  }
}

TEST(YamlReader, MergeKeysAndAliases) {
  EXPECT_EQ(parseYaml("base: &b {x: 1, y: 2}\nchild: {y: 3, <<: *b}\nmore: {<<: [{p: 1}, {p: 2, q: 2}]}"),
            Value::parse(R"({"base": {"x": 1, "y": 2}, "child": {"x": 1, "y": 3},
                             "more": {"p": 1, "q": 2}})"));
}

TEST(YamlReader, RefusesWhatIsNotOnePlainDocument) {
  EXPECT_EQ(parseYaml(""), Value());
  EXPECT_EQ(parseYaml("# only a comment\n"), Value());
  for (const char* text : {"a: [1, 2", "---\na\n---\nb\n", "[1]: x", "{a: 1}: x", "a: *nowhere"}) {
    EXPECT_THROW(parseYaml(text), ValueError) << text;
  }
}

TEST(YamlReader, TextsTheParserCannotFinishAreRefusedInBoundedTime) {
  // The parser alone would allocate without end on each of these; the bound follows the text's
  // size, so none of them costs more than a few events per byte.
  for (const char* text : {",", " , x", ", \"QuolvarVersion2: [\"1\"]}", "#c\n  ,", "--- !!map\n,",
                           "a\n...\n,", "&a ,", "!!python/object:o,.s\x17stem [ls]\n", ",- -\t( 2\n"}) {
    try {
      parseYaml(text);
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "The YAML parser cannot read this text to its end") << text;
    }
  }
  // A comma inside a node or a flow collection is the node's own.
  EXPECT_EQ(parseYaml("- a\n ,b"), Value::array({"a ,b"}));
  EXPECT_EQ(parseYaml("a: [1, 2]"), Value::parse(R"({"a": [1, 2]})"));
}

TEST(YamlReader, AliasBombsAndDeepNestingAreRefusedNotExpanded) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    const char previous = static_cast<char>(level - 1);
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + previous;
    bomb += "]\n";
  }
  try {
    parseYaml(bomb);  // 10^9 values once expanded
    ADD_FAILURE() << "an alias bomb was expanded";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The document's aliases stand for more than 100000 values");
  }
  // Up to their budget, aliases are copies of their anchor: ten of a list of 10^4 values
  // (the list and its 9,999 items) are allowed, an eleventh is not.
  std::string shared = "a: &a [";
  for (int i = 0; i < 9'998; ++i) shared += "1, ";
  shared += "1]\nb: [*a";
  for (int i = 0; i < 9; ++i) shared += ", *a";
  const Value copies = parseYaml(shared + "]\n");
  EXPECT_EQ(copies["b"].size(), 10u);
  EXPECT_EQ(copies["b"][9], copies["a"]);
  EXPECT_THROW(parseYaml(shared + ", *a]\n"), ValueError);
  const auto nested = [](int depth, bool json) {
    std::string open(static_cast<std::size_t>(depth), '['), close(static_cast<std::size_t>(depth), ']');
    return json ? open + close : "a: " + open + close;
  };
  EXPECT_NO_THROW(parseYaml(nested(kMaxDocumentDepth - 1, false)));
  EXPECT_NO_THROW(parseYaml(nested(kMaxDocumentDepth, true)));
  for (bool json : {false, true}) {
    try {
      parseYaml(nested(kMaxDocumentDepth + 1, json));
      ADD_FAILURE() << "nesting beyond the limit was accepted, json " << json;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("deeper than 128"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(parseYaml(nested(100000, false)), ValueError);
}

TEST(YamlReader, LargeMappingsKeepFirstPlacesAndLastValues) {
  // Past a few members a mapping is read through an index; the rule stays the same.
  std::string text;
  for (int i = 0; i < 40; ++i)
    text.append("k").append(std::to_string(i)).append(": ").append(std::to_string(i)).append("\n");
  text += "k3: again\nk39: last\n";
  const Value d = parseYaml(text);
  ASSERT_EQ(d.size(), 40u);
  EXPECT_EQ(d["k3"], "again");
  EXPECT_EQ(d["k39"], "last");
  EXPECT_EQ(std::next(d.begin(), 3).key(), "k3");
  EXPECT_EQ(std::prev(d.end()).key(), "k39");
  // Merged members take the same rule: their own value overrides, in the merged place.
  EXPECT_EQ(toWire(parseYaml("b: &b {x: 1, y: 2}\nc: {<<: *b, x: 3}\n")["c"]), R"({"x": 3, "y": 2})");
}

TEST(YamlReader, AliasesCountAgainstTheLimitsWhereTheyLand) {
  const auto refusal = [](const std::string& text) -> std::string {
    try {
      parseYaml(text);
    } catch (const ValueError& e) {
      return e.what();
    }
    return "accepted";
  };
  // A node that holds an alias of itself.
  EXPECT_EQ(refusal("a: &x [1, *x]"), "An alias refers to the node that holds it");
  // An anchored value of 100 levels, placed 100 levels deep: 200 levels once expanded.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(refusal("a: &d " + deep + "\nb: " + std::string(99, '[') + "*d" + std::string(99, ']')),
            "The document nests deeper than 128 levels");
  EXPECT_EQ(refusal("a: &d " + deep + "\nb: [*d]"), "accepted");
}

TEST(YamlReader, FlowNestingIsRefusedBeforeTheParserScansIt) {
  // yaml-cpp would scan all of each of these before its first event: seconds and gigabytes.
  for (const std::string& text : {std::string(1'000'000, '['), [] {
                                    std::string t;
                                    for (int i = 0; i < 250'000; ++i) t += "{a: ";
                                    return t;
                                  }()}) {
    try {
      parseYaml(text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "The document nests deeper than 128 levels");
    }
  }
  // Brackets in quoted texts and comments open nothing.
  const std::string many(300, '[');
  EXPECT_EQ(parseYaml("a: '" + many + "'\nb: \"" + many + "\" # " + many + "\n# " + many + "\nc: 1"),
            Value::parse(R"({"a": ")" + many + R"(", "b": ")" + many + R"(", "c": 1})"));
}

TEST(YamlReader, JsonTextBeyondTheValueLimitIsRefusedWhileRead) {
  std::string text = "[0";
  for (std::size_t i = 1; i < kMaxDocumentValues; ++i) text += ",0";
  text += "]";  // the list and its items: one value more than the limit
  try {
    parseYaml(text);
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The document holds more than 1000000 values");
  }
  text.replace(text.size() - 3, 2, "");  // one item less
  EXPECT_EQ(parseYaml(text).size(), kMaxDocumentValues - 1);
}

}  // namespace
}  // namespace qv
