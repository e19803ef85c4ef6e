// FakeFolderWatch: a FolderWatch that a test drives. It looks at the real
// file system (the fake platform's folders are real ones), but notices a new
// folder only when the test calls folderChanged(), and fails on demand.
#pragma once

#include <optional>
#include <string>

#include "base/Mutex.h"
#include "base/Pipe.h"
#include "platform/FolderWatch.h"

namespace hv {

class FakeFolderWatch : public FolderWatch {
 public:
  FakeFolderWatch();
  ~FakeFolderWatch() override;
  FakeFolderWatch(const FakeFolderWatch&) = delete;
  FakeFolderWatch& operator=(const FakeFolderWatch&) = delete;

  // Exists when the folder is there; otherwise blocks until folderChanged()
  // or `wakeDescriptor`, then looks again. While failWith() is in force,
  // answers Failed at once instead (it does not block). Any thread.
  Result waitForFolder(const std::string& path, int wakeDescriptor) override;

  // Wakes a waiting call to look at the file system again. Any thread.
  void folderChanged();
  // From now on calls fail with `errorNumber`; 0 ends that. Any thread.
  void failWith(int errorNumber);
  // How many calls have begun. Any thread.
  int calls() const;

 private:
  Pipe changed_;
  mutable Mutex mutex_;
  int failure_ HV_GUARDED_BY(mutex_) = 0;
  int calls_ HV_GUARDED_BY(mutex_) = 0;
};

}  // namespace hv
