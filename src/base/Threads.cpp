/*
 * Starts a detached std::thread, turning std::system_error from thread creation into false.
 */
#include "base/Threads.h"

#include <system_error>
#include <thread>

namespace hv {

bool detachNewThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace hv
