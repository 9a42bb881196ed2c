#include "report/output_channel.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "common/run_time_error.h"
#include "report/bad_file_name.h"
#include "report/number_text.h"

namespace plenzor::report {
namespace {

void CheckFileName(std::string_view file_name) {
  if (IsBadFileName(file_name)) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kReportBadName);
  }
}

}  // namespace

void OutputChannel::PrintText(std::string_view text) {
  Write(text);
  // Held at its largest value rather than wrapping, so a TAB after an
  // absurdly long text still starts a new line.
  size_t column = std::min<size_t>(size_t{column_} + text.size(),
                                   std::numeric_limits<uint16_t>::max());
  column_ = static_cast<uint16_t>(column);
}

void OutputChannel::PrintNumber(int64_t value) {
  NumberBuffer buffer;
  PrintText(NumericItem(value, buffer));
}

void OutputChannel::PrintTab(int n) {
  int target = std::max(n, 1) - 1;
  if (column_ > target) EndLine();
  // Blanks from a constant, a piece at a time: no text made per TAB.
  static constexpr std::string_view kBlanks =
      "                                                                ";
  while (column_ < target) {
    PrintText(kBlanks.substr(
        0, std::min<size_t>(kBlanks.size(), size_t(target - column_))));
  }
}

void OutputChannel::EndLine() {
  Write("\r\n");
  column_ = 0;
  Flush();
}

void OutputChannel::PutOut() {
  if (target_ != Target::kConsole) return;
  WriteConsoleLine();
  dos_.FlushConsole();
}

void OutputChannel::Write(std::string_view bytes) { pending_.append(bytes); }

void OutputChannel::WriteConsoleLine() {
  if (pending_.empty()) return;
  dos_.WriteConsole(pending_);
  pending_.clear();  // keeps its room for the next line
}

DosResult OutputChannel::WritePending() {
  if (pending_.empty()) return platform::DosError::kNone;
  // Taken out first: a failed line is not tried again at the close.
  std::string line = std::move(pending_);
  pending_.clear();
  return dos_.WriteFile(file_, line);
}

void OutputChannel::Flush() {
  if (target_ == Target::kConsole) {
    WriteConsoleLine();
    return;
  }
  if (const DosResult written = WritePending(); !written.ok()) {
    RaiseFileWriteError(written, FailurePlace::kReportWrite);
  }
}

Channels::~Channels() {
  for (OutputChannel& channel : open_) CloseQuietly(channel);
}

void Channels::CloseQuietly(OutputChannel& channel) {
  try {
    if (channel.target_ == OutputChannel::Target::kFile) {
      // Half a line is no line of the report: it is never written.
      channel.pending_.clear();
      dos_.CloseFile(channel.file_);
    } else {
      channel.WriteConsoleLine();
      dos_.FlushConsole();
    }
  } catch (...) {
    // Closing at an ending never raises.
  }
}

void Channels::CloseUnwinding(OutputChannel& channel) {
  const auto found =
      std::find_if(open_.begin(), open_.end(),
                   [&](const OutputChannel& c) { return &c == &channel; });
  if (found == open_.end()) return;
  CloseQuietly(*found);
  open_.erase(found);
}

int Channels::NextFreeNumber() const {
  int number = 1;
  while (std::any_of(open_.begin(), open_.end(), [&](const OutputChannel& c) {
    return c.number_ == number;
  })) {
    ++number;
  }
  return number;
}

OutputChannel& Channels::OpenConsole() {
  open_.push_back(OutputChannel(dos_, NextFreeNumber(),
                                OutputChannel::Target::kConsole, -1));
  return open_.back();
}

OutputChannel& Channels::OpenReplace(std::string_view file_name,
                                     bool exclusive) {
  CheckFileName(file_name);
  platform::FileHandle handle = -1;
  if (const DosResult opened = dos_.OpenReplace(file_name, exclusive, handle);
      !opened.ok()) {
    // No room for the new file is a full disk, as at a write.
    RaiseFileWriteError(opened, FailurePlace::kReportCreate);
  }
  open_.push_back(OutputChannel(dos_, NextFreeNumber(),
                                OutputChannel::Target::kFile, handle));
  return open_.back();
}

OutputChannel& Channels::OpenAppend(std::string_view file_name) {
  CheckFileName(file_name);
  platform::FileHandle handle = -1;
  if (const DosResult opened = dos_.OpenAppend(file_name, handle);
      !opened.ok()) {
    RaiseFileWriteError(opened, FailurePlace::kReportAppend);
  }
  // A device cannot be opened for appending.
  if (dos_.HandleIsDevice(handle)) {
    dos_.CloseFile(handle);
    RaiseRunTimeError(ErrorNumber::kBadFileMode, FailurePlace::kReportAppend);
  }
  open_.push_back(OutputChannel(dos_, NextFreeNumber(),
                                OutputChannel::Target::kFile, handle));
  return open_.back();
}

void Channels::CloseChannel(OutputChannel& channel) {
  auto found =
      std::find_if(open_.begin(), open_.end(),
                   [&](const OutputChannel& c) { return &c == &channel; });
  if (found == open_.end()) return;
  DosResult written;
  DosResult closed;
  if (found->target_ == OutputChannel::Target::kFile) {
    // The handle is given back even when the last line cannot be written.
    written = found->WritePending();
    closed = dos_.CloseFile(found->file_);
  } else {
    found->WriteConsoleLine();
    dos_.FlushConsole();
  }
  open_.erase(found);
  if (!written.ok()) RaiseFileWriteError(written, FailurePlace::kReportWrite);
  // A close can still fail a write the host held back: a full disk is 61,
  // as for any write.
  if (!closed.ok()) RaiseFileWriteError(closed, FailurePlace::kReportClose);
}

}  // namespace plenzor::report
