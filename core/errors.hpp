#pragma once
// The system's error kinds. Each carries the operation frames it passed through, so the
// HTTP layer can print the chain of named operations that led to it.
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message = "") : std::runtime_error(message) {}
  virtual const char* kind() const noexcept { return "Error"; }
  const std::vector<std::string>& frames() const noexcept { return frames_; }
  void addFrame(std::string frame) { frames_.push_back(std::move(frame)); }

 private:
  std::vector<std::string> frames_;  // innermost first
};

#define QV_ERROR_KIND(Name)                                      \
  class Name : public Error {                                    \
   public:                                                       \
    using Error::Error;                                          \
    const char* kind() const noexcept override { return #Name; } \
  };

QV_ERROR_KIND(FunctionNotFound)
QV_ERROR_KIND(TypeError)
QV_ERROR_KIND(ValueError)
QV_ERROR_KIND(ZeroDivisionError)
QV_ERROR_KIND(AttributeError)
QV_ERROR_KIND(IndexError)
QV_ERROR_KIND(RuntimeError)
QV_ERROR_KIND(RecursionError)
QV_ERROR_KIND(TimeoutError)
QV_ERROR_KIND(ConnectionError)

// A missing key: the text is the key in single quotes, as Python shows it.
class KeyError : public Error {
 public:
  explicit KeyError(const std::string& key) : Error("'" + key + "'") {}
  const char* kind() const noexcept override { return "KeyError"; }
};

// A result that has no JSON form (a registry or library object).
class NotSerializable : public Error {
 public:
  explicit NotSerializable(std::string typeName)
      : Error("Object of type " + typeName + " is not JSON serializable"), typeName_(std::move(typeName)) {}
  const char* kind() const noexcept override { return "TypeError"; }
  const std::string& typeName() const noexcept { return typeName_; }

 private:
  std::string typeName_;
};

// A failure passed on with more said about where it happened: it keeps the kind (and the frames)
// of what failed; a failure that is no Error counts as a RuntimeError.
class ErrorWithin : public Error {
 public:
  ErrorWithin(const std::exception& cause, const std::string& text);
  const char* kind() const noexcept override { return kind_.c_str(); }

 private:
  std::string kind_;
};

#undef QV_ERROR_KIND

// "KeyError: 'value'": a failure's kind (RuntimeError for one that is no Error) and its text.
std::string kindAndText(const std::exception& e);

// Text of an error for a plain-text trace: frames outermost first, then "Kind: message"
// (no line end after it).
std::string describeError(const std::exception& e);

}  // namespace qv
