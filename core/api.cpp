#include "core/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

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

std::vector<const Value*> bindArguments(std::string_view op, const std::vector<Param>& params,
                                        const Call& call) {
  const std::size_t n = params.size();
  if (call.args.size() > n) {
    throw TypeError(fmt::format("{}() takes {} but {} {} given", op, plural(n, "positional argument"),
                                call.args.size(), call.args.size() == 1 ? "was" : "were"));
  }
  std::vector<const Value*> bound(n, nullptr);
  for (std::size_t i = 0; i < call.args.size(); ++i) bound[i] = &call.args[i];

  if (!call.kwargs.is_null()) {
    if (!call.kwargs.is_object()) throw TypeError(fmt::format("{}() argument after ** must be a mapping", op));
    for (auto it = call.kwargs.begin(); it != call.kwargs.end(); ++it) {
      auto found = std::find_if(params.begin(), params.end(), [&](const Param& p) { return p.name == it.key(); });
      if (found == params.end()) {
        throw TypeError(fmt::format("{}() got an unexpected keyword argument '{}'", op, it.key()));
      }
      auto index = static_cast<std::size_t>(found - params.begin());
      if (bound[index]) throw TypeError(fmt::format("{}() got multiple values for argument '{}'", op, it.key()));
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
  return bound;
}

void throwConversion(std::string_view op, std::string_view param, std::string_view want, const Value& got) {
  throw TypeError(fmt::format("{}() argument '{}' must be {}, not {}", op, param, want, typeName(got)));
}

void throwOutOfRange(std::string_view op, std::string_view param, const Value& got) {
  throw ValueError(fmt::format("{}() argument '{}' is out of range: {}", op, param, textOf(got)));
}

std::int64_t valueToInt(std::string_view op, std::string_view param, const Value& v) {
  if (v.is_number_integer() || v.is_boolean()) return toInt(v);
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d)) return static_cast<std::int64_t>(d);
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
    throw std::logic_error(fmt::format("binding of {}: {} parameter names for {} arguments", op, declared, expected));
  }
}

}  // namespace detail

Api& Api::remove(std::string_view name) {
  if (auto it = ops_.find(name); it != ops_.end()) ops_.erase(it);
  return *this;
}

const Api::Invoker* Api::find(std::string_view name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

Value Api::invoke(Dispatchable& self, std::string_view name, const Call& call) const {
  const Invoker* op = find(name);
  if (!op) throw FunctionNotFound();
  try {
    return (*op)(self, call);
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
  out.reserve(ops_.size());
  for (const auto& [name, op] : ops_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

Value callByName(Dispatchable& target, std::string_view name, std::vector<Value> args, Value kwargs) {
  return target.api().invoke(target, name, Call{std::move(args), std::move(kwargs)});
}

}  // namespace qv
