// FakeAppleEventManager: records every event sent, with its target, and
// fails chosen steps on demand.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "base/Mutex.h"
#include "platform/AppleEventManager.h"

namespace hv {

class FakeAppleEventManager : public AppleEventManager {
 public:
  enum class Step { Build, CreateDesc, Create, Send };

  // One event handed to AESend.
  struct SentEvent {
    AEEventClass eventClass;
    AEEventID eventID;
    DescType targetType;
    std::vector<std::uint8_t> targetData;
    AESendMode sendMode;
    AESendPriority priority;
    std::int32_t timeout;
    AEReturnID returnID;
    AETransactionID transactionID;
  };

  OSErr AEBuildAppleEvent(AEEventClass eventClass, AEEventID eventID, DescType targetType,
                          const void* targetData, std::size_t targetLength, AEReturnID returnID,
                          AETransactionID transactionID, AppleEvent* result,
                          const char* parameterFormat) override;
  OSErr AECreateDesc(DescType type, const void* data, std::size_t size, AEDesc* result) override;
  OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEDesc* target,
                           AEReturnID returnID, AETransactionID transactionID,
                           AppleEvent* result) override;
  OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
               AESendPriority priority, std::int32_t timeoutInTicks) override;
  OSErr AEDisposeDesc(AEDesc* desc) override;

  // Makes `step` fail with `error` for events of `eventClass` (for
  // CreateDesc the class is ignored; pass 0).
  void failStep(Step step, AEEventClass eventClass, OSErr error = errAEEventFailed);
  void clearFailures();

  std::vector<SentEvent> sent() const;
  void clearSent();
  // Descriptors made (events and target descriptors) minus those disposed.
  int liveDescriptors() const;

 private:
  OSErr failure(Step step, AEEventClass eventClass) const;

  mutable Mutex mutex_;
  std::map<std::pair<Step, AEEventClass>, OSErr> failures_ HV_GUARDED_BY(mutex_);
  std::vector<SentEvent> sent_ HV_GUARDED_BY(mutex_);
  int live_ HV_GUARDED_BY(mutex_) = 0;
};

// "hvsa"-style text of a four-character code, for test messages.
std::string fourCharText(OSType code);

}  // namespace hv
