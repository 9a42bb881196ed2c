// The program as one rank of an MPI job. Rank 0 is the program: command
// line, console, keyboard, report and export, and the walk; its read-ahead
// workers ask the other ranks for listings (RankListings). Every other
// rank only lists the directories rank 0 asks for (ServeListings) and
// ends when rank 0 says the run is over.
#pragma once

#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/checked.h"

namespace plenzor::platform {

// What the ranks send each other, by tag.
enum MpiTag : int {
  kTagRequest = 1,  // rank 0 to a rank: list this directory
  kTagReply = 2,    // a rank to rank 0: the listing, or none
  kTagFailed = 3,   // a rank to rank 0: it cannot go on, and why
  kTagDone = 4,     // rank 0 to every rank: the run is over
  kTagAlive = 5,    // a rank to rank 0: it is still listing what it holds
};

// How long a rank that holds requests may send nothing before the run
// ends on it: PLENZOR_RANK_TIMEOUT seconds, 1 to 86400; 30 when unset.
// Refused, with one line, when it is set to anything else.
inline constexpr const char* kRankTimeoutVariable = "PLENZOR_RANK_TIMEOUT";
inline constexpr uint64_t kMostRankTimeout = 86400;
Checked<std::chrono::seconds> RankTimeoutFromEnvironment();

class MpiJob {
 public:
  // Starts MPI with the thread level the program needs (any one thread
  // at a time: rank 0 talks from a thread of its own). Refused, and `job`
  // left null, when MPI could not start; refused with `job` set when it
  // cannot give what the program needs (the caller then ends the job,
  // with AbortAtEnd). `job` is set whenever MPI started, so that its end
  // is always made.
  static Checked<void> Start(int& argc, char**& argv,
                             std::unique_ptr<MpiJob>& job);
  ~MpiJob();  // MPI_Finalize, or MPI_Abort after Abort was asked for
  MpiJob(const MpiJob&) = delete;
  MpiJob& operator=(const MpiJob&) = delete;

  int rank() const { return rank_; }
  int size() const { return static_cast<int>(hosts_.size()); }
  MPI_Comm comm() const { return comm_; }
  // How many listings each rank makes at once.
  size_t ListersOf(int rank) const { return listers_[rank]; }
  const std::vector<size_t>& Listers() const { return listers_; }
  // "rank n on host h".
  std::string Name(int rank) const;
  // The job ends with this status on every rank (a rank has failed, and
  // the others may wait for it for ever).
  void AbortAtEnd(int status) { abort_status_ = status; }

 private:
  MpiJob() = default;

  MPI_Comm comm_ = MPI_COMM_NULL;
  int rank_ = 0;
  std::vector<std::string> hosts_;  // where each rank runs (Name)
  std::vector<size_t> listers_;
  int abort_status_ = -1;
};

// The text of an MPI error code.
std::string MpiErrorText(int code);

}  // namespace plenzor::platform
