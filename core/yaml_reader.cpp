#include "core/yaml_reader.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/json_wire.hpp"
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

// A mapping key as JSON writes one: texts as they are, other plain values as their JSON text.
std::string keyText(const Value& key) {
  if (key.is_string()) return key.get<std::string>();
  if (key.is_null()) return "null";
  if (key.is_boolean()) return key.get<bool>() ? "true" : "false";
  return toWire(key);
}

class Converter {
 public:
  Value convert(const YAML::Node& node, int depth) {
    if (++values_ > kMaxDocumentValues) {
      throw ValueError(fmt::format("The document holds more than {} values", kMaxDocumentValues));
    }
    switch (node.Type()) {
      case YAML::NodeType::Null:
        return isStdTag(node.Tag(), "str") ? Value("") : Value();
      case YAML::NodeType::Scalar:
        return scalar(node);
      case YAML::NodeType::Sequence:
        return sequence(node, enter(node, depth, "seq"));
      case YAML::NodeType::Map:
        return mapping(node, enter(node, depth, "map"));
      default:
        throw ValueError("The document holds an undefined value");
    }
  }

 private:
  int enter(const YAML::Node& node, int depth, std::string_view kind) {
    const std::string& tag = node.Tag();
    if (tag != "?" && tag != "!" && !tag.empty() && !isStdTag(tag, kind)) refuseTag(tag);
    if (depth + 1 > kMaxDocumentDepth) {
      throw ValueError(fmt::format("The document nests deeper than {} levels", kMaxDocumentDepth));
    }
    return depth + 1;
  }

  [[noreturn]] static void refuseTag(const std::string& tag) {
    throw ValueError(fmt::format("could not determine a constructor for the tag '{}'", tag));
  }

  static Value scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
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

  Value sequence(const YAML::Node& node, int depth) {
    Value out = Value::array();
    for (const auto& item : node) out.push_back(convert(item, depth));
    return out;
  }

  // Merge keys ("<<") put the merged mappings' members first; the mapping's own members then
  // override them, as a safe loader does.
  Value mapping(const YAML::Node& node, int depth) {
    std::vector<std::pair<std::string, Value>> merged, own;
    for (const auto& member : node) {
      const YAML::Node& key = member.first;
      if (key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<") {
        merge(convert(member.second, depth), merged);
        continue;
      }
      if (!key.IsScalar() && !key.IsNull()) throw ValueError("A mapping key must be a plain value");
      own.emplace_back(keyText(convert(key, depth)), convert(member.second, depth));
    }
    Value out = Value::object();
    for (auto* pairs : {&merged, &own}) {
      for (auto& [k, v] : *pairs) out[k] = std::move(v);
    }
    return out;
  }

  static void merge(Value source, std::vector<std::pair<std::string, Value>>& into) {
    std::vector<Value> sources;
    if (source.is_object()) {
      sources.push_back(std::move(source));
    } else if (source.is_array()) {
      for (auto it = source.rbegin(); it != source.rend(); ++it) sources.push_back(std::move(*it));
    }
    for (Value& one : sources) {
      if (!one.is_object()) throw ValueError("A merge key takes a mapping or a list of mappings");
      for (auto it = one.begin(); it != one.end(); ++it) into.emplace_back(it.key(), std::move(it.value()));
    }
  }

  std::size_t values_ = 0;
};

// Depth and size of an already built value (JSON text), checked without recursion.
void checkLimits(const Value& document) {
  std::vector<std::pair<const Value*, int>> pending{{&document, 0}};
  std::size_t values = 0;
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (++values > kMaxDocumentValues) {
      throw ValueError(fmt::format("The document holds more than {} values", kMaxDocumentValues));
    }
    if (!value->is_structured()) continue;
    if (depth + 1 > kMaxDocumentDepth) {
      throw ValueError(fmt::format("The document nests deeper than {} levels", kMaxDocumentDepth));
    }
    for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
  }
}

// Counts the parser's events and stops it past a bound. yaml-cpp 0.7 never returns from some
// malformed texts (a document that starts with ",", a tag with "," in it: 26 bytes of upload
// could take the server's memory), emitting events without end; counted, they end in an error.
// A text that the parser can finish gives at most a few events per byte (an empty flow
// collection, a key without value), so the bound follows the text's size and a short text is
// refused in a moment. Aliases are single events here, so the bound costs no expansion.
class BoundedEvents : public YAML::EventHandler {
 public:
  explicit BoundedEvents(std::size_t textSize) : bySize_(4 * textSize + 16) {}
  void OnDocumentStart(const YAML::Mark&) override { count(); }
  void OnDocumentEnd() override { count(); }
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { count(); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { count(); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {
    count();
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    count();
  }
  void OnSequenceEnd() override { count(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    count();
  }
  void OnMapEnd() override { count(); }

 private:
  void count() {
    ++events_;
    if (events_ > 2 * kMaxDocumentValues) {
      throw ValueError(fmt::format("The document holds more than {} values", kMaxDocumentValues));
    }
    if (events_ > bySize_) throw ValueError("The YAML parser cannot read this text to its end");
  }
  std::size_t events_ = 0;
  std::size_t bySize_;
};

// Parses once without building anything, so that a text the parser cannot finish is refused.
void parseBounded(std::string_view text) {
  std::istringstream in{std::string(text)};
  YAML::Parser parser(in);
  BoundedEvents events(text.size());
  while (parser.HandleNextDocument(events)) {
  }
}

}  // namespace

Value parseYaml(std::string_view text) {
  // Editors on some systems start UTF-8 files with a byte order mark; it is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::optional<Value> json;
  try {
    json = parseJson(text);
  } catch (const ValueError&) {
  }
  if (json) {
    checkLimits(*json);
    return std::move(*json);
  }
  std::vector<YAML::Node> documents;
  try {
    parseBounded(text);
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    throw ValueError(e.what());
  }
  if (documents.empty()) return nullptr;
  if (documents.size() > 1) throw ValueError("expected a single document in the stream");
  return Converter().convert(documents.front(), 0);
}

}  // namespace qv
