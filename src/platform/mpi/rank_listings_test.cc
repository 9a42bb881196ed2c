// Rank 0's side when another rank fails. Runs on two ranks (ctest starts
// it under mpirun); started alone it has no other rank and is skipped.
#include "platform/mpi/rank_listings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/listings/listing_wire.h"

namespace plenzor::platform {
namespace {

TEST(RankListingsTest, ARankThatFailsEndsTheRequestsWithItsRankHostAndWhy) {
  int argc = 0;
  char** argv = nullptr;
  std::string error;
  auto job = MpiJob::Start(argc, argv, error);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(error, "");
  if (job->size() != 2) {
    GTEST_SKIP() << "needs two ranks: mpirun -np 2 (ctest runs it so)";
  }
  if (job->rank() == 1) {
    // The other rank takes the first request and says it cannot go on;
    // then it waits for rank 0 to end the test.
    MPI_Status status;
    ASSERT_EQ(MPI_Probe(0, kTagRequest, job->comm(), &status), MPI_SUCCESS);
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    std::string request(static_cast<size_t>(size), '\0');
    MPI_Recv(request.data(), size, MPI_BYTE, 0, kTagRequest, job->comm(),
             MPI_STATUS_IGNORE);
    const std::string why = "failed: out of memory";
    MPI_Send(why.data(), static_cast<int>(why.size()), MPI_BYTE, 0, kTagFailed,
             job->comm());
    MPI_Recv(nullptr, 0, MPI_BYTE, 0, kTagDone, job->comm(), MPI_STATUS_IGNORE);
    return;
  }
  const std::string expected =
      "rank 1 on host " + job->HostOf(1) + ": failed: out of memory";
  {
    RankListings ranks(*job, [] {});
    EXPECT_EQ(ranks.Capacity(), job->ListersOf(1));
    // The request waiting for the failed rank ends with its failure, and
    // so does every request after it, at once.
    for (int request = 0; request < 2; ++request) {
      try {
        ranks.List(WalkKey("/volume") + '\0' + "dir", {1, 2}, 1, "/volume/dir");
        ADD_FAILURE() << "no failure for request " << request;
      } catch (const ListerFailed& failed) {
        EXPECT_EQ(failed.what(), expected);
      }
    }
    EXPECT_EQ(ranks.Failure(), expected);
  }
  // Not every request was answered: the ranks were not told the run is
  // over (the job is to be aborted); this test tells its other rank itself.
  MPI_Send(nullptr, 0, MPI_BYTE, 1, kTagDone, job->comm());
}

}  // namespace
}  // namespace plenzor::platform
