// Rank 0's side of the listings made by the other ranks: the read-ahead's
// workers ask here (List), and one thread of its own does all the talking
// with the ranks, so MPI is only ever called from one thread at a time.
// Each request goes to the rank that listed the directory's parent, which
// has the parent open, while it has fewer requests open than it has
// listers; else to the rank with the fewest open; and when every rank is
// that busy, the worker lists the directory itself.
//
// A rank that holds requests and sends nothing (no answer, and none of the
// messages a rank sends while it lists) for longer than the bound ends the
// run as a failed rank does. Some directories are listed here too and
// compared (Sampled): a rank whose listing differs is no longer asked, and
// its later share is listed here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "platform/listings/remote_lister.h"
#include "platform/mpi/mpi_job.h"

namespace plenzor::platform {

// The rank to ask, by what each rank has open and its listers: parent (the
// rank that listed the directory's parent; 0 for none) while it has room,
// else the rank with the fewest open that has room, the first of equals;
// only ranks still trusted. 0 when none has room.
int ChooseRank(const std::vector<size_t>& open,
               const std::vector<size_t>& listers,
               const std::vector<bool>& trusted, int parent);

// Whether rank 0 lists the directory at key too, to compare with a rank's
// listing: each block's own directory, and one in 64 of the others, chosen
// by their keys (the same directories on every run).
bool Sampled(const WalkKey& key);

class RankListings final : public RemoteLister {
 public:
  // check_interrupt throws when the run is to stop (a signal): a worker
  // that waits for a rank looks at it every few milliseconds. silence: how
  // long a rank that holds requests may send nothing.
  RankListings(MpiJob& job, std::function<void()> check_interrupt,
               std::chrono::milliseconds silence);
  // Tells every rank the run is over, once every request was answered.
  // When one was not (a rank failed, or the waiting stopped), no rank is
  // told: the walk ended the run on the failure, and the job is aborted.
  ~RankListings() override;
  RankListings(const RankListings&) = delete;
  RankListings& operator=(const RankListings&) = delete;

  std::unique_ptr<HostListing> List(const WalkKey& key,
                                    const FileIdentity& identity,
                                    dev_t root_device,
                                    const std::string& host_dir,
                                    int dir_fd) override;
  size_t Capacity() const override { return capacity_; }

  // One line for each rank no longer trusted, saying why.
  std::vector<std::string> Distrusted() const EXCLUDES(mutex_);

 private:
  struct Request {
    uint64_t id = 0;
    int rank = 0;
    std::string bytes;
    // The rank's answer; none when the run ends on a failure (failure_ or
    // talker_failure_ says which), thrown by the worker on its own thread.
    std::promise<std::optional<std::string>> answer;
  };

  // List's steps. Queue gives the request an ID and a rank and queues it
  // for the talker; false when no rank has room.
  bool Queue(const std::shared_ptr<Request>& request, const WalkKey& key,
             const FileIdentity& identity) EXCLUDES(mutex_);
  // The rank's answer, once it came; throws when the run ends first.
  std::string AwaitReply(const Request& request,
                         std::future<std::optional<std::string>>& answer)
      EXCLUDES(mutex_);
  // The request to rank is no longer open.
  void Settle(int rank) EXCLUDES(mutex_);
  bool Trusted(int rank) const EXCLUDES(mutex_);
  // Rank listed the directory at key: its sub-directories go there too.
  void RememberLister(const WalkKey& key, int rank) EXCLUDES(mutex_);

  void Talk(std::stop_token stop) EXCLUDES(mutex_);
  // The talker's state and the steps of its turns (rank_listings.cc).
  class Talker;
  // With no request left to answer, every rank is told the run is over.
  void SayDone();
  void FailAll(const std::string& why) EXCLUDES(mutex_);
  // The rank's listing of host_dir differs from this one's.
  void Distrust(int rank, const std::string& host_dir) EXCLUDES(mutex_);

  MpiJob& job_;
  const std::function<void()> check_interrupt_;
  const std::chrono::milliseconds silence_;
  size_t capacity_ = 0;
  bool answered_ = false;  // the talker's, until it is joined

  mutable Mutex mutex_;
  std::condition_variable changed_;  // a request to send, or a stop
  std::deque<std::shared_ptr<Request>> to_send_ GUARDED_BY(mutex_);
  std::vector<size_t> open_ GUARDED_BY(mutex_);   // per rank
  std::vector<bool> trusted_ GUARDED_BY(mutex_);  // per rank
  std::vector<std::string> distrusted_ GUARDED_BY(mutex_);
  size_t waiting_ GUARDED_BY(mutex_) = 0;  // workers in List
  uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  std::string failure_ GUARDED_BY(mutex_);
  // What the talker threw: given to every worker that waits or asks.
  std::exception_ptr talker_failure_ GUARDED_BY(mutex_);
  // Requests sent and not answered, by ID: the talker's alone (also when
  // it fails, with the lock held).
  std::unordered_map<uint64_t, std::shared_ptr<Request>> asked_;
  // Which rank listed each of the directories listed last, oldest first.
  std::unordered_map<WalkKey, int> listed_by_ GUARDED_BY(mutex_);
  std::deque<WalkKey> listed_order_ GUARDED_BY(mutex_);

  // What the talker sent to a rank that failed, kept past its end.
  std::vector<std::shared_ptr<Request>> unfinished_;
  std::jthread talker_;
};

}  // namespace plenzor::platform
