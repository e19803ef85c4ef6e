// FolderWatch: waits for a folder that does not exist yet to be made, by
// another program, without polling for it.
#pragma once

#include <string>

namespace hv {

class FolderWatch {
 public:
  enum class Outcome {
    // The folder exists now.
    Exists,
    // `wakeDescriptor` became readable; what it holds is left for the
    // caller to read.
    Woken,
    // The folder cannot be watched (the system refused a watch); `error`
    // says why.
    Failed,
  };
  struct Result {
    Outcome outcome = Outcome::Failed;
    // Why it failed (Failed only): "what: the system's reason".
    std::string error;
    // The system's error number (Failed only), to tell failures apart.
    int errorNumber = 0;
  };

  virtual ~FolderWatch() = default;

  // Answers Exists at once when `path` names a folder (following links).
  // Otherwise blocks until it does, however many of its levels are still
  // to be made and in whatever order they come (a level that is removed
  // again is waited for again); until `wakeDescriptor` becomes readable
  // (Woken); or until watching fails (Failed). Never creates anything. Any
  // thread; each call watches on its own.
  virtual Result waitForFolder(const std::string& path, int wakeDescriptor) = 0;
};

}  // namespace hv
