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

// The talker's own state while it talks with the ranks, and the steps of
// each of its turns. Only the talker thread makes and uses one.
class RankListings::Talker {
 public:
  explicit Talker(RankListings& listings)
      : listings_(listings),
        held_(static_cast<size_t>(listings.job_.size()), 0),
        heard_(static_cast<size_t>(listings.job_.size())) {}

  // Sends the requests, takes the answers and watches the ranks until the
  // stop was asked for and nothing is left to do; sets answered_ when
  // every request was answered.
  void TalkUntilDone(std::stop_token stop);

 private:
  using Clock = std::chrono::steady_clock;
  struct Sending {
    MPI_Request handle = MPI_REQUEST_NULL;
    std::shared_ptr<Request> request;
  };

  // The steps of a turn; the first three say whether anything came or
  // went.
  bool SendQueued();
  bool TakeCompletedSends();
  bool ReceiveMessages();
  // One message that came: an answer, a failure or a sign of life.
  void Receive(const MPI_Status& status);
  // A rank that holds requests and sent nothing for too long fails.
  void FailSilentRank();
  // With the stop asked for: whether the talk is over.
  bool TalkIsOver();
  void WaitForRequest();
  // The run ends on why: every request sent is given up.
  void Fail(const std::string& why);

  RankListings& listings_;
  // The requests sent and not answered, by ID (RankListings::asked_).
  std::unordered_map<uint64_t, std::shared_ptr<Request>>& asked_ =
      listings_.asked_;
  // The sends not yet complete: their bytes must live until then.
  std::deque<Sending> sending_;
  // Per rank: the requests sent and not answered, and when it was last
  // heard from (or when it was sent a request with none open).
  std::vector<size_t> held_;
  std::vector<Clock::time_point> heard_;
  std::string failed_;  // once set, nothing more is said to any rank
};

void RankListings::Talk(std::stop_token stop) {
  try {
    Talker(*this).TalkUntilDone(stop);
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

void RankListings::Talker::TalkUntilDone(std::stop_token stop) {
  for (;;) {
    const bool sent = SendQueued();
    const bool completed = TakeCompletedSends();
    const bool received = ReceiveMessages();
    // Everything that came was taken first: a talker that was held up
    // itself blames no rank for it.
    FailSilentRank();
    if (stop.stop_requested() && TalkIsOver()) return;
    if (!sent && !completed && !received) WaitForRequest();
  }
}

bool RankListings::Talker::SendQueued() {
  std::deque<std::shared_ptr<Request>> batch;
  {
    MutexLock lock(listings_.mutex_);
    batch.swap(listings_.to_send_);
  }
  for (auto& request : batch) {
    if (!failed_.empty()) {
      request->answer.set_value(std::nullopt);
      continue;
    }
    Sending send{MPI_REQUEST_NULL, request};
    const int code = MPI_Isend(request->bytes.data(),
                               static_cast<int>(request->bytes.size()),
                               MPI_BYTE, request->rank, kTagRequest,
                               listings_.job_.comm(), &send.handle);
    asked_.emplace(request->id, request);
    if (held_[static_cast<size_t>(request->rank)]++ == 0) {
      heard_[static_cast<size_t>(request->rank)] = Clock::now();
    }
    if (code != MPI_SUCCESS) {
      Fail(listings_.job_.Name(request->rank) + ": " + MpiErrorText(code));
      continue;
    }
    sending_.push_back(std::move(send));
  }
  return !batch.empty();
}

bool RankListings::Talker::TakeCompletedSends() {
  bool completed = false;
  while (!sending_.empty() && failed_.empty()) {
    int done = 0;
    const int code =
        MPI_Test(&sending_.front().handle, &done, MPI_STATUS_IGNORE);
    if (code != MPI_SUCCESS) {
      Fail(listings_.job_.Name(sending_.front().request->rank) + ": " +
           MpiErrorText(code));
      break;
    }
    if (!done) break;
    sending_.pop_front();
    completed = true;
  }
  return completed;
}

bool RankListings::Talker::ReceiveMessages() {
  bool received = false;
  while (failed_.empty()) {
    int waiting = 0;
    MPI_Status status;
    const int code = MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG,
                                listings_.job_.comm(), &waiting, &status);
    if (code != MPI_SUCCESS) {
      Fail("rank 0: " + MpiErrorText(code));
      break;
    }
    if (!waiting) break;
    received = true;
    Receive(status);
  }
  return received;
}

void RankListings::Talker::Receive(const MPI_Status& status) {
  const MpiJob& job = listings_.job_;
  int size = 0;
  MPI_Get_count(&status, MPI_BYTE, &size);
  std::string message(static_cast<size_t>(size), '\0');
  const int code = MPI_Recv(message.data(), size, MPI_BYTE, status.MPI_SOURCE,
                            status.MPI_TAG, job.comm(), MPI_STATUS_IGNORE);
  if (code != MPI_SUCCESS) {
    Fail(job.Name(status.MPI_SOURCE) + ": " + MpiErrorText(code));
    return;
  }
  if (status.MPI_TAG == kTagFailed) {
    Fail(job.Name(status.MPI_SOURCE) + ": " + message);
    return;
  }
  heard_[static_cast<size_t>(status.MPI_SOURCE)] = Clock::now();
  if (status.MPI_TAG == kTagAlive) return;
  std::string_view in = message;
  uint64_t id = 0;
  const auto found = TakeValue(in, id) ? asked_.find(id) : asked_.end();
  if (status.MPI_TAG != kTagReply || found == asked_.end()) {
    Fail(job.Name(status.MPI_SOURCE) + ": an answer to no request");
    return;
  }
  --held_[static_cast<size_t>(found->second->rank)];
  found->second->answer.set_value(std::string(in));
  asked_.erase(found);
}

void RankListings::Talker::FailSilentRank() {
  if (!failed_.empty()) return;
  const Clock::time_point now = Clock::now();
  for (int rank = 1; rank < listings_.job_.size(); ++rank) {
    const auto r = static_cast<size_t>(rank);
    if (held_[r] != 0 && now - heard_[r] > listings_.silence_) {
      Fail(listings_.job_.Name(rank) + ": sent nothing for " +
           DurationText(listings_.silence_) + " while it had " +
           std::to_string(held_[r]) + " listing" + (held_[r] == 1 ? "" : "s") +
           " to make");
      return;
    }
  }
}

bool RankListings::Talker::TalkIsOver() {
  MutexLock lock(listings_.mutex_);
  if (!listings_.to_send_.empty() || listings_.waiting_ != 0) return false;
  if (asked_.empty() && sending_.empty() && failed_.empty()) {
    listings_.answered_ = true;
    return true;
  }
  if (failed_.empty() && asked_.empty()) return false;
  // Nobody waits for what is still open (a rank failed, or the run was
  // stopped): sends that may never complete keep their bytes until the
  // job ends.
  for (Sending& send : sending_) listings_.unfinished_.push_back(send.request);
  return true;
}

void RankListings::Talker::WaitForRequest() {
  MutexLock lock(listings_.mutex_);
  lock.WaitUntil(
      listings_.changed_, Clock::now() + kIdleWait,
      [&]() REQUIRES(listings_.mutex_) { return !listings_.to_send_.empty(); });
}

void RankListings::Talker::Fail(const std::string& why) {
  if (failed_.empty()) failed_ = why;
  listings_.FailAll(failed_);
  for (auto& [id, request] : asked_) request->answer.set_value(std::nullopt);
  asked_.clear();
}

}  // namespace plenzor::platform
