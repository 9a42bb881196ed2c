// Test helper: a NetWareShell that records every request and the reply
// buffer it was handed, and answers with scripted bytes and codes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/netware_shell.h"

namespace plenzor::testing {

class RecordingShell : public platform::NetWareShell {
 public:
  // What the next E2h/E3h call answers: bytes written into the reply from
  // reply_offset on, and the completion code.
  struct Answer {
    size_t reply_offset = 2;
    std::vector<uint8_t> bytes;
    uint8_t code = 0;  // any byte: the shell's AL
  };

  platform::DirectoryHandle GetDirectoryHandle(uint8_t drive) override {
    handle_drives.push_back(drive);
    return {handle_answer, flags_answer};
  }
  platform::CompletionCode DirectoryServices(
      std::span<const uint8_t> request, std::span<uint8_t> reply) override {
    Remember(request, reply);
    return AnswerWith(reply);
  }
  platform::CompletionCode ServerServices(std::span<const uint8_t> request,
                                          std::span<uint8_t> reply) override {
    Remember(request, reply);
    return AnswerWith(reply);
  }

  uint8_t handle_answer = 0;
  uint8_t flags_answer = 0;
  Answer answer;

  std::vector<uint8_t> handle_drives;
  std::vector<std::vector<uint8_t>> requests;
  std::vector<std::vector<uint8_t>> replies_before;  // as handed in
  size_t last_reply_size = 0;

 protected:
  // Records one E2h/E3h call, for shells that answer in their own way.
  void Remember(std::span<const uint8_t> request, std::span<uint8_t> reply) {
    requests.emplace_back(request.begin(), request.end());
    replies_before.emplace_back(reply.begin(), reply.end());
    last_reply_size = reply.size();
  }

 private:
  platform::CompletionCode AnswerWith(std::span<uint8_t> reply) {
    const size_t end = answer.reply_offset + answer.bytes.size();
    if (end > reply.size()) {
      ADD_FAILURE() << "scripted answer does not fit the reply buffer";
      return static_cast<platform::CompletionCode>(answer.code);
    }
    std::copy(answer.bytes.begin(), answer.bytes.end(),
              reply.begin() + static_cast<std::ptrdiff_t>(answer.reply_offset));
    return static_cast<platform::CompletionCode>(answer.code);
  }
};

}  // namespace plenzor::testing
