#include "tools/hvpeer/NotificationPrinter.h"

#include "tools/hvpeer/JsonLine.h"
#include "tools/hvpeer/PeerOutput.h"

namespace hv {

void NotificationPrinter::watch(NotificationCenter& center, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    center.addObserver(this, name,
                       [this](const Notification& notification) { print(notification); });
}

void NotificationPrinter::stopWatching(NotificationCenter& center) { center.removeObserver(this); }

// Lines beyond the count are not printed: the loop may deliver a few more
// before it stops.
void NotificationPrinter::print(const Notification& notification) {
  if (count_ && printed_ >= *count_) return;
  PeerOutput::line(JsonLine::of(notification));
  ++printed_;
  if (count_ && printed_ >= *count_) loop_.stop();
}

}  // namespace hv
