#include "core/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/pyhelpers.hpp"

namespace qv {
namespace detail {
namespace {

std::string quotedList(const std::vector<std::string>& names) {
  // Python: 'a', 'b' and 'c'
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? (names.size() > 2 ? ", and " : " and ") : ", ";
    out += "'" + names[i] + "'";
  }
  return out;
}

std::string plural(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace

void bindArguments(std::string_view op, const std::vector<Param>& params, const Call& call,
                   const Value** bound) {
  const std::size_t n = params.size();
  if (call.args.size() > n) {
    throw TypeError(fmt::format("{}() takes {} but {} {} given", op, plural(n, "positional argument"),
                                call.args.size(), call.args.size() == 1 ? "was" : "were"));
  }
  std::fill_n(bound, n, nullptr);
  for (std::size_t i = 0; i < call.args.size(); ++i) bound[i] = &call.args[i];

  if (!call.kwargs.is_null()) {
    if (!call.kwargs.is_object())
      throw TypeError(fmt::format("{}() argument after ** must be a mapping", op));
    for (auto it = call.kwargs.begin(); it != call.kwargs.end(); ++it) {
      auto found =
          std::find_if(params.begin(), params.end(), [&](const Param& p) { return p.name == it.key(); });
      if (found == params.end()) {
        throw TypeError(fmt::format("{}() got an unexpected keyword argument '{}'", op, it.key()));
      }
      auto index = static_cast<std::size_t>(found - params.begin());
      if (bound[index])
        throw TypeError(fmt::format("{}() got multiple values for argument '{}'", op, it.key()));
      bound[index] = &it.value();
    }
  }

  std::vector<std::string> missing;
  for (std::size_t i = 0; i < n; ++i) {
    if (bound[i]) continue;
    if (params[i].fallback) {
      bound[i] = &*params[i].fallback;
    } else {
      missing.push_back(params[i].name);
    }
  }
  if (!missing.empty()) {
    throw TypeError(fmt::format("{}() missing {}: {}", op, plural(missing.size(), "required argument"),
                                quotedList(missing)));
  }
}

void throwConversion(std::string_view op, std::string_view param, std::string_view want, const Value& got) {
  throw TypeError(fmt::format("{}() argument '{}' must be {}, not {}", op, param, want, typeName(got)));
}

void throwOutOfRange(std::string_view op, std::string_view param, const Value& got) {
  throw ValueError(fmt::format("{}() argument '{}' is out of range: {}", op, param, textOf(got)));
}

std::int64_t valueToInt(std::string_view op, std::string_view param, const Value& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throwOutOfRange(op, param, v);
  if (v.is_number_integer() || v.is_boolean()) return toInt(v);
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d)) {
      // 2^63 itself is the first whole double without a 64-bit signed form.
      if (d < -0x1p63 || d >= 0x1p63) throwOutOfRange(op, param, v);
      return static_cast<std::int64_t>(d);
    }
  }
  throwConversion(op, param, "int", v);
}

double valueToDouble(std::string_view op, std::string_view param, const Value& v) {
  if (v.is_number() || v.is_boolean()) return toFloat(v);
  throwConversion(op, param, "float", v);
}

void checkParamCount(std::string_view op, std::size_t declared, std::size_t expected) {
  if (declared != expected) {
    // A binding mistake: caught the first time the class's table is built.
    throw std::logic_error(
        fmt::format("binding of {}: {} parameter names for {} arguments", op, declared, expected));
  }
}

}  // namespace detail

std::uint64_t Api::hashOf(std::string_view name) noexcept {
  // Length, first and last eight bytes, mixed: names are short and differ at one end.
  std::uint64_t head = 0, tail = 0;
  const std::size_t n = name.size();
  if (n >= 8) {
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + n - 8, 8);
  } else {
    std::memcpy(&head, name.data(), n);
  }
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  return h ^ (h >> 29);
}

void Api::rebuildSlots() {
  std::size_t size = 16;
  while (size < entries_.size() * 2) size *= 2;
  slots_.assign(size, -1);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = entries_[i].hash & (size - 1);
    while (slots_[slot] != -1) slot = (slot + 1) & (size - 1);
    slots_[slot] = static_cast<std::int32_t>(i);
  }
}

void Api::bind(std::string name, Invoker fn) {
  const std::uint64_t hash = hashOf(name);
  for (auto& e : entries_) {
    if (e.hash == hash && e.name == name) {  // a derived class replaces its base's operation
      e.fn = std::move(fn);
      return;
    }
  }
  entries_.push_back(Entry{std::move(name), hash, std::move(fn)});
  rebuildSlots();
}

Api& Api::remove(std::string_view name) {
  const std::uint64_t hash = hashOf(name);
  std::erase_if(entries_, [&](const Entry& e) { return e.hash == hash && e.name == name; });
  rebuildSlots();
  return *this;
}

const Api::Invoker* Api::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t hash = hashOf(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask; slots_[slot] != -1; slot = (slot + 1) & mask) {
    const Entry& e = entries_[static_cast<std::size_t>(slots_[slot])];
    if (e.hash == hash && e.name == name) return &e.fn;
  }
  return nullptr;
}

Value Api::invoke(Dispatchable& self, std::string_view name, const Call& call) const {
  const Invoker* op = find(name);
  if (!op) throw FunctionNotFound();
  return invoke(*op, self, name, call);
}

namespace {

// How deep the calls by name of this thread nest at the moment.
class DepthGuard {
 public:
  explicit DepthGuard(std::string_view name) {
    if (depth_ >= Api::kMaxDepth) {
      throw RecursionError(
          fmt::format("{}(): calls by name nest more than {} levels deep", name, Api::kMaxDepth));
    }
    ++depth_;
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  static thread_local int depth_;
};

thread_local int DepthGuard::depth_ = 0;

}  // namespace

Value Api::invoke(const Invoker& op, Dispatchable& self, std::string_view name, const Call& call) {
  try {
    const DepthGuard nesting(name);
    return op(self, call);
  } catch (Error& e) {
    e.addFrame(self.className() + "." + std::string(name));
    throw;
  } catch (const nlohmann::json::exception& e) {
    RuntimeError wrapped(e.what());
    wrapped.addFrame(self.className() + "." + std::string(name));
    throw wrapped;
  }
}

std::vector<std::string> Api::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

Value callByName(Dispatchable& target, std::string_view name, std::vector<Value> args, Value kwargs) {
  return target.api().invoke(target, name, Call{std::move(args), std::move(kwargs)});
}

}  // namespace qv
