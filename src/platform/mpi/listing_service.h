// A rank other than 0: lists the directories rank 0 asks for, on as many
// threads as it has listers, until rank 0 says the run is over. Only the
// rank's own thread talks to MPI.
#pragma once

#include "platform/mpi/mpi_job.h"

namespace plenzor::platform {

// The rank's exit status: 0 when the run ended as rank 0 said, 1 when
// this rank could not go on (rank 0 was told why).
int ServeListings(MpiJob& job);

}  // namespace plenzor::platform
