// Threads: starting detached threads.
#pragma once

#include <functional>

namespace hv {

// Starts `work` on a new detached thread. Answers NO when no thread could be
// made. Any thread; does not block.
bool detachNewThread(std::function<void()> work);

}  // namespace hv
