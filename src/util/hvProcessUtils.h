// hvProcessUtils: questions about running applications by bundle identifier,
// a force-kill of the single instance, and a small process record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace hv {

// The platform's identifier of a running application.
struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN = 0;
  std::uint32_t lowLongOfPSN = 0;
  bool operator==(const ProcessSerialNumber&) const = default;
};

class hvProcessUtils {
 public:
  // The record: plain fields with accessors, not safe for two threads.
  // Nothing in the agent or its tools makes a record today; the record and
  // getHvProcessInfo are kept for their callers' interface.
  const std::string& processName() const { return processName_; }
  void setProcessName(const std::string& name) { processName_ = name; }
  ProcessSerialNumber psn() const { return psn_; }
  void setPsn(ProcessSerialNumber psn) { psn_ = psn; }
  std::uint32_t processType() const { return processType_; }
  void setProcessType(std::uint32_t type) { processType_ = type; }
  std::uint32_t processSign() const { return processSign_; }
  void setProcessSign(std::uint32_t sign) { processSign_ = sign; }

  // A new record holding the four values (the name copied); nullptr when
  // `name` is absent. Does not block; any thread.
  static std::unique_ptr<hvProcessUtils> getHvProcessInfo(const std::optional<std::string>& name,
                                                          ProcessSerialNumber psn,
                                                          std::uint32_t processType,
                                                          std::uint32_t signature);

  // The queries below ask the workspace for its running applications on
  // every call (an answer at most one scan interval old); an absent
  // identifier counts as none running. They block only on reading the
  // process table; any thread.

  // How many applications with the bundle identifier run; 0 for none.
  static std::uint64_t getRunningAppInstanceCount(
      const std::optional<std::string>& bundleIdentifier);
  // The process identifier of the only running instance; 0 unless exactly
  // one runs.
  static std::int32_t getRunningAppProcessID(const std::optional<std::string>& bundleIdentifier);
  // Whether at least one instance runs.
  static bool isAppRunning(const std::optional<std::string>& bundleIdentifier);
  // Runs "kill -9 <pid>" through runAsCommand when exactly one instance with
  // a positive process identifier runs; otherwise does nothing. Two or more
  // instances are all left alone. Blocks until the command's output ends;
  // does not wait for the process to be gone. A failing kill is not
  // reported.
  static void killRunningApp(const std::optional<std::string>& bundleIdentifier);

 private:
  std::string processName_;
  ProcessSerialNumber psn_;
  std::uint32_t processType_ = 0;
  std::uint32_t processSign_ = 0;
};

}  // namespace hv
