// The program's entry: the host platform under the run.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_time_error.h"
#include "platform/dos_host/interrupt.h"
#include "platform/linux/descriptor_table.h"
#include "platform/listings/read_ahead.h"
#include "platform/listings/read_ahead_variables.h"
#include "platform/listings/remote_lister.h"
#include "platform/server/bindery.h"
#include "platform/volumes/drive_map.h"
#include "run/endings.h"
#include "run/host_platform.h"
#include "run/run_driver.h"
#if PLENZOR_MPI
#include "platform/mpi/listing_service.h"
#include "platform/mpi/mpi_job.h"
#include "platform/mpi/rank_listings.h"
#endif

namespace {

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

int RunOnHost(int argc, char** argv, plenzor::platform::RemoteLister* remote) {
  using namespace plenzor;

  const auto drives = platform::DriveMap::FromEnvironment();
  if (!drives) {
    std::fprintf(stderr, "plenzor: %s\n", drives.why().c_str());
    return kExitBadConfiguration;
  }
  if (const auto tuned = platform::CheckReadAheadVariables(); !tuned) {
    std::fprintf(stderr, "plenzor: %s\n", tuned.why().c_str());
    return kExitBadConfiguration;
  }
  // The owner file is read whole before anything else, so that a bad one
  // stops the run here rather than turning every owner into a stranger.
  platform::Bindery users;
  if (const char* bindery = std::getenv("PLENZOR_BINDERY")) {
    auto from_file = platform::Bindery::FromFile(bindery);
    if (!from_file) {
      std::fprintf(stderr, "plenzor: PLENZOR_BINDERY: %s\n",
                   from_file.why().c_str());
      return kExitBadConfiguration;
    }
    users = std::move(*from_file);
  }

  HostPlatform host(*drives, CommandTail(argc, argv), std::move(users), remote);
  platform::HostDos& dos = host.dos();
  dos.EnableKeyboard();

  int status;
  try {
    status = ExitStatus(RunProgram(dos, host.server(), &host.history()));
    // A request that came after the last service that looks for one (while
    // the export was renamed, say) still ends the run as a request does.
    platform::CheckInterrupt();
  } catch (const platform::Interrupted& interrupted) {
    status = kExitSignalBase + interrupted.signal_number;
  } catch (const platform::ListerFailed& failed) {
    // A machine of the job failed: the report holds its whole lines, and
    // this line says which machine and why.
    dos.FlushConsole();
    std::fprintf(stderr, "plenzor: %s\n", failed.what());
    status = kExitJobFailed;
  } catch (...) {
    EscapedFailureBuffer line;
    dos.WriteScreen(EscapedFailureLine(line));
    status = ExitStatus(Ending::kUntrappedFailure);
  }
  dos.FlushConsole();
  if (dos.ConsoleFailed()) {
    // The run went on without its console; say so where it can be seen.
    std::fprintf(stderr,
                 "plenzor: standard output could not be written; the console "
                 "lines are incomplete\n");
    if (status == ExitStatus(Ending::kNormal)) {
      status = ExitStatus(Ending::kNormalWithOmissions);
    }
  }
  return status;
}

#if PLENZOR_MPI
// One rank of an MPI job: rank 0 runs the program with the other ranks
// listing for it; they only list, and end when it is done. A job that did
// not end cleanly (a rank failed, a signal) is aborted, so that no rank is
// left waiting.
int RunAsRank(int argc, char** argv) {
  using namespace plenzor;
  std::unique_ptr<platform::MpiJob> job;
  if (const Checked<void> started = platform::MpiJob::Start(argc, argv, job);
      !started) {
    if (job == nullptr || job->rank() == 0) {
      std::fprintf(stderr, "plenzor: %s\n", started.why().c_str());
    }
    if (job != nullptr) job->AbortAtEnd(kExitBadConfiguration);
    return kExitBadConfiguration;
  }
  if (job->rank() != 0) return platform::ServeListings(*job);
  const auto silence = platform::RankTimeoutFromEnvironment();
  if (!silence) {
    std::fprintf(stderr, "plenzor: %s\n", silence.why().c_str());
    job->AbortAtEnd(kExitBadConfiguration);
    return kExitBadConfiguration;
  }
  platform::InstallInterruptHandlers();
  std::unique_ptr<platform::RankListings> ranks;
  if (job->size() > 1) {
    ranks = std::make_unique<platform::RankListings>(
        *job, [] { platform::CheckInterrupt(); }, *silence);
  }
  int status = RunOnHost(argc, argv, ranks.get());
  if (ranks != nullptr) {
    // Once, after the run: which ranks' listings were found to differ.
    // What such a rank sent before it was caught was counted, so a run
    // that would have ended as exact ends as not exact.
    const std::vector<std::string> distrusted = ranks->Distrusted();
    for (const std::string& line : distrusted) {
      std::fprintf(stderr, "plenzor: %s\n", line.c_str());
    }
    if (!distrusted.empty() && status == ExitStatus(Ending::kNormal)) {
      status = ExitStatus(Ending::kNormalWithOmissions);
    }
    ranks.reset();
    if (status == kExitJobFailed || status > kExitSignalBase) {
      job->AbortAtEnd(status);
    }
  }
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace plenzor;
  // Before any thread starts (MPI's own too): grown later, while workers
  // run, the table would cost the run a wait at each growth.
#if PLENZOR_MPI
  constexpr bool kOtherMachinesList = true;
#else
  constexpr bool kOtherMachinesList = false;
#endif
  // Raised first: under the usual soft limit of 1,024 an eighth would be
  // held ahead, and the walk would open again a fifth of the directories
  // of a tree of a million files (17% of the time on 8 CPUs).
  platform::RaiseOpenFileLimit(
      platform::ReadAhead::OpenFileLimitWanted(kOtherMachinesList));
  platform::ReserveDescriptorTable(
      platform::ReadAhead::MostDescriptors(kOtherMachinesList));
  try {
#if PLENZOR_MPI
    return RunAsRank(argc, argv);
#else
    platform::InstallInterruptHandlers();
    return RunOnHost(argc, argv, nullptr);
#endif
  } catch (...) {
    // Before the run or after it: setting the host up or taking it down.
    EscapedFailureBuffer buffer;
    const std::string_view line = EscapedFailureLine(buffer);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return ExitStatus(Ending::kUntrappedFailure);
}
