#include "core/yaml_reader.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
#include "core/members.hpp"
#include "core/pyhelpers.hpp"

namespace qv {
namespace {

constexpr std::string_view kStdTag = "tag:yaml.org,2002:";

// Whether a tag is the standard one of a kind ("str" for tag:yaml.org,2002:str).
bool isStdTag(std::string_view tag, std::string_view kind) {
  return tag.size() == kStdTag.size() + kind.size() && tag.starts_with(kStdTag) && tag.ends_with(kind);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

std::string withoutUnderscores(std::string_view text) {
  std::string out(text);
  std::erase(out, '_');
  return out;
}

std::optional<bool> boolean(std::string_view text) {
  static constexpr std::array<std::string_view, 6> yes = {"yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 6> no = {"no", "No", "NO", "off", "Off", "OFF"};
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (std::find(yes.begin(), yes.end(), text) != yes.end()) return true;
  if (std::find(no.begin(), no.end(), text) != no.end()) return false;
  return std::nullopt;
}

// Digits (underscores allowed) in a base; nullopt when there are none.
std::optional<long double> digitsIn(std::string_view text, int base) {
  long double value = 0;
  bool any = false;
  for (char c : text) {
    if (c == '_') continue;
    const int d = isDigit(c) ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    value = value * base + d;
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

// "190:20:30" as 190·3600 + 20·60 + 30; every part after the first is 0 … 59 with one or two digits.
std::optional<long double> sexagesimal(std::string_view text) {
  long double value = 0;
  bool first = true;
  while (true) {
    const auto colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    if (!first && (part.empty() || part.size() > 2 || !allOf(part, "0123456789") ||
                   (part.size() == 2 && part[0] > '5'))) {
      return std::nullopt;
    }
    const auto digits = digitsIn(part, 10);
    if (!digits) return std::nullopt;
    value = value * 60 + *digits;
    first = false;
    if (colon == std::string_view::npos) return value;
    text.remove_prefix(colon + 1);
  }
}

Value integerValue(bool negative, long double magnitude) {
  const long double v = negative ? -magnitude : magnitude;
  if (v >= static_cast<long double>(std::numeric_limits<std::int64_t>::min()) &&
      v <= static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v);
  }
  if (v >= 0 && v <= static_cast<long double>(std::numeric_limits<std::uint64_t>::max())) {
    return static_cast<std::uint64_t>(v);
  }
  return static_cast<double>(v);
}

// The integer forms of YAML 1.1: 0b1010, 010 (octal), 0x1F, 1_000, 190:20:30, with a sign.
std::optional<Value> integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !isDigit(text[0])) return std::nullopt;
  std::optional<long double> magnitude;
  if (text == "0") {
    magnitude = 0;
  } else if (text.starts_with("0b")) {
    magnitude = allOf(text.substr(2), "01_") ? digitsIn(text.substr(2), 2) : std::nullopt;
  } else if (text.starts_with("0x")) {
    magnitude =
        allOf(text.substr(2), "0123456789abcdefABCDEF_") ? digitsIn(text.substr(2), 16) : std::nullopt;
  } else if (text[0] == '0') {
    magnitude = allOf(text.substr(1), "01234567_") ? digitsIn(text.substr(1), 8) : std::nullopt;
    if (!magnitude && allOf(text.substr(1), "_")) magnitude = 0;
  } else if (text.find(':') != std::string_view::npos) {
    magnitude = sexagesimal(text);
  } else if (allOf(text, "0123456789_")) {
    magnitude = digitsIn(text, 10);
  }
  if (!magnitude) return std::nullopt;
  return integerValue(negative, *magnitude);
}

// Text as strtod reads it, whole; nullopt otherwise.
std::optional<double> wholeDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// The float forms of YAML 1.1: a point is required (1.0, .5, 1., 1.0e+3 but not 1e3), plus
// sexagesimal floats and .inf / .nan.
std::optional<double> floating(std::string_view text) {
  std::string_view body = text;
  const bool signedText = !body.empty() && (body[0] == '-' || body[0] == '+');
  const bool negative = signedText && body[0] == '-';
  if (signedText) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (!signedText && (body == ".nan" || body == ".NaN" || body == ".NAN")) return std::nan("");
  const auto point = body.find('.');
  if (point == std::string_view::npos || body.empty()) return std::nullopt;
  const std::string_view whole = body.substr(0, point);
  std::string_view fraction = body.substr(point + 1);
  std::string_view exponent;
  if (const auto e = fraction.find_first_of("eE"); e != std::string_view::npos) {
    exponent = fraction.substr(e + 1);
    fraction = fraction.substr(0, e);
    if (exponent.size() < 2 || (exponent[0] != '+' && exponent[0] != '-') ||
        !allOf(exponent.substr(1), "0123456789")) {
      return std::nullopt;
    }
  }
  if (!fraction.empty() && !allOf(fraction, "0123456789_")) return std::nullopt;
  if (whole.find(':') != std::string_view::npos) {
    if (!exponent.empty() || !isDigit(whole[0])) return std::nullopt;
    const auto base = sexagesimal(whole);
    const auto rest = wholeDouble("0." + withoutUnderscores(fraction) + "0");
    if (!base || !rest) return std::nullopt;
    return (negative ? -1.0 : 1.0) * (static_cast<double>(*base) + *rest);
  }
  if (whole.empty() ? (signedText || fraction.empty()) : !isDigit(whole[0]) || !allOf(whole, "0123456789_")) {
    return std::nullopt;
  }
  std::string digits = withoutUnderscores(text);
  if (digits.find_first_of("0123456789") == std::string::npos) return std::nullopt;
  return wholeDouble(digits);
}

Value plainScalar(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (auto b = boolean(text)) return *b;
  if (auto i = integer(text)) return *i;
  if (auto f = floating(text)) return *f;
  return text;
}

[[noreturn]] void refuseTag(const std::string& tag) {
  throw ValueError(fmt::format("could not determine a constructor for the tag '{}'", tag));
}

[[noreturn]] void tooManyValues() {
  throw ValueError(fmt::format("The document holds more than {} values", kMaxDocumentValues));
}

[[noreturn]] void tooDeep() {
  throw ValueError(fmt::format("The document nests deeper than {} levels", kMaxDocumentDepth));
}

// A scalar by its tag: plain ones by the safe loader's rules, quoted ones as text, the standard
// tags as they say; any other tag is refused.
Value scalar(const std::string& tag, const std::string& text) {
  if (tag == "?") return plainScalar(text);
  if (tag == "!" || isStdTag(tag, "str")) return text;
  if (!tag.starts_with(kStdTag)) refuseTag(tag);
  const std::string_view kind = std::string_view(tag).substr(kStdTag.size());
  std::optional<Value> out;
  if (kind == "null") {
    out = Value();
  } else if (kind == "bool") {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (auto b = boolean(lower)) out = *b;
  } else if (kind == "int") {
    out = integer(text);
  } else if (kind == "float") {
    if (auto f = floating(text)) {
      out = *f;
    } else if (auto i = integer(text)) {
      out = i->get<double>();
    } else if (auto plain = wholeDouble(withoutUnderscores(text))) {
      out = *plain;
    }
  } else {
    refuseTag(tag);
  }
  if (!out) throw ValueError(fmt::format("'{}' cannot be read as {}", text, kind));
  return *out;
}

// A collection's tag: none, the non-specific ones, or the standard one of its kind.
void checkCollectionTag(const std::string& tag, std::string_view kind) {
  if (tag != "?" && tag != "!" && !tag.empty() && !isStdTag(tag, kind)) refuseTag(tag);
}

// A mapping key as JSON writes one: texts as they are, other plain values as their JSON text.
std::string keyText(const Value& key) {
  if (key.is_string()) return key.get<std::string>();
  if (key.is_null()) return "null";
  if (key.is_boolean()) return key.get<bool>() ? "true" : "false";
  return toWire(key);
}

// Builds the document straight from the parser's events in one pass: no node tree is built,
// aliases are copies of their anchor's value counted against the limits before they are made,
// so a small text naming a huge structure is refused, not expanded.
//
// The parser's events are also counted: yaml-cpp 0.7 never returns from some malformed texts (a
// document that starts with ",", a tag with "," in it), emitting events without end. A text the
// parser can finish gives at most a few events per byte (an empty flow collection, a key without
// value), so the bound follows the text's size and such a text is refused in a moment.
class Builder : public YAML::EventHandler {
 public:
  explicit Builder(std::size_t textSize) : eventBound_(4 * textSize + 16) {}

  // After the first document, the rest of the text is only counted through.
  void countOnly() { counting_ = true; }
  // The document, or the failure that stopped building it.
  Value take() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(root_);
  }

  void OnDocumentStart(const YAML::Mark&) override { count(); }
  void OnDocumentEnd() override { count(); }
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    build([&] { deliverNode(Value(), anchor); });
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    build([&] { alias(anchor); });
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    build([&] { scalarEvent(tag, anchor, text); });
  }
  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    build([&] { open(tag, anchor, false); });
  }
  void OnSequenceEnd() override {
    build([&] { close(); });
  }
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    build([&] { open(tag, anchor, true); });
  }
  void OnMapEnd() override {
    build([&] { close(); });
  }

 private:
  struct Frame {
    bool isMap = false;
    YAML::anchor_t anchor = 0;
    std::size_t valuesBefore = 0;  // the count of values when it opened
    int depth = 1;                 // levels of nesting of the collection itself and below
    Value items = Value::array();
    Members own, merged;
    std::optional<std::string> key;  // the key waiting for its value
    bool merging = false;            // the waiting key is "<<"
  };
  struct Anchored {
    Value value;
    std::size_t values;
    int depth;
  };

  void count() {
    if (++events_ > 2 * kMaxDocumentValues) tooManyValues();
    if (events_ > eventBound_) throw ValueError("The YAML parser cannot read this text to its end");
  }

  // Builds from one event. A value that cannot be built stops the building, not the parse: the
  // rest of the text is still counted through, so a text the parser cannot finish is refused as
  // such whatever came before.
  template <class Step>
  void build(Step step) {
    count();
    if (counting_) return;
    try {
      step();
    } catch (const ValueError&) {
      failure_ = std::current_exception();
      counting_ = true;
      stack_.clear();
      anchors_.clear();
    }
  }

  void scalarEvent(const std::string& tag, YAML::anchor_t anchor, const std::string& text) {
    if (!stack_.empty() && stack_.back().isMap && !stack_.back().key && tag == "?" && text == "<<") {
      addValue();
      stack_.back().key = "";
      stack_.back().merging = true;
      return;
    }
    deliverNode(scalar(tag, text), anchor);
  }

  void addValue(std::size_t n = 1) {
    values_ += n;
    if (values_ > kMaxDocumentValues) tooManyValues();
  }

  void open(const std::string& tag, YAML::anchor_t anchor, bool isMap) {
    checkCollectionTag(tag, isMap ? "map" : "seq");
    refuseAsKey();
    if (stack_.size() + 1 > static_cast<std::size_t>(kMaxDocumentDepth)) tooDeep();
    Frame& frame = stack_.emplace_back();
    frame.isMap = isMap;
    frame.anchor = anchor;
    frame.valuesBefore = values_;
    addValue();
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Value done;
    if (!frame.isMap) {
      done = std::move(frame.items);
    } else if (frame.merged.empty()) {
      done = frame.own.take();
    } else {
      frame.merged.addAll(std::move(frame.own));
      done = frame.merged.take();
    }
    deliver(std::move(done), frame.anchor, values_ - frame.valuesBefore, frame.depth);
  }

  void alias(YAML::anchor_t anchor) {
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw ValueError("An alias refers to the node that holds it");
    if (stack_.size() + static_cast<std::size_t>(it->second.depth) >
        static_cast<std::size_t>(kMaxDocumentDepth))
      tooDeep();
    aliasValues_ += it->second.values;
    if (aliasValues_ > kMaxAliasValues)
      throw ValueError(fmt::format("The document's aliases stand for more than {} values", kMaxAliasValues));
    addValue(it->second.values);
    deliver(Value(it->second.value), 0, it->second.values, it->second.depth);
  }

  void deliverNode(Value value, YAML::anchor_t anchor) {
    addValue();
    deliver(std::move(value), anchor, 1, 0);
  }

  // Mapping keys are plain values only.
  void refuseAsKey() const {
    if (!stack_.empty() && stack_.back().isMap && !stack_.back().key)
      throw ValueError("A mapping key must be a plain value");
  }

  // A finished value: into its anchor, then into the collection that holds it, or the root.
  void deliver(Value value, YAML::anchor_t anchor, std::size_t values, int depth) {
    if (anchor != 0) anchors_[anchor] = Anchored{value, values, depth};
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& frame = stack_.back();
    frame.depth = std::max(frame.depth, depth + 1);
    if (!frame.isMap) {
      frame.items.push_back(std::move(value));
    } else if (!frame.key) {
      if (value.is_structured()) throw ValueError("A mapping key must be a plain value");
      frame.key = keyText(value);
    } else if (frame.merging) {
      merge(std::move(value), frame.merged);
      frame.key.reset();
      frame.merging = false;
    } else {
      frame.own.add(std::move(*frame.key), std::move(value));
      frame.key.reset();
    }
  }

  // Merge keys ("<<") put the merged mappings' members first, the last of a list first; the
  // mapping's own members then override them, as a safe loader does.
  static void merge(Value source, Members& into) {
    std::vector<Value> sources;
    if (source.is_object()) {
      sources.push_back(std::move(source));
    } else if (source.is_array()) {
      for (auto it = source.rbegin(); it != source.rend(); ++it) sources.push_back(std::move(*it));
    }
    for (Value& one : sources) {
      if (!one.is_object()) throw ValueError("A merge key takes a mapping or a list of mappings");
      for (auto it = one.begin(); it != one.end(); ++it) into.add(it.key(), std::move(it.value()));
    }
  }

  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  Value root_;
  std::size_t values_ = 0;
  std::size_t aliasValues_ = 0;
  std::size_t events_ = 0;
  std::size_t eventBound_;
  bool counting_ = false;
  std::exception_ptr failure_;
};

// Depth of an already built value (JSON text), checked without recursion.
void checkDepth(const Value& document) {
  std::vector<std::pair<const Value*, int>> pending{{&document, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth + 1 > kMaxDocumentDepth) tooDeep();
    for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
  }
}

// Refuses flow collections nested deeper than the limit before the parser sees them: yaml-cpp
// scans a flow collection whole before it gives its first event (each opening may start a key),
// so 10^7 opening brackets took 70 s and 2.3 GB before any limit could apply. Brackets are
// counted outside quoted scalars and comments; brackets inside plain text count too, so such a
// text is refused only when more than the limit of them stay open.
void checkFlowNesting(std::string_view text) {
  int depth = 0;
  char quote = 0;
  bool tokenStart = true;  // a quote or a comment may begin here
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\') {
        ++i;
      } else if (c == quote) {
        if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
          ++i;
        } else {
          quote = 0;
        }
      }
      tokenStart = false;
      continue;
    }
    if (tokenStart && (c == '"' || c == '\'')) {
      quote = c;
    } else if (tokenStart && c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;  // the line's end follows, where a token may start
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDocumentDepth) tooDeep();
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    tokenStart = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == '{' || c == ',';
  }
}

// The text as a stream without a copy of it.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // only read
    setg(begin, begin, begin + text.size());
  }
};

}  // namespace

Value parseYaml(std::string_view text) {
  // Editors on some systems start UTF-8 files with a byte order mark; it is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::optional<Value> json;
  try {
    json = parseJson(text, kMaxDocumentValues);
  } catch (const ValueError& e) {
    // JSON text beyond the limit is no YAML text within it either.
    if (std::string_view(e.what()).starts_with("The document holds more than")) throw;
  }
  if (json) {
    checkDepth(*json);
    return std::move(*json);
  }
  checkFlowNesting(text);
  TextBuffer buffer(text);
  std::istream in(&buffer);
  Builder builder(text.size());
  std::size_t documents = 0;
  try {
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(builder)) {
      ++documents;
      builder.countOnly();
    }
  } catch (const YAML::Exception& e) {
    throw ValueError(e.what());
  }
  if (documents == 0) return nullptr;
  if (documents > 1) throw ValueError("expected a single document in the stream");
  return builder.take();
}

}  // namespace qv
