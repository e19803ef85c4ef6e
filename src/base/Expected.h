// Expected: what an operation of the portable libraries answers, a value or
// the reason there is none.
//
//   Expected<Data> readAll(const std::string& path) {
//     if (...) return Failure{"cannot open " + path};
//     return bytes;
//   }
//   auto bytes = readAll(path);
//   if (!bytes) return Failure{bytes.reason()};
//   use(*bytes);
//
// The reason is one line of plain text for a person; callers never parse it.
// Expected<void> carries only the reason, for operations with nothing else
// to answer.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace hv {

struct Failure {
  std::string reason;
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool hasValue() const { return state_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  // The value; only when hasValue().
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // Why there is no value; only when !hasValue().
  const std::string& reason() const { return std::get<1>(state_).reason; }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Failure failure) : failed_(true), reason_(std::move(failure.reason)) {}

  bool hasValue() const { return !failed_; }
  explicit operator bool() const { return hasValue(); }

  // Why it failed; only when !hasValue().
  const std::string& reason() const { return reason_; }

 private:
  bool failed_ = false;
  std::string reason_;
};

}  // namespace hv
