#pragma once

#include <chrono>

namespace tarsel {

// Waits until gRPC has shut down, at most `limit`; true when it has.
//
// Dropping the last gRPC object starts gRPC's shutdown, which joins gRPC's
// threads; but when that object goes on one of gRPC's own threads, the
// shutdown runs on a thread of its own, and a program that ended meanwhile
// would cut it off half-way. A shutdown under way holds the lock behind
// grpc_is_initialized(), so the wait lasts as long as the shutdown does.
// A channel that failed to connect to one of its addresses is held by gRPC
// until that address's reconnect backoff ends, about a second later; no
// shutdown is under way meanwhile, and gRPC's threads are idle.
bool WaitForGrpcShutdown(std::chrono::milliseconds limit);

}  // namespace tarsel
