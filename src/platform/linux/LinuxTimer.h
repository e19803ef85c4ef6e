// LinuxTimer: a repeating timer on the sd-event loop of a LinuxRunLoop.
//
// Each tick is due one interval after the previous deadline. When the loop
// was held up past that deadline (a handler that blocked), the timer fires
// once and the next deadline is one interval after that late tick, so missed
// intervals are never replayed.
#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/RunLoop.h"

namespace hv {

class LinuxTimer : public Timer {
 public:
  // Arms a timer on `event` whose first tick comes one `interval` from now.
  // Intervals shorter than 0.1 ms count as 0.1 ms. Does not block; on the
  // loop's thread only. Answers nullptr when sd-event refuses the source.
  static std::shared_ptr<LinuxTimer> schedule(sd_event* event, std::chrono::nanoseconds interval,
                                              std::function<void()> fire);

  // Stops the timer, as invalidate() does.
  ~LinuxTimer() override;
  LinuxTimer(const LinuxTimer&) = delete;
  LinuxTimer& operator=(const LinuxTimer&) = delete;

  // Stops the timer for good; may be called from its own handler. Loop's
  // thread only.
  void invalidate() override;
  bool isValid() const override;

 private:
  struct State;
  explicit LinuxTimer(std::shared_ptr<State> state);

  // Shared with a tick in progress, so that the handler survives the handle
  // being dropped from inside it.
  std::shared_ptr<State> state_;
};

}  // namespace hv
