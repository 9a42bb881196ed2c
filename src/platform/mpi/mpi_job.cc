/*
 * Starts MPI for the program, learns the host name and lister count of each rank, and ends MPI
 * again when the job object goes. Start fills the job that the caller holds; from then on the
 * destructor decides between an abort and an orderly finish. Settings that cannot be used come
 * back as a Refusal with its reason.
 */
#include "platform/mpi/mpi_job.h"

#include <cstring>

#include "platform/listings/read_ahead.h"
#include "platform/listings/read_ahead_variables.h"

namespace plenzor::platform {

std::string MpiErrorText(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int size = 0;
  if (MPI_Error_string(code, text, &size) != MPI_SUCCESS) {
    // The code has no text to look up, so the bare number is given.
    return "MPI error " + std::to_string(code);
  }
  return std::string(text, static_cast<size_t>(size));
}

Checked<std::chrono::seconds> RankTimeoutFromEnvironment() {
  // Checked before it is read, so that a bad value is refused with its reason and does not pass
  // for an unset one, which gives 30 seconds.
  if (Checked<void> checked =
          CheckCountVariable(kRankTimeoutVariable, kMostRankTimeout);
      !checked) {
    return Refusal{checked.why()};
  }
  const auto seconds =
      ReadAheadVariable(kRankTimeoutVariable, kMostRankTimeout);
  return std::chrono::seconds(seconds ? *seconds : 30);
}

Checked<void> MpiJob::Start(int& argc, char**& argv,
                            std::unique_ptr<MpiJob>& job) {
  job.reset();
  int provided = MPI_THREAD_SINGLE;
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) !=
      MPI_SUCCESS) {
    return Refusal{"MPI could not be started"};
  }
  // Past here the job is given back even when refused, so that its end
  // (Finalize, or the abort the caller asks for) is still made.
  job.reset(new MpiJob);
  // MPI orders its thread levels, so MPI_THREAD_MULTIPLE passes as well.
  if (provided < MPI_THREAD_SERIALIZED) {
    return Refusal{"this MPI gives no thread level above " +
                   std::string(provided == MPI_THREAD_FUNNELED
                                   ? "MPI_THREAD_FUNNELED"
                                   : "MPI_THREAD_SINGLE") +
                   "; the program needs MPI_THREAD_SERIALIZED"};
  }
  MPI_Comm_dup(MPI_COMM_WORLD, &job->comm_);
  // A failed call returns its error: the run ends with its own ending.
  MPI_Comm_set_errhandler(job->comm_, MPI_ERRORS_RETURN);
  int size = 1;
  MPI_Comm_rank(job->comm_, &job->rank_);
  MPI_Comm_size(job->comm_, &size);

  // Zeroed because the whole array is sent: the zeros after the name mark its end for strnlen
  // below.
  char host[MPI_MAX_PROCESSOR_NAME] = {};
  int host_size = 0;
  MPI_Get_processor_name(host, &host_size);
  std::vector<char> hosts(static_cast<size_t>(size) * MPI_MAX_PROCESSOR_NAME);
  // Each rank makes as many listings at once as the read-ahead would read
  // at most on its machine.
  unsigned long listers = ReadAhead::MostWorkersFromEnvironment();
  std::vector<unsigned long> all_listers(static_cast<size_t>(size));
  // Both gathers are collective: every rank has to make them, in this order, or the others wait.
  if (MPI_Allgather(host, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, hosts.data(),
                    MPI_MAX_PROCESSOR_NAME, MPI_CHAR,
                    job->comm_) != MPI_SUCCESS ||
      MPI_Allgather(&listers, 1, MPI_UNSIGNED_LONG, all_listers.data(), 1,
                    MPI_UNSIGNED_LONG, job->comm_) != MPI_SUCCESS) {
    return Refusal{"the ranks of the MPI job could not be reached"};
  }
  for (int r = 0; r < size; ++r) {
    // Names lie in slots of equal width: were the width 256, rank 2's would start at byte 512.
    const char* name =
        hosts.data() + static_cast<size_t>(r) * MPI_MAX_PROCESSOR_NAME;
    job->hosts_.emplace_back(name, strnlen(name, MPI_MAX_PROCESSOR_NAME - 1));
    job->listers_.push_back(all_listers[static_cast<size_t>(r)]);
  }
  return {};
}

std::string MpiJob::Name(int rank) const {
  std::string name = "rank " + std::to_string(rank);
  // A rank out of range is named by its number alone, and hosts_ is not indexed.
  if (rank >= 0 && rank < size()) name += " on host " + hosts_[rank];
  return name;
}

MpiJob::~MpiJob() {
  // A negative status means no abort was asked for.
  if (abort_status_ >= 0) {
    MPI_Abort(comm_ != MPI_COMM_NULL ? comm_ : MPI_COMM_WORLD, abort_status_);
  }
  // Freed before MPI_Finalize, after which no communicator may be freed.
  if (comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
  MPI_Finalize();
}

}  // namespace plenzor::platform
