/*
 * Turns environment text into bounded counts: one pass refuses malformed values with a message,
 * while the later lookup shares its parser but reports nothing, so the check must run first.
 */
#include "platform/listings/read_ahead_variables.h"

#include <cstdlib>

#include "platform/name_escape.h"

namespace plenzor::platform {

std::optional<uint64_t> ParseCount(std::string_view value, uint64_t most) {
  if (value.empty()) return std::nullopt;
  uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // `number` is at most `most` here, so this cannot wrap while `most` * 10 + 9 fits in 64 bits.
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > most) return std::nullopt;  // before it could wrap
  }
  // Only zeros end up here ("0", "000"); leading zeros otherwise pass, so "007" gives 7.
  if (number < 1) return std::nullopt;
  return number;
}

Checked<void> CheckCountVariable(const char* variable, uint64_t most) {
  const char* value = std::getenv(variable);
  // Unset is accepted, but set to an empty string is refused.
  if (value == nullptr || ParseCount(value, most)) return {};
  return Refusal{std::string(variable) + ": \"" + ShowInMessage(value) +
                 "\" is not a whole number from 1 to " + std::to_string(most)};
}

Checked<void> CheckReadAheadVariables() {
  if (Checked<void> threads =
          CheckCountVariable(kThreadsVariable, kMostThreads);
      !threads) {
    return threads;
  }
  return CheckCountVariable(kReadAheadBytesVariable, kMostReadAheadBytes);
}

std::optional<uint64_t> ReadAheadVariable(const char* variable, uint64_t most) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  return ParseCount(value, most);
}

}  // namespace plenzor::platform
