// Where an export's text goes as it is made, so that a large export (a
// row per directory and owner) is never held whole: what is put is gathered
// and handed on in chunks of about kChunk bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plenzor::report {

class TextSink {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  virtual ~TextSink() = default;

  void Put(std::string_view text) {
    gathered_ += text;
    if (gathered_.size() >= kChunk) Flush();
  }
  // Hands on what is gathered; the maker calls it once the text is whole.
  void Flush() {
    if (gathered_.empty()) return;
    WriteChunk(gathered_);
    gathered_.clear();
  }

 protected:
  // May throw; what is gathered is then dropped with the sink.
  virtual void WriteChunk(std::string_view chunk) = 0;

 private:
  std::string gathered_;
};

}  // namespace plenzor::report
