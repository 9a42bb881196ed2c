// The one base of every exception the program throws of its own (a
// run-time error, the far exit, a request to stop, a failed machine of a
// job), so that a handler of std::exception sees each of them too. what()
// is a fixed text, never made at the throw: throwing one never needs
// memory of its own beyond the exception object.
#pragma once

#include <exception>

namespace plenzor {

class ProgramError : public std::exception {
 public:
  explicit ProgramError(const char* what) noexcept : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;  // a string literal
};

}  // namespace plenzor
