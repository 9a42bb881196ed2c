// The history file ("/H:"): its name and place checked before the scan, by
// the export's rules, and the database in it checked to be a history of
// ours; at the end the run added to it in one step, or nothing of it.
#pragma once

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/history_store.h"

namespace plenzor {

class HistoryFile {
 public:
  // Raises error 64 at 500 for a name that is empty, holds a wildcard,
  // decodes to a path, or reaches the report file's or the export's entry
  // (or theirs of its journal names: every file the database may make
  // beside it); a DOS error at 510 where the name or one of its journal
  // names is anything but a regular file with one name that may be written,
  // or the store refuses the file (not a history of ours, a newer one).
  HistoryFile(platform::Dos& dos, platform::HistoryStore& store,
              const std::string& name, const std::string& report_path,
              const std::string& export_path);
  // Whatever was begun and not committed is taken back.
  ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // Begins adding `run` (see HistoryStore::BeginAdd); a failure is raised
  // at 520.
  void Begin(const platform::HistoryRun& run, platform::HistoryRun& previous,
             bool& found, size_t points,
             std::vector<platform::HistoryPoint>& line);
  // Makes the run part of the history; a failure is raised at 520.
  void Commit();

 private:
  platform::HistoryStore& store_;
  bool begun_ = false;
};

}  // namespace plenzor
