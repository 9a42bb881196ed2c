// What the program reads from outside before a run (a variable, an owner
// file, the MPI job it starts in): the value, or one line that says why it
// was refused, which the caller prints as it is. The line travels with the
// refusal, as a DosResult's detail does with its error, so no out-parameter
// is left to be read afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace plenzor {

// Why a value was refused: one line, never empty.
struct Refusal {
  std::string why;
};

template <typename T>
class [[nodiscard]] Checked {
 public:
  Checked(T value) : value_(std::move(value)) {}              // NOLINT
  Checked(Refusal refusal) : why_(std::move(refusal.why)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Empty when ok().
  const std::string& why() const { return why_; }

 private:
  std::optional<T> value_;
  std::string why_;
};

// A check that gives no value: passed, or refused and why.
template <>
class [[nodiscard]] Checked<void> {
 public:
  Checked() = default;
  Checked(Refusal refusal)  // NOLINT
      : refused_(true), why_(std::move(refusal.why)) {}

  bool ok() const { return !refused_; }
  explicit operator bool() const { return ok(); }
  const std::string& why() const { return why_; }

 private:
  bool refused_ = false;
  std::string why_;
};

}  // namespace plenzor
