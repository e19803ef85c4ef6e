/*
 * Writes hvpeer's result lines to standard output and its errors, prefixed with the tool's name,
 * to standard error, flushing after each write.
 */
#include "tools/hvpeer/PeerOutput.h"

#include <cstdio>

namespace hv {

void PeerOutput::line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PeerOutput::error(const std::string& message) {
  std::fprintf(stderr, "hvpeer: %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace hv
