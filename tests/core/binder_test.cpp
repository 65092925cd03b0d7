#include <gtest/gtest.h>

#include "core/api.hpp"
#include "core/pyhelpers.hpp"

namespace qv {
namespace {

class Sample : public Dispatchable {
 public:
  static const Api& classApi() {
    static const Api api = Api()
                               .def("add", &Sample::add, {arg("a"), arg("b") = 10})
                               .def("name", &Sample::name)
                               .def("scale", &Sample::scale, {arg("factor"), arg("values")})
                               .def("maybe", &Sample::maybe, {arg("text") = nullptr})
                               .def("flag", &Sample::flag, {arg("on")})
                               .def("record", &Sample::record, {arg("value")})
                               .def("self", &Sample::self)
                               .def("narrow", &Sample::narrow, {arg("n")})
                               .def("note", &Sample::note, {arg("value")});
    return api;
  }
  const Api& api() const override { return classApi(); }
  std::string className() const override { return "Sample"; }

  std::int64_t add(std::int64_t a, std::int64_t b) { return a + b; }
  std::string name() const { return "sample"; }
  std::vector<double> scale(double factor, const std::vector<double>& values) {
    std::vector<double> out;
    for (double v : values) out.push_back(v * factor);
    return out;
  }
  std::optional<std::string> maybe(std::optional<std::string> text) { return text; }
  bool flag(bool on) { return !on; }
  void record(Value value) { recorded = std::move(value); }
  Sample* self() { return this; }
  int narrow(int n) { return n; }
  void note(const Value& value) { noted = &value; }

  Value recorded;
  const Value* noted = nullptr;
};

Value run(const std::string& name, std::vector<Value> args = {}, Value kwargs = Value::object()) {
  Sample s;
  return callByName(s, name, std::move(args), std::move(kwargs));
}

TEST(Binder, BindsPositionalNamedAndDefaults) {
  EXPECT_EQ(run("add", {1, 2}), 3);
  EXPECT_EQ(run("add", {1}), 11);
  EXPECT_EQ(run("add", {}, {{"b", 5}, {"a", 1}}), 6);
  EXPECT_EQ(run("add", {1}, {{"b", 5}}), 6);
  EXPECT_EQ(run("name"), "sample");
  EXPECT_EQ(run("scale", {2, Value::array({1, 2.5})}), Value::array({2.0, 5.0}));
  EXPECT_EQ(run("maybe"), nullptr);
  EXPECT_EQ(run("maybe", {"x"}), "x");
  EXPECT_EQ(run("flag", {false}), true);
  Sample s;
  EXPECT_EQ(callByName(s, "record", {Value::object({{"k", 1}})}), nullptr);
  EXPECT_EQ(s.recorded, Value::object({{"k", 1}}));
}

TEST(Binder, RefusesBadCallsWithPythonTexts) {
  struct Case {
    std::string op;
    std::vector<Value> args;
    Value kwargs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"add", {1, 2, 3}, Value::object(), "add() takes 2 positional arguments but 3 were given"},
      {"name", {1}, Value::object(), "name() takes 0 positional arguments but 1 was given"},
      {"add", {}, Value::object(), "add() missing 1 required argument: 'a'"},
      {"scale", {}, Value::object(), "scale() missing 2 required arguments: 'factor' and 'values'"},
      {"add", {1}, {{"c", 1}}, "add() got an unexpected keyword argument 'c'"},
      {"add", {1}, {{"a", 1}}, "add() got multiple values for argument 'a'"},
      {"add", {"x"}, Value::object(), "add() argument 'a' must be int, not str"},
      {"add", {1.5}, Value::object(), "add() argument 'a' must be int, not float"},
      {"flag", {1}, Value::object(), "flag() argument 'on' must be bool, not int"},
      {"scale", {1, "x"}, Value::object(), "scale() argument 'values' must be list, not str"},
  };
  for (const auto& c : cases) {
    try {
      run(c.op, c.args, c.kwargs);
      ADD_FAILURE() << c.op << " did not fail";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.what(), c.message);
      ASSERT_FALSE(e.frames().empty());
      EXPECT_EQ(e.frames().front(), "Sample." + c.op);
    }
  }
}

TEST(Binder, IntegralFloatsConvertToIntegers) { EXPECT_EQ(run("add", {2.0, 3}), 5); }

TEST(Binder, NarrowIntegersRefuseValuesOutOfRange) {
  Sample s;
  EXPECT_EQ(callByName(s, "narrow", {-2147483648LL}), -2147483648LL);
  EXPECT_THROW(callByName(s, "narrow", {4294967298LL}), ValueError);
  EXPECT_THROW(callByName(s, "narrow", {-2147483649LL}), ValueError);
  // 64-bit parameters: 2^63 and more, as integers or whole floats, are out of range too.
  for (const Value& beyond :
       {Value(9223372036854775808ULL), Value(UINT64_MAX), Value(0x1p63), Value(-0x1p64), Value(1e300)}) {
    EXPECT_THROW(callByName(s, "add", {beyond, 0}), ValueError) << beyond.dump();
    EXPECT_THROW(callByName(s, "narrow", {beyond}), ValueError) << beyond.dump();
  }
  EXPECT_EQ(callByName(s, "add", {-0x1p63, 0}), INT64_MIN);
}

TEST(Binder, ValueReferenceParametersGetTheCallsOwnValue) {
  Sample s;
  const Call byPosition{{Value::array({1, 2, 3})}};
  s.api().invoke(s, "note", byPosition);
  EXPECT_EQ(s.noted, &byPosition.args[0]) << "a copy was made";
  const Call byName{{}, Value{{"value", "text"}}};
  s.api().invoke(s, "note", byName);
  EXPECT_EQ(s.noted, &byName.kwargs.get()["value"]);
}

TEST(Binder, BorrowedArgumentsReadLikeOwnedOnesAndCopiesOwnTheirValues) {
  const Value outer = Value::array({1, "two", 3.0});
  const Call borrowed{Args::borrow(outer.get_ref<const Value::array_t&>()).from(1)};
  ASSERT_EQ(borrowed.args.size(), 2u);
  EXPECT_EQ(&borrowed.args[0], &outer[1]);
  EXPECT_EQ(run("add", {2, 3}), 5);
  Sample s;
  EXPECT_EQ(s.api().invoke(s, "add",
                           Call{Args::borrow(outer.get_ref<const Value::array_t&>()).from(2),
                                Kwargs::borrow(Value{{"b", 4}})}),
            7);
  Call copy = borrowed;
  EXPECT_NE(&copy.args[0], &outer[1]);
  EXPECT_EQ(Value(copy.args), Value::array({"two", 3.0}));
  copy.args.push_back(4);
  EXPECT_EQ(copy.args.size(), 3u);
  EXPECT_EQ(borrowed.args.size(), 2u);
}

TEST(Binder, CallsByNameNestOnlySoDeep) {
  // An operation that runs itself by name as often as its argument says.
  class Nest : public Dispatchable {
   public:
    const Api& api() const override {
      static const Api api = Api().def("nest", &Nest::nest, {arg("levels")});
      return api;
    }
    std::string className() const override { return "Nest"; }
    std::int64_t nest(std::int64_t levels) {
      return levels == 0 ? 0 : 1 + callByName(*this, "nest", {levels - 1}).get<std::int64_t>();
    }
  } nest;
  EXPECT_EQ(callByName(nest, "nest", {Api::kMaxDepth - 1}), Api::kMaxDepth - 1);
  try {
    callByName(nest, "nest", {Api::kMaxDepth});
    ADD_FAILURE() << "no limit";
  } catch (const RecursionError& e) {
    EXPECT_EQ(std::string(e.what()), "nest(): calls by name nest more than 32 levels deep");
    EXPECT_EQ(e.frames().size(), Api::kMaxDepth + 1u);  // every level, and the refused call
  }
  EXPECT_EQ(callByName(nest, "nest", {3}), 3) << "the depth is counted down again after a failure";
}

TEST(Binder, UnknownNameIsFunctionNotFound) {
  Sample s;
  EXPECT_FALSE(s.api().has("nope"));
  EXPECT_THROW(callByName(s, "nope"), FunctionNotFound);
}

TEST(Binder, ObjectResultsHaveNoJsonForm) {
  try {
    run("self");
    ADD_FAILURE() << "an object became a value";
  } catch (const NotSerializable& e) {
    EXPECT_EQ(e.typeName(), "Sample");
  }
}

class Derived : public Sample {
 public:
  static const Api& classApi() {
    static const Api api =
        Api(Sample::classApi()).def("name", &Derived::otherName).def("twice", &Derived::twice, {arg("x")});
    return api;
  }
  const Api& api() const override { return classApi(); }
  std::string otherName() { return "derived"; }
  std::int64_t twice(std::int64_t x) { return 2 * x; }
};

TEST(Binder, DerivedTableExtendsAndReplaces) {
  Derived d;
  EXPECT_EQ(callByName(d, "name"), "derived");
  EXPECT_EQ(callByName(d, "twice", {4}), 8);
  EXPECT_EQ(callByName(d, "add", {1, 1}), 2);
  Sample s;
  EXPECT_FALSE(s.api().has("twice"));
}

}  // namespace
}  // namespace qv
