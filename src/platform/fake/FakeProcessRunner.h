// FakeProcessRunner: records every program run with its arguments and
// answers what the test scripted, without starting anything.
#pragma once

#include <functional>

#include "base/Mutex.h"
#include "platform/ProcessRunner.h"

namespace hv {

class FakeProcessRunner : public ProcessRunner {
 public:
  struct Run {
    std::string program;
    std::vector<std::string> arguments;
    bool capturedOutput;
  };

  std::optional<std::string> runCapturingOutput(const std::string& program,
                                                const std::vector<std::string>& arguments) override;
  std::optional<int> runAndWait(const std::string& program,
                                const std::vector<std::string>& arguments) override;

  // What runCapturingOutput answers; by default the empty text.
  void setOutputHandler(std::function<std::optional<std::string>(const Run&)> handler);
  // What runAndWait answers; by default 0.
  void setStatusHandler(std::function<std::optional<int>(const Run&)> handler);

  std::vector<Run> runs() const;
  void clearRuns();

 private:
  mutable Mutex mutex_;
  std::vector<Run> runs_ HV_GUARDED_BY(mutex_);
  std::function<std::optional<std::string>(const Run&)> output_ HV_GUARDED_BY(mutex_);
  std::function<std::optional<int>(const Run&)> status_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv
