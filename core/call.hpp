#pragma once
// The arguments of a call by name. A call owns its arguments, or borrows those of an outer call
// that forwards them (runModuleFunction(name, *args, **kwargs) and the like), so a request
// whose calls nest costs no copy of its arguments per level.
//
//   Call{{Value(serial)}}                                  // owns one positional argument
//   Call{Args::borrow(rest), Kwargs::borrow(call.kwargs)}  // passes an outer call's on
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace qv {

// Positional arguments; reads look like a vector's. A copy always owns its values, so only
// Args::borrow makes a view, and a view lives no longer than the call that made it.
class Args {
 public:
  using value_type = Value;
  using const_iterator = const Value*;
  using iterator = const Value*;

  Args() = default;
  Args(std::vector<Value> owned) : owned_(std::move(owned)) {}  // NOLINT(implicit)
  Args(std::initializer_list<Value> values) : owned_(values) {}
  template <std::input_iterator It>
  Args(It first, It last) : owned_(first, last) {}
  Args(const Args& other) : owned_(other.begin(), other.end()) {}
  Args& operator=(const Args& other) {
    if (this != &other) *this = Args(other);
    return *this;
  }
  Args(Args&&) noexcept = default;
  Args& operator=(Args&&) noexcept = default;

  static Args borrow(std::span<const Value> values) {
    Args out;
    out.view_ = values;
    out.borrowed_ = true;
    return out;
  }

  std::size_t size() const { return borrowed_ ? view_.size() : owned_.size(); }
  bool empty() const { return size() == 0; }
  const Value* begin() const { return borrowed_ ? view_.data() : owned_.data(); }
  const Value* end() const { return begin() + size(); }
  const Value& operator[](std::size_t i) const { return begin()[i]; }
  const Value& front() const { return *begin(); }
  const Value& back() const { return end()[-1]; }
  // The arguments from `first` on, borrowed.
  Args from(std::size_t first) const { return borrow(std::span<const Value>(begin(), end()).subspan(first)); }

  friend bool operator==(const Args& a, const Args& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const Args& a, const std::vector<Value>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

  void push_back(Value v) {
    own();
    owned_.push_back(std::move(v));
  }
  template <std::input_iterator It>
  void assign(It first, It last) {
    std::vector<Value> values(first, last);
    owned_ = std::move(values);
    borrowed_ = false;
  }

 private:
  void own() {
    if (!borrowed_) return;
    owned_.assign(view_.begin(), view_.end());
    borrowed_ = false;
  }

  std::vector<Value> owned_;
  std::span<const Value> view_;
  bool borrowed_ = false;
};

// Named arguments: a mapping, or null for none; owned or borrowed like Args.
class Kwargs {
 public:
  Kwargs(Value owned = nullptr) : owned_(std::move(owned)) {}  // NOLINT(implicit)
  Kwargs(const Kwargs& other) : owned_(other.get()) {}
  Kwargs& operator=(const Kwargs& other) {
    if (this != &other) *this = Kwargs(other);
    return *this;
  }
  Kwargs(Kwargs&&) noexcept = default;
  Kwargs& operator=(Kwargs&&) noexcept = default;

  static Kwargs borrow(const Value& mapping) {
    Kwargs out;
    out.borrowed_ = &mapping;
    return out;
  }

  const Value& get() const { return borrowed_ ? *borrowed_ : owned_; }
  operator const Value&() const { return get(); }  // NOLINT(implicit)
  bool is_null() const { return get().is_null(); }
  bool is_object() const { return get().is_object(); }
  std::size_t size() const { return get().size(); }
  bool contains(std::string_view key) const { return get().is_object() && get().contains(key); }
  const Value& operator[](std::string_view key) const { return get().at(key); }
  Value::const_iterator begin() const { return get().begin(); }
  Value::const_iterator end() const { return get().end(); }

 private:
  Value owned_;
  const Value* borrowed_ = nullptr;
};

struct Call {
  Args args;
  Kwargs kwargs = Kwargs();  // a mapping, or null for none (no allocation on the common path)
};

inline void to_json(Value& out, const Args& args) { out = Value::array_t(args.begin(), args.end()); }
inline void to_json(Value& out, const Kwargs& kwargs) { out = kwargs.get(); }

}  // namespace qv
