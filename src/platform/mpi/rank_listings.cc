#include "platform/mpi/rank_listings.h"

#include <chrono>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/linux/quiet_threads.h"
#include "platform/listings/listing_wire.h"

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

}  // namespace

RankListings::RankListings(MpiJob& job, std::function<void()> check_interrupt)
    : job_(job), check_interrupt_(std::move(check_interrupt)) {
  MutexLock lock(mutex_);
  open_.assign(static_cast<size_t>(job.size()), 0);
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

std::string RankListings::Failure() const {
  MutexLock lock(mutex_);
  return failure_;
}

void RankListings::SayDone() {
  for (int rank = 1; rank < job_.size(); ++rank) {
    MPI_Send(nullptr, 0, MPI_BYTE, rank, kTagDone, job_.comm());
  }
}

std::unique_ptr<HostListing> RankListings::List(const WalkKey& key,
                                                const FileIdentity& identity,
                                                dev_t root_device,
                                                const std::string& host_dir) {
  auto request = std::make_shared<Request>();
  std::future<std::string> answer = request->answer.get_future();
  {
    MutexLock lock(mutex_);
    if (talker_failure_) std::rethrow_exception(talker_failure_);
    if (!failure_.empty()) throw ListerFailed(failure_);
    int best = 0;
    const auto parent = listed_by_.find(key.substr(0, key.rfind('\0')));
    if (parent != listed_by_.end() &&
        open_[parent->second] < job_.ListersOf(parent->second)) {
      best = parent->second;
    }
    for (int rank = 1; best == 0 && rank < job_.size(); ++rank) {
      if (open_[rank] < job_.ListersOf(rank) &&
          (best == 0 || open_[rank] < open_[best])) {
        best = rank;
      }
    }
    if (best == 0) return nullptr;  // every rank is busy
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
  const auto done = [&] {
    {
      MutexLock lock(mutex_);
      --open_[request->rank];
      --waiting_;
    }
    changed_.notify_all();
  };
  const auto remember = [&] {
    MutexLock lock(mutex_);
    if (!listed_by_.emplace(key, request->rank).second) return;
    listed_order_.push_back(key);
    if (listed_order_.size() > kRanksRemembered) {
      listed_by_.erase(listed_order_.front());
      listed_order_.pop_front();
    }
  };
  std::string reply;
  try {
    while (answer.wait_for(kInterruptLook) == std::future_status::timeout) {
      check_interrupt_();
    }
    reply = answer.get();
  } catch (...) {
    done();
    throw;
  }
  done();
  // The answer: whether the rank listed it, its device for the volume, and
  // the listing.
  std::string_view in = reply;
  uint8_t listed = 0;
  uint64_t their_root = 0;
  if (!TakeValue(in, listed) || !TakeValue(in, their_root) || listed == 0) {
    return nullptr;
  }
  auto listing = ReadListing(in, host_dir,
                             {their_root, static_cast<uint64_t>(root_device)});
  if (listing != nullptr) remember();
  return listing;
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
    for (auto& request : to_send_)
      request->answer.set_exception(talker_failure_);
    to_send_.clear();
    for (auto& [id, request] : asked_) {
      request->answer.set_exception(talker_failure_);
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
  std::string failed;  // once set, nothing more is said to any rank
  const auto fail = [&](const std::string& why) {
    if (failed.empty()) failed = why;
    FailAll(failed);
    for (auto& [id, request] : asked) {
      request->answer.set_exception(
          std::make_exception_ptr(ListerFailed(failed)));
    }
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
        request->answer.set_exception(
            std::make_exception_ptr(ListerFailed(failed)));
        continue;
      }
      Sending send{MPI_REQUEST_NULL, request};
      const int code = MPI_Isend(
          request->bytes.data(), static_cast<int>(request->bytes.size()),
          MPI_BYTE, request->rank, kTagRequest, job_.comm(), &send.handle);
      asked.emplace(request->id, request);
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
      std::string_view in = message;
      uint64_t id = 0;
      const auto found = TakeValue(in, id) ? asked.find(id) : asked.end();
      if (status.MPI_TAG != kTagReply || found == asked.end()) {
        fail(job_.Name(status.MPI_SOURCE) + ": an answer to no request");
        break;
      }
      found->second->answer.set_value(std::string(in));
      asked.erase(found);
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
