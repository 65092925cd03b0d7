#pragma once
// The by-name mechanism: typed member functions bound once to a name with named parameters
// and defaults (pybind11 style), invoked with Python's binding rules.
//
//   static const Api& classApi() {
//     static const Api api = Api(Base::classApi())
//         .def("scanQuolvar", &QVDB::scanQuolvar, {arg("only_db") = false});
//     return api;
//   }
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/call.hpp"
#include "core/errors.hpp"
#include "core/value.hpp"

namespace qv {

class Api;

// Every object that answers operations by name: registry, entries, channels, library objects.
class Dispatchable {
 public:
  virtual ~Dispatchable() = default;
  virtual const Api& api() const = 0;
  virtual std::string className() const = 0;
  // Text form used in log messages.
  virtual std::string repr() const {
    std::string text(1, '<');  // appended: GCC 12 warns falsely (-Wrestrict) on "<" + ...
    return (text += className()) += " object>";
  }
};

struct Param {
  std::string name;
  std::optional<Value> fallback;  // the default, when there is one
};

// arg("x") is a required parameter, arg("x") = 1 one with a default.
struct arg {
  std::string name;
  explicit arg(std::string n) : name(std::move(n)) {}
  Param operator=(Value v) const { return Param{name, std::move(v)}; }
  operator Param() const { return Param{name, std::nullopt}; }  // NOLINT(implicit)
};

namespace detail {

// Resolves positional and named arguments against the parameter list (Python's rules).
// bound[i] points into the call or into the defaults; throws TypeError naming the operation.
void bindArguments(std::string_view op, const std::vector<Param>& params, const Call& call,
                   const Value** bound);

[[noreturn]] void throwConversion(std::string_view op, std::string_view param, std::string_view want,
                                  const Value& got);
[[noreturn]] void throwOutOfRange(std::string_view op, std::string_view param, const Value& got);
std::int64_t valueToInt(std::string_view op, std::string_view param, const Value& v);
double valueToDouble(std::string_view op, std::string_view param, const Value& v);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSmartPtr : std::false_type {};
template <class T>
struct IsSmartPtr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
T fromValue(std::string_view op, std::string_view param, const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throwConversion(op, param, "bool", v);
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    const std::int64_t n = valueToInt(op, param, v);
    if (!std::in_range<T>(n)) throwOutOfRange(op, param, v);
    return static_cast<T>(n);
  } else if constexpr (std::is_enum_v<T>) {
    const std::int64_t n = valueToInt(op, param, v);
    if (!std::in_range<std::underlying_type_t<T>>(n)) throwOutOfRange(op, param, v);
    return static_cast<T>(n);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(valueToDouble(op, param, v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throwConversion(op, param, "str", v);
    return v.get<std::string>();
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return fromValue<typename T::value_type>(op, param, v);
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) throwConversion(op, param, "list", v);
    T out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(fromValue<typename T::value_type>(op, param, item));
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no conversion from Value to this parameter type");
  }
}

template <class T>
Value toValue(T&& result) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Value>) {
    return std::forward<T>(result);
  } else if constexpr (std::is_enum_v<D>) {
    return static_cast<std::int64_t>(result);
  } else if constexpr (std::is_arithmetic_v<D> || std::is_same_v<D, std::string>) {
    return Value(std::forward<T>(result));
  } else if constexpr (std::is_same_v<D, const char*>) {
    return Value(std::string(result));
  } else if constexpr (IsOptional<D>::value) {
    if (!result) return nullptr;
    return toValue(*result);
  } else if constexpr (IsVector<D>::value) {
    Value out = Value::array();
    for (auto& item : result) out.push_back(toValue(item));
    return out;
  } else if constexpr (requires { result.toJson(); }) {
    return result.toJson();
  } else if constexpr (std::is_pointer_v<D> || IsSmartPtr<D>::value) {
    if (!result) return nullptr;
    throw NotSerializable(result->className());
  } else if constexpr (std::is_base_of_v<Dispatchable, D>) {
    throw NotSerializable(result.className());
  } else {
    static_assert(sizeof(D) == 0, "no conversion from this result type to Value");
  }
}

template <class M>
struct Member;
template <class T, class R, class... A>
struct Member<R (T::*)(A...)> {
  using Class = T;
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
  using Declared = std::tuple<A...>;
};
template <class T, class R, class... A>
struct Member<R (T::*)(A...) const> : Member<R (T::*)(A...)> {};
// A static member function: bound like a method, called without the object.
template <class R, class... A>
struct Member<R (*)(A...)> {
  using Class = Dispatchable;
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
  using Declared = std::tuple<A...>;
};

// The argument for a parameter declared as P: a `const Value&` parameter gets the call's own
// value, so forwarding operations copy nothing; every other kind is converted.
template <class P>
decltype(auto) argumentFor(std::string_view op, std::string_view param, const Value& v) {
  if constexpr (std::is_same_v<P, const Value&>) {
    return (v);
  } else {
    return fromValue<std::decay_t<P>>(op, param, v);
  }
}

template <class M, std::size_t... I>
Value callBound(typename Member<M>::Class& self, M method, std::string_view op,
                const std::vector<Param>& params, const Value* const* bound, std::index_sequence<I...>) {
  using Declared = typename Member<M>::Declared;
  auto run = [&](auto&&... args) -> decltype(auto) {
    if constexpr (std::is_pointer_v<M>) {
      return method(std::forward<decltype(args)>(args)...);
    } else {
      return (self.*method)(std::forward<decltype(args)>(args)...);
    }
  };
  if constexpr (std::is_void_v<typename Member<M>::Result>) {
    run(argumentFor<std::tuple_element_t<I, Declared>>(op, params[I].name, *bound[I])...);
    return nullptr;
  } else {
    return toValue(run(argumentFor<std::tuple_element_t<I, Declared>>(op, params[I].name, *bound[I])...));
  }
}

void checkParamCount(std::string_view op, std::size_t declared, std::size_t expected);

}  // namespace detail

class Api {
 public:
  using Invoker = std::function<Value(Dispatchable&, const Call&)>;

  Api() = default;

  // Binds a member function; params name its arguments, in order, with their defaults.
  template <class M>
  Api& def(std::string name, M method, std::vector<Param> params = {}) {
    using Traits = detail::Member<M>;
    constexpr std::size_t arity = std::tuple_size_v<typename Traits::Args>;
    detail::checkParamCount(name, params.size(), arity);
    std::string op = name;
    bind(std::move(name), [method, params = std::move(params), op](Dispatchable& self, const Call& call) {
      std::array<const Value*, arity + 1> bound{};  // on the stack: binding allocates nothing
      detail::bindArguments(op, params, call, bound.data());
      return detail::callBound(static_cast<typename Traits::Class&>(self), method, op, params, bound.data(),
                               std::make_index_sequence<arity>{});
    });
    return *this;
  }

  // An operation that takes the whole call and binds its own arguments (variadic forwarding).
  template <class T>
  Api& defRaw(std::string name, Value (T::*method)(const Call&)) {
    bind(std::move(name),
         [method](Dispatchable& self, const Call& call) { return (static_cast<T&>(self).*method)(call); });
    return *this;
  }

  Api& remove(std::string_view name);

  bool has(std::string_view name) const { return find(name) != nullptr; }

  // The bound operation of that name, or nullptr.
  const Invoker* find(std::string_view name) const;

  // Calls by name may nest this deep (a call whose operation runs another by name, and so on);
  // deeper nesting fails with RecursionError, so no request costs more than its size allows.
  static constexpr int kMaxDepth = 32;

  // Runs the operation; FunctionNotFound when the name is not bound. Errors that pass through
  // gain a frame naming the operation.
  Value invoke(Dispatchable& self, std::string_view name, const Call& call) const;
  // Runs an operation found before (one lookup for "has it? then run it").
  static Value invoke(const Invoker& op, Dispatchable& self, std::string_view name, const Call& call);

  std::vector<std::string> names() const;

 private:
  // Open addressing over the entries, keyed by a cheap hash: lookups sit on the path of every
  // call by name (a settings read makes hundreds).
  struct Entry {
    std::string name;
    std::uint64_t hash;
    Invoker fn;
  };
  static std::uint64_t hashOf(std::string_view name) noexcept;
  void bind(std::string name, Invoker fn);
  void rebuildSlots();

  std::vector<Entry> entries_;
  std::vector<std::int32_t> slots_;  // index into entries_, -1 when empty; size a power of two
};

// Binds a constructor's parameters the way def() binds a method's: the object is made from a
// leading argument the caller supplies (T(lead, A...)) and the call's arguments by name and default.
//
//   auto make = bindConstructor<Measurement, Counter, Instrument, std::vector<int>, std::int64_t>(
//       "Counter", {arg("channels"), arg("binwidth") = 1000});
template <class Result, class T, class Lead, class... A>
std::function<std::unique_ptr<Result>(Lead&, const Call&)> bindConstructor(std::string name,
                                                                           std::vector<Param> params) {
  detail::checkParamCount(name, params.size(), sizeof...(A));
  return [name = std::move(name), params = std::move(params)](Lead& lead, const Call& call) {
    std::array<const Value*, sizeof...(A) + 1> bound{};
    detail::bindArguments(name, params, call, bound.data());
    return [&]<std::size_t... I>(std::index_sequence<I...>)->std::unique_ptr<Result> {
      return std::make_unique<T>(lead, detail::fromValue<A>(name, params[I].name, *bound[I])...);
    }
    (std::index_sequence_for<A...>{});
  };
}

// The arguments such a constructor would receive, without making anything: the call bound to the
// parameters and each converted to its type, then back to a value (a list of channels stays a
// list, "1000" given for an integer is refused as the constructor refuses it).
template <class... A>
std::function<std::vector<Value>(const Call&)> bindConstructorArguments(std::string name,
                                                                        std::vector<Param> params) {
  detail::checkParamCount(name, params.size(), sizeof...(A));
  return [name = std::move(name), params = std::move(params)](const Call& call) {
    std::array<const Value*, sizeof...(A) + 1> bound{};
    detail::bindArguments(name, params, call, bound.data());
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::vector<Value>{detail::toValue(detail::fromValue<A>(name, params[I].name, *bound[I]))...};
    }
    (std::index_sequence_for<A...>{});
  };
}

// Convenience: runs `name` on `target` with positional arguments.
Value callByName(Dispatchable& target, std::string_view name, std::vector<Value> args = {},
                 Value kwargs = nullptr);

}  // namespace qv
