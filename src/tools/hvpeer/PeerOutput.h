// PeerOutput: hvpeer's two streams. Every line is flushed at once, so that a
// reader on a pipe sees it as soon as it is written.
#pragma once

#include <string>

namespace hv {

class PeerOutput {
 public:
  // Writes `text` and a line break to standard output. Main thread.
  static void line(const std::string& text);
  // Writes "hvpeer: <message>" to standard error. Main thread.
  static void error(const std::string& message);
};

}  // namespace hv
