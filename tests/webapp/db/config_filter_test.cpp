// The key filter of exported documents: its step rules on a table of documents and paths.
#include "webapp/db/config_filter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/log_capture.hpp"

namespace qv::db {
namespace {

TEST(FilterOutKeys, StepRules) {
  struct Case {
    const char* label;
    const char* document;
    std::vector<std::string> paths;
    const char* expected;
  };
  const Case cases[] = {
      {"lists are flattened at every step, also past an instrument without measurements",
       R"({"quolvars": [{"id": "a", "measurements": []},
                        {"id": "b", "measurements": [{"id": "1", "qvId": "b"}, {"id": "2", "qvId": "b"}]}]})",
       {"quolvars.measurements.id", "quolvars.measurements.qvId"},
       R"({"quolvars": [{"id": "a", "measurements": []}, {"id": "b", "measurements": [{}, {}]}]})"},
      {"a document that is a list starts from its items",
       R"([{"a": {"b": 1, "c": 1}}, {"a": {"b": 2}}, 7])",
       {"a.b"},
       R"([{"a": {"b": 1, "c": 1}}, {"a": {"b": 2}}, 7])"},
      {"...unless every item is a mapping",
       R"([{"a": {"b": 1, "c": 1}}, {"a": {"b": 2}}])",
       {"a.b"},
       R"([{"a": {"c": 1}}, {"a": {}}])"},
      {"a step over a node that is no mapping is skipped",
       R"({"x": [1, {"k": 1, "y": {"k": 2}}]})",
       {"x.y.k"},
       R"({"x": [1, {"y": {"k": 2}}]})"},
      {"only a first list flattens",
       R"({"a": [{"b": {"c": 1}}, {"b": [{"c": 2}]}]})",
       {"a.b.c"},
       R"({"a": [{"b": {}}, {"b": [{"c": 2}]}]})"},
      {"missing keys remove nothing", R"({"a": {"x": 1}})", {"a.b.c", "z"}, R"({"a": {"x": 1}})"},
      {"a flattening that leaves nothing removes nothing",
       R"({"a": [], "b": 1})",
       {"a.b"},
       R"({"a": [], "b": 1})"},
      {"a path without steps removes a top-level key; paths apply in order",
       R"({"k": {"j": 1}, "j": 2})",
       {"k.j", "k"},
       R"({"j": 2})"},
      {"a plain value holds no keys", "5", {"a", "a.b"}, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Value document = Value::parse(c.document);
    filterOutKeys(document, c.paths);
    EXPECT_EQ(document, Value::parse(c.expected));
  }
}

TEST(FilterOutKeys, LogsEachPathUnderItsOwnLogger) {
  qv::testing::LogCapture log;
  Value document = Value::parse(R"({"a": 1})");
  filterOutKeys(document, {"a", "b"});
  const std::string text = log.text();
  EXPECT_EQ(text,
            "DEBUG:utils:filter:Filtering...\nDEBUG:utils:filter:Filtering done\n"
            "DEBUG:utils:filter:Filtering done\n");
}

}  // namespace
}  // namespace qv::db
