// Numbered output channels on the console or a disk file. A line is print
// items joined with nothing between them; TAB columns count from 1; lines
// end with carriage return and line feed.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace plenzor::report {

class OutputChannel {
 public:
  int number() const { return number_; }
  // Characters written since the last line end.
  uint16_t column() const { return column_; }

  void PrintText(std::string_view text);
  void PrintNumber(int64_t value);  // the numeric print item
  void PrintTab(int n);
  void EndLine();
  // A console channel's output goes out now, not when the console next
  // gathers enough (a file channel's lines are out at every line end).
  void PutOut();

 private:
  friend class Channels;
  enum class Target { kConsole, kFile };
  OutputChannel(platform::Dos& dos, int number, Target target,
                platform::FileHandle file)
      : dos_(dos), number_(number), target_(target), file_(file) {}
  void Write(std::string_view bytes);
  // The gathered line goes out: to the console, or to the file.
  void Flush();
  void WriteConsoleLine();   // a console channel's gathered bytes go out
  DosResult WritePending();  // as Flush, giving the DOS error

  platform::Dos& dos_;
  int number_;
  Target target_;
  platform::FileHandle file_;
  uint16_t column_ = 0;
  // The items until the line end (or a console channel's PutOut or close),
  // written at once: one write a line, not one an item.
  std::string pending_;
};

// The channel table of a run. Failures are run-time errors (RunTimeError):
// 64 for an empty name or one with "*" or "?", 75 for a file that may not be
// written or a directory of that name, 76 for a missing directory, 61 for a
// full disk. A file channel's lines reach the file at every line end, so the
// file holds every line written so far whatever ends the run, and only
// whole lines when an ending unwinds (CloseUnwinding, the destructor).
class Channels {
 public:
  explicit Channels(platform::Dos& dos) : dos_(dos) {}
  ~Channels();  // closes what is still open, as CloseUnwinding does

  OutputChannel& OpenConsole();
  OutputChannel& OpenReplace(std::string_view file_name, bool exclusive);
  OutputChannel& OpenAppend(std::string_view file_name);
  void CloseChannel(OutputChannel& channel);
  // Closes the channel as an ending that unwinds does, quietly: a file
  // channel's unfinished line is dropped, so the file holds whole lines
  // only; a console channel's goes out. Never raises.
  void CloseUnwinding(OutputChannel& channel);

 private:
  int NextFreeNumber() const;
  void CloseQuietly(OutputChannel& channel);
  platform::Dos& dos_;
  std::list<OutputChannel> open_;
};

}  // namespace plenzor::report
