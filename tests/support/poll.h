#pragma once

#include <chrono>
#include <functional>

namespace tarsel::testing {

// Asks `done` every `interval` until it answers true or `timeout` has passed;
// true when it did.
bool PollUntil(const std::function<bool()>& done,
               std::chrono::steady_clock::duration timeout,
               std::chrono::steady_clock::duration interval =
                   std::chrono::milliseconds(5));

}  // namespace tarsel::testing
