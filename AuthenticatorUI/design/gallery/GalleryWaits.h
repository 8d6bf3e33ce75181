#pragma once

#include <functional>

namespace kestrow::gallery {

// Runs the event loop for `milliseconds`, so fades, timers and queued work move on.
void settle(int milliseconds);

// Runs the event loop until `done` holds or `bound` milliseconds pass; whether it held.
bool waitUntil(const std::function<bool()>& done, int bound);

} // namespace kestrow::gallery
