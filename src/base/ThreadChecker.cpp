#include "base/ThreadChecker.h"

#include <array>

#if HV_CHECK_THREADS
#include <cstdio>
#include <cstdlib>
#endif

namespace hv {

namespace {

// The end of the qualified name in `signature`: its first parenthesis
// outside template arguments, where the parameters start.
std::size_t endOfName(std::string_view signature) {
  int depth = 0;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    if (signature[i] == '<') ++depth;
    if (signature[i] == '>' && depth > 0) --depth;
    if (signature[i] == '(' && depth == 0) return i;
  }
  return signature.size();
}

void eraseAll(std::string& text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part))
    text.erase(at, part.size());
}

// Drops the project's namespaces from the front of a qualified name.
void dropNamespaces(std::string& name) {
  constexpr std::array<std::string_view, 3> kNamespaces = {"hv::", "hvplugin::", "test::"};
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::string_view prefix : kNamespaces)
      if (name.starts_with(prefix)) {
        name.erase(0, prefix.size());
        dropped = true;
      }
  }
}

}  // namespace

std::string operationName(std::string_view signature) {
  std::string name(signature);
  // clang's and GCC's names for an unnamed namespace.
  eraseAll(name, "(anonymous namespace)::");
  eraseAll(name, "{anonymous}::");
  name.resize(endOfName(name));
  // The return type and "virtual" or "static" end at the last space; clang
  // writes a returned pointer's or reference's sign after it ("sd_event *hv::").
  if (const std::size_t space = name.rfind(' '); space != std::string::npos)
    name.erase(0, space + 1);
  name.erase(0, name.find_first_not_of("*&"));
  dropNamespaces(name);
  return name;
}

}  // namespace hv

#if HV_CHECK_THREADS

namespace hv {

namespace {

// The thread that runs the program's static initialisation: the one main()
// then runs on.
const std::thread::id kMainThread = std::this_thread::get_id();

}  // namespace

ThreadChecker::ThreadChecker() : owner_(std::this_thread::get_id()) {}

bool ThreadChecker::isCalledOnBoundThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id bound{};
  if (owner_.compare_exchange_strong(bound, self)) return true;
  return bound == self;
}

void ThreadChecker::detach() { owner_.store(std::thread::id{}); }

void ThreadChecker::check(const char* signature) {
  checkCalledOnThread(isCalledOnBoundThread(), signature);
}

bool isMainThread() { return std::this_thread::get_id() == kMainThread; }

void checkCalledOnThread(bool onRightThread, const char* signature) {
  if (onRightThread) return;
  std::fprintf(stderr, "hv: %s called on the wrong thread\n", operationName(signature).c_str());
  std::abort();
}

}  // namespace hv

#endif
