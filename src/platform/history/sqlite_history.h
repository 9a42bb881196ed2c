// The history of runs in an SQLite database file (schema below and in
// docs/exports.md): each run one transaction, so a run is in the file whole or
// not at all, whatever stops it (SQLite's rollback journal). The file is
// reached only through DirectoryVfs: an entry of its directory, held open,
// never a path resolved again. A file that is not a history of ours (no
// SQLite file, another application's, a newer schema's, tables of another
// shape) is refused before anything in it can change.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_host/host_dos.h"
#include "platform/history_store.h"

struct sqlite3;

namespace plenzor::platform {

class DirectoryVfs;

// How long a run waits for another run's lock before it gives up.
inline constexpr int kHistoryBusyMilliseconds = 5000;

class SqliteHistory : public HistoryStore {
 public:
  explicit SqliteHistory(HostDos& dos);
  ~SqliteHistory() override;

  DosResult Open(std::string_view path) override;
  DosResult BeginAdd(const HistoryRun& run, HistoryRun& previous, bool& found,
                     size_t points, std::vector<HistoryPoint>& line) override;
  DosResult Commit() override;
  void Abandon() override;

 private:
  DosResult Connect();
  DosResult CheckHead();
  DosResult CheckSchema(bool& empty);
  DosResult ConnectMade();
  DosResult BeginWrite(bool with_directories);
  // A failed step of adding: its error, the transaction abandoned.
  DosResult FailedAdding(int code);
  // A failed SQLite call: its DOS error, and what it was doing and why.
  DosResult Failed(int code, std::string_view doing);
  // The file is none of ours: 5, and why.
  DosResult Refused(std::string_view why) const;

  HostDos& dos_;
  std::unique_ptr<DirectoryVfs> files_;
  sqlite3* db_ = nullptr;
  bool in_transaction_ = false;
  // Whether the file holds the table of directories yet.
  bool has_directories_ = false;
};

}  // namespace plenzor::platform
