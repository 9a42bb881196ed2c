#include "platform/mpi/listing_service.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "platform/linux/quiet_threads.h"
#include "platform/listings/keyed_directories.h"
#include "platform/listings/listing_wire.h"

namespace plenzor::platform {

namespace {

constexpr auto kIdleWait = std::chrono::microseconds(50);
// While it holds requests, the rank says it is still there this often:
// rank 0 ends the run on a rank that holds requests and says nothing for
// its bound (a second at the least).
constexpr auto kAliveEvery = std::chrono::milliseconds(100);

// The listers and what passes between them and the rank's own thread.
class Listers {
 public:
  explicit Listers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      threads_.push_back(
          StartQuietThread([this](std::stop_token stop) { Work(stop); }));
    }
  }
  ~Listers() {
    for (std::jthread& thread : threads_) thread.request_stop();
    asked_.notify_all();
    threads_.clear();
  }

  void Ask(std::string request) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      requests_.push_back(std::move(request));
    }
    asked_.notify_one();
  }

  // The answers made since the last call, and why a lister failed ("" if
  // none did); waits a little for one when there are none.
  std::deque<std::string> Answers(bool wait, std::string& failure)
      EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (wait) {
      lock.WaitUntil(answered_, std::chrono::steady_clock::now() + kIdleWait,
                     [&]() REQUIRES(mutex_) {
                       return !answers_.empty() || !failure_.empty();
                     });
    }
    failure = failure_;
    std::deque<std::string> answers;
    answers.swap(answers_);
    return answers;
  }

 private:
  void Work(std::stop_token stop) EXCLUDES(mutex_) {
    for (;;) {
      std::string request;
      {
        MutexLock lock(mutex_);
        if (!lock.Wait(asked_, stop,
                       [&]() REQUIRES(mutex_) { return !requests_.empty(); })) {
          return;
        }
        request = std::move(requests_.front());
        requests_.pop_front();
      }
      std::string answer;
      try {
        answer = Answer(request);
      } catch (const std::exception& error) {
        MutexLock lock(mutex_);
        if (failure_.empty()) failure_ = error.what();
        answered_.notify_one();
        return;
      }
      {
        MutexLock lock(mutex_);
        answers_.push_back(std::move(answer));
      }
      answered_.notify_one();
    }
  }

  // A request: its ID, the directory's inode and its walk key. The answer:
  // the ID, whether it was listed, this machine's device for the volume,
  // and the listing.
  std::string Answer(std::string_view request) {
    uint64_t id = 0;
    uint64_t inode = 0;
    std::string answer;
    if (!TakeValue(request, id) || !TakeValue(request, inode)) return answer;
    AppendValue(answer, id);
    uint64_t root_device = 0;
    const auto listing = directories_.List(WalkKey(request), inode,
                                           /*stat_threads=*/1, root_device);
    AppendValue(answer, static_cast<uint8_t>(listing != nullptr));
    AppendValue(answer, root_device);
    if (listing != nullptr) AppendListing(*listing, answer);
    return answer;
  }

  KeyedDirectories directories_;
  Mutex mutex_;
  std::condition_variable_any asked_;
  std::condition_variable answered_;
  std::deque<std::string> requests_ GUARDED_BY(mutex_);
  std::deque<std::string> answers_ GUARDED_BY(mutex_);
  std::string failure_ GUARDED_BY(mutex_);
  std::vector<std::jthread> threads_;
};

// Tells rank 0 why this rank cannot go on; rank 0 ends the run on it and
// then the job, and until then this rank waits, answering nothing.
int FailAndWait(MpiJob& job, const std::string& failure) {
  const std::string why = "failed: " + failure;
  MPI_Send(why.data(), static_cast<int>(why.size()), MPI_BYTE, 0, kTagFailed,
           job.comm());
  for (;;) {
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(0, kTagDone, job.comm(), &waiting, &status);
    if (waiting) {
      MPI_Recv(nullptr, 0, MPI_BYTE, 0, kTagDone, job.comm(),
               MPI_STATUS_IGNORE);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Serve(MpiJob& job) {
  Listers listers(job.ListersOf(job.rank()));
  struct Sending {
    MPI_Request handle = MPI_REQUEST_NULL;
    std::string bytes;
  };
  std::deque<Sending> sending;
  const auto send = [&](std::string bytes, int tag) {
    Sending& sent = sending.emplace_back();
    sent.bytes = std::move(bytes);
    MPI_Isend(sent.bytes.data(), static_cast<int>(sent.bytes.size()), MPI_BYTE,
              0, tag, job.comm(), &sent.handle);
  };
  bool busy = false;
  size_t held = 0;  // requests taken and not answered
  auto said = std::chrono::steady_clock::now();
  for (;;) {
    std::string failure;
    for (std::string& answer : listers.Answers(!busy, failure)) {
      send(std::move(answer), kTagReply);
      --held;
      said = std::chrono::steady_clock::now();
    }
    if (!failure.empty()) return FailAndWait(job, failure);
    if (held != 0 && std::chrono::steady_clock::now() - said >= kAliveEvery) {
      send("", kTagAlive);
      said = std::chrono::steady_clock::now();
    }
    busy = false;
    while (!sending.empty()) {
      int done = 0;
      MPI_Test(&sending.front().handle, &done, MPI_STATUS_IGNORE);
      if (!done) break;
      sending.pop_front();
    }
    for (;;) {
      int waiting = 0;
      MPI_Status status;
      if (MPI_Iprobe(0, MPI_ANY_TAG, job.comm(), &waiting, &status) !=
              MPI_SUCCESS ||
          !waiting) {
        break;
      }
      busy = true;
      int size = 0;
      MPI_Get_count(&status, MPI_BYTE, &size);
      std::string message(static_cast<size_t>(size), '\0');
      MPI_Recv(message.data(), size, MPI_BYTE, 0, status.MPI_TAG, job.comm(),
               MPI_STATUS_IGNORE);
      if (status.MPI_TAG == kTagDone) {
        // Every request was answered before rank 0 said so.
        for (Sending& send : sending) MPI_Wait(&send.handle, MPI_STATUS_IGNORE);
        return 0;
      }
      if (status.MPI_TAG == kTagRequest) {
        listers.Ask(std::move(message));
        ++held;
      }
    }
  }
}

}  // namespace

int ServeListings(MpiJob& job) {
  try {
    return Serve(job);
  } catch (const std::exception& error) {
    // Out of memory on this rank's own thread: said as a lister's failure.
    return FailAndWait(job, error.what());
  }
}

}  // namespace plenzor::platform
