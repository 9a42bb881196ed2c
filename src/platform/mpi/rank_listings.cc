#include "platform/mpi/rank_listings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/linux/quiet_threads.h"
#include "platform/linux/unique_fd.h"
#include "platform/listings/listing_wire.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

// While nothing comes or goes, the talker looks again this often: a
// blocking MPI call would keep a CPU busy for as long as it waits.
constexpr auto kIdleWait = std::chrono::microseconds(50);
// Directories whose lister is remembered for the requests of their
// sub-directories: the walk asks for those soon after.
constexpr size_t kRanksRemembered = 4096;
// How often a worker waiting for a rank looks for a request to stop.
constexpr auto kInterruptLook = std::chrono::milliseconds(20);
// One directory in this many (besides each block's own) is listed here too.
constexpr uint64_t kOneSampledIn = 64;

// FNV-1a: a hash that is the same on every machine and every run.
uint64_t StableHash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  }
  return hash;
}

// The directory open as dir_fd listed here, known as host_dir; nullptr
// when it cannot be listed.
std::unique_ptr<HostListing> ListHere(int dir_fd, dev_t root_device,
                                      const std::string& host_dir) {
  const UniqueFd fd(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return nullptr;
  auto listing = std::make_unique<HostListing>();
  listing->host_dir = host_dir;
  ListOwnDirectory(fd.get(), st, root_device, /*stat_threads=*/1, *listing);
  if (listing->error != 0) return nullptr;
  return listing;
}

// The listing in a rank's answer: whether the rank listed it, its device
// for the volume, and the listing. nullptr when it did not list it.
std::unique_ptr<HostListing> ListingIn(std::string_view answer,
                                       const std::string& host_dir,
                                       dev_t root_device) {
  uint8_t listed = 0;
  uint64_t their_root = 0;
  if (!TakeValue(answer, listed) || !TakeValue(answer, their_root) ||
      listed == 0) {
    return nullptr;
  }
  return ReadListing(answer, host_dir,
                     {their_root, static_cast<uint64_t>(root_device)});
}

std::string DurationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                        : std::to_string(ms) + " ms";
}

}  // namespace

int ChooseRank(const std::vector<size_t>& open,
               const std::vector<size_t>& listers,
               const std::vector<bool>& trusted, int parent) {
  const auto has_room = [&](int rank) {
    const auto r = static_cast<size_t>(rank);
    return trusted[r] && open[r] < listers[r];
  };
  if (parent > 0 && has_room(parent)) return parent;
  int best = 0;
  for (int rank = 1; rank < static_cast<int>(open.size()); ++rank) {
    if (has_room(rank) && (best == 0 || open[static_cast<size_t>(rank)] <
                                            open[static_cast<size_t>(best)])) {
      best = rank;
    }
  }
  return best;
}

bool Sampled(const WalkKey& key) {
  const size_t first = key.find('\0');
  if (first != key.npos && key.find('\0', first + 1) == key.npos) {
    return true;  // a block's own directory
  }
  return StableHash(key) % kOneSampledIn == 0;
}

RankListings::RankListings(MpiJob& job, std::function<void()> check_interrupt,
                           std::chrono::milliseconds silence)
    : job_(job),
      check_interrupt_(std::move(check_interrupt)),
      silence_(silence) {
  MutexLock lock(mutex_);
  open_.assign(static_cast<size_t>(job.size()), 0);
  trusted_.assign(static_cast<size_t>(job.size()), true);
  for (int rank = 1; rank < job.size(); ++rank) {
    capacity_ += job.ListersOf(rank);
  }
  talker_ = StartQuietThread([this](std::stop_token stop) { Talk(stop); });
}

RankListings::~RankListings() {
  talker_.request_stop();
  changed_.notify_all();
  talker_.join();
  if (answered_) SayDone();
}

std::vector<std::string> RankListings::Distrusted() const {
  MutexLock lock(mutex_);
  return distrusted_;
}

void RankListings::Distrust(int rank, const std::string& host_dir) {
  MutexLock lock(mutex_);
  if (!trusted_[static_cast<size_t>(rank)]) return;
  trusted_[static_cast<size_t>(rank)] = false;
  distrusted_.push_back(job_.Name(rank) + ": its listing of " +
                        ShowInMessage(host_dir) +
                        " was not this machine's; rank 0 listed its share "
                        "from then on");
}

void RankListings::SayDone() {
  for (int rank = 1; rank < job_.size(); ++rank) {
    MPI_Send(nullptr, 0, MPI_BYTE, rank, kTagDone, job_.comm());
  }
}

std::unique_ptr<HostListing> RankListings::List(const WalkKey& key,
                                                const FileIdentity& identity,
                                                dev_t root_device,
                                                const std::string& host_dir,
                                                int dir_fd) {
  auto request = std::make_shared<Request>();
  std::future<std::optional<std::string>> answer = request->answer.get_future();
  if (!Queue(request, key, identity)) return nullptr;
  const std::string reply = AwaitReply(*request, answer);
  auto listing = ListingIn(reply, host_dir, root_device);
  if (listing == nullptr || !Trusted(request->rank)) return nullptr;
  if (Sampled(key)) {
    auto here = ListHere(dir_fd, root_device, host_dir);
    if (here == nullptr) return nullptr;  // the worker tries again itself
    if (!SameListing(*listing, *here)) {
      Distrust(request->rank, host_dir);
      return here;
    }
  }
  RememberLister(key, request->rank);
  return listing;
}

bool RankListings::Queue(const std::shared_ptr<Request>& request,
                         const WalkKey& key, const FileIdentity& identity) {
  {
    MutexLock lock(mutex_);
    if (talker_failure_) std::rethrow_exception(talker_failure_);
    if (!failure_.empty()) throw ListerFailed(failure_);
    const auto parent = listed_by_.find(key.substr(0, key.rfind('\0')));
    const int best =
        ChooseRank(open_, job_.Listers(), trusted_,
                   parent != listed_by_.end() ? parent->second : 0);
    if (best == 0) return false;  // every rank is busy, or none trusted
    ++open_[best];
    ++waiting_;
    request->id = next_id_++;
    request->rank = best;
    AppendValue(request->bytes, request->id);
    AppendValue(request->bytes, identity.inode);
    request->bytes.append(key);
    to_send_.push_back(request);
  }
  changed_.notify_one();
  return true;
}

std::string RankListings::AwaitReply(
    const Request& request, std::future<std::optional<std::string>>& answer) {
  std::optional<std::string> reply;
  try {
    while (answer.wait_for(kInterruptLook) == std::future_status::timeout) {
      check_interrupt_();
    }
    reply = answer.get();
  } catch (...) {
    Settle(request.rank);
    throw;
  }
  Settle(request.rank);
  if (!reply) {
    // The run ends: on what the talker threw, or on the failed rank.
    MutexLock lock(mutex_);
    if (talker_failure_) std::rethrow_exception(talker_failure_);
    throw ListerFailed(failure_);
  }
  return std::move(*reply);
}

void RankListings::Settle(int rank) {
  {
    MutexLock lock(mutex_);
    --open_[rank];
    --waiting_;
  }
  changed_.notify_all();
}

bool RankListings::Trusted(int rank) const {
  MutexLock lock(mutex_);
  return trusted_[static_cast<size_t>(rank)];
}

void RankListings::RememberLister(const WalkKey& key, int rank) {
  MutexLock lock(mutex_);
  if (!listed_by_.emplace(key, rank).second) return;
  listed_order_.push_back(key);
  if (listed_order_.size() > kRanksRemembered) {
    listed_by_.erase(listed_order_.front());
    listed_order_.pop_front();
  }
}

void RankListings::FailAll(const std::string& why) {
  MutexLock lock(mutex_);
  if (failure_.empty()) failure_ = why;
}

void RankListings::Talk(std::stop_token stop) {
  try {
    TalkUntilDone(stop);
  } catch (...) {
    // Out of memory, say: every worker that waits, and every one that
    // asks from now on, gets it, and the walk ends the run on it (error 7).
    MutexLock lock(mutex_);
    talker_failure_ = std::current_exception();
    for (auto& request : to_send_) request->answer.set_value(std::nullopt);
    to_send_.clear();
    for (auto& [id, request] : asked_) {
      request->answer.set_value(std::nullopt);
    }
    asked_.clear();
  }
}

void RankListings::TalkUntilDone(std::stop_token stop) {
  // The talker's own: the sends not yet complete (their bytes must live
  // until then).
  auto& asked = asked_;
  struct Sending {
    MPI_Request handle = MPI_REQUEST_NULL;
    std::shared_ptr<Request> request;
  };
  std::deque<Sending> sending;
  // Per rank: the requests sent and not answered, and when it was last
  // heard from (or when it was sent a request with none open).
  using Clock = std::chrono::steady_clock;
  std::vector<size_t> held(static_cast<size_t>(job_.size()), 0);
  std::vector<Clock::time_point> heard(static_cast<size_t>(job_.size()));
  std::string failed;  // once set, nothing more is said to any rank
  const auto fail = [&](const std::string& why) {
    if (failed.empty()) failed = why;
    FailAll(failed);
    for (auto& [id, request] : asked) request->answer.set_value(std::nullopt);
    asked.clear();
  };

  for (;;) {
    bool moved = false;
    std::deque<std::shared_ptr<Request>> batch;
    {
      MutexLock lock(mutex_);
      batch.swap(to_send_);
    }
    for (auto& request : batch) {
      moved = true;
      if (!failed.empty()) {
        request->answer.set_value(std::nullopt);
        continue;
      }
      Sending send{MPI_REQUEST_NULL, request};
      const int code = MPI_Isend(
          request->bytes.data(), static_cast<int>(request->bytes.size()),
          MPI_BYTE, request->rank, kTagRequest, job_.comm(), &send.handle);
      asked.emplace(request->id, request);
      if (held[static_cast<size_t>(request->rank)]++ == 0) {
        heard[static_cast<size_t>(request->rank)] = Clock::now();
      }
      if (code != MPI_SUCCESS) {
        fail(job_.Name(request->rank) + ": " + MpiErrorText(code));
        continue;
      }
      sending.push_back(std::move(send));
    }
    while (!sending.empty() && failed.empty()) {
      int done = 0;
      const int code =
          MPI_Test(&sending.front().handle, &done, MPI_STATUS_IGNORE);
      if (code != MPI_SUCCESS) {
        fail(job_.Name(sending.front().request->rank) + ": " +
             MpiErrorText(code));
        break;
      }
      if (!done) break;
      sending.pop_front();
      moved = true;
    }
    while (failed.empty()) {
      int waiting = 0;
      MPI_Status status;
      int code = MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, job_.comm(), &waiting,
                            &status);
      if (code != MPI_SUCCESS) {
        fail("rank 0: " + MpiErrorText(code));
        break;
      }
      if (!waiting) break;
      moved = true;
      int size = 0;
      MPI_Get_count(&status, MPI_BYTE, &size);
      std::string message(static_cast<size_t>(size), '\0');
      code = MPI_Recv(message.data(), size, MPI_BYTE, status.MPI_SOURCE,
                      status.MPI_TAG, job_.comm(), MPI_STATUS_IGNORE);
      if (code != MPI_SUCCESS) {
        fail(job_.Name(status.MPI_SOURCE) + ": " + MpiErrorText(code));
        break;
      }
      if (status.MPI_TAG == kTagFailed) {
        fail(job_.Name(status.MPI_SOURCE) + ": " + message);
        break;
      }
      const auto from = static_cast<size_t>(status.MPI_SOURCE);
      heard[from] = Clock::now();
      if (status.MPI_TAG == kTagAlive) continue;
      std::string_view in = message;
      uint64_t id = 0;
      const auto found = TakeValue(in, id) ? asked.find(id) : asked.end();
      if (status.MPI_TAG != kTagReply || found == asked.end()) {
        fail(job_.Name(status.MPI_SOURCE) + ": an answer to no request");
        break;
      }
      --held[static_cast<size_t>(found->second->rank)];
      found->second->answer.set_value(std::string(in));
      asked.erase(found);
    }
    // Everything that came was taken first: a talker that was held up
    // itself blames no rank for it.
    if (failed.empty()) {
      const Clock::time_point now = Clock::now();
      for (int rank = 1; rank < job_.size(); ++rank) {
        const auto r = static_cast<size_t>(rank);
        if (held[r] != 0 && now - heard[r] > silence_) {
          fail(job_.Name(rank) + ": sent nothing for " +
               DurationText(silence_) + " while it had " +
               std::to_string(held[r]) + " listing" +
               (held[r] == 1 ? "" : "s") + " to make");
          break;
        }
      }
    }
    if (stop.stop_requested()) {
      MutexLock lock(mutex_);
      if (to_send_.empty() && waiting_ == 0) {
        if (asked.empty() && sending.empty() && failed.empty()) {
          answered_ = true;
          return;
        }
        if (!failed.empty() || !asked.empty()) {
          // Nobody waits for what is still open (a rank failed, or the run
          // was stopped): sends that may never complete keep their bytes
          // until the job ends.
          for (Sending& send : sending) unfinished_.push_back(send.request);
          return;
        }
      }
    }
    if (!moved) {
      MutexLock lock(mutex_);
      lock.WaitUntil(changed_, std::chrono::steady_clock::now() + kIdleWait,
                     [&]() REQUIRES(mutex_) { return !to_send_.empty(); });
    }
  }
}

}  // namespace plenzor::platform
