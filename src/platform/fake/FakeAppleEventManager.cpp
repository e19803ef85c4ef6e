/*
 * Stands in for the Apple Event Manager in tests. Sent events are recorded in sent_. live_ counts
 * descriptors created minus those disposed. Injected errors are looked up in failures_, keyed by
 * step and event class. All three are shared under mutex_, so the fake may be called from several
 * threads. Building an event delegates to creating one, so a Create failure also fails builds.
 */
#include "platform/fake/FakeAppleEventManager.h"

#include <cstring>

namespace hv {

OSErr FakeAppleEventManager::failure(Step step, AEEventClass eventClass) const {
  MutexLock lock(mutex_);
  // CreateDesc failures are keyed with class 0, matching failStep, because AECreateDesc has no
  // event class.
  auto it = failures_.find({step, step == Step::CreateDesc ? 0 : eventClass});
  return it == failures_.end() ? noErr : it->second;
}

OSErr FakeAppleEventManager::AEBuildAppleEvent(AEEventClass eventClass, AEEventID eventID,
                                               DescType targetType, const void* targetData,
                                               std::size_t targetLength, AEReturnID returnID,
                                               AETransactionID transactionID, AppleEvent* result,
                                               const char* parameterFormat) {
  // Any non-empty parameter format is refused with paramErr; only parameterless events can be
  // built.
  if (result == nullptr || (parameterFormat && *parameterFormat)) return paramErr;
  if (OSErr error = failure(Step::Build, eventClass)) return error;
  // This target descriptor is local and not counted in live_; only the event made below is
  // counted.
  AEDesc target;
  target.descriptorType = targetType;
  const auto* bytes = static_cast<const std::uint8_t*>(targetData);
  target.data.assign(bytes, bytes + targetLength);
  return AECreateAppleEvent(eventClass, eventID, &target, returnID, transactionID, result);
}

OSErr FakeAppleEventManager::AECreateDesc(DescType type, const void* data, std::size_t size,
                                          AEDesc* result) {
  if (result == nullptr) return paramErr;
  if (OSErr error = failure(Step::CreateDesc, 0)) return error;
  result->descriptorType = type;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  result->data.assign(bytes, bytes + size);
  MutexLock lock(mutex_);
  ++live_;
  return noErr;
}

OSErr FakeAppleEventManager::AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID,
                                                const AEDesc* target, AEReturnID returnID,
                                                AETransactionID transactionID, AppleEvent* result) {
  if (result == nullptr || target == nullptr) return paramErr;
  if (OSErr error = failure(Step::Create, eventClass)) return error;
  result->descriptorType = typeAppleEvent;
  result->eventClass = eventClass;
  result->eventID = eventID;
  result->target = *target;
  result->returnID = returnID;
  result->transactionID = transactionID;
  MutexLock lock(mutex_);
  ++live_;
  return noErr;
}

OSErr FakeAppleEventManager::AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
                                    AESendPriority priority, std::int32_t timeoutInTicks) {
  if (event == nullptr || event->descriptorType != typeAppleEvent) return paramErr;
  {
    MutexLock lock(mutex_);
    // The event is recorded before the failure check, so a send made to fail still shows in
    // sent().
    sent_.push_back({event->eventClass, event->eventID, event->target.descriptorType,
                     event->target.data, sendMode, priority, timeoutInTicks, event->returnID,
                     event->transactionID});
  }
  if (OSErr error = failure(Step::Send, event->eventClass)) return error;
  // A reply counts as a live descriptor, so the caller must dispose it to bring liveDescriptors
  // back down.
  if (reply) {
    *reply = AppleEvent{};
    reply->descriptorType = typeAppleEvent;
    MutexLock lock(mutex_);
    ++live_;
  }
  return noErr;
}

OSErr FakeAppleEventManager::AEDisposeDesc(AEDesc* desc) {
  if (desc == nullptr) return paramErr;
  // Disposing sets the type to typeNull, so disposing the same descriptor again leaves the count
  // unchanged.
  if (desc->descriptorType != typeNull) {
    MutexLock lock(mutex_);
    --live_;
  }
  desc->descriptorType = typeNull;
  desc->data.clear();
  return noErr;
}

void FakeAppleEventManager::failStep(Step step, AEEventClass eventClass, OSErr error) {
  MutexLock lock(mutex_);
  failures_[{step, step == Step::CreateDesc ? 0 : eventClass}] = error;
}

void FakeAppleEventManager::clearFailures() {
  MutexLock lock(mutex_);
  failures_.clear();
}

std::vector<FakeAppleEventManager::SentEvent> FakeAppleEventManager::sent() const {
  MutexLock lock(mutex_);
  return sent_;
}

void FakeAppleEventManager::clearSent() {
  MutexLock lock(mutex_);
  sent_.clear();
}

int FakeAppleEventManager::liveDescriptors() const {
  MutexLock lock(mutex_);
  return live_;
}

std::string fourCharText(OSType code) {
  std::string text(4, ' ');
  // The most significant byte comes first: 0x41424344 gives "ABCD".
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
  return text;
}

}  // namespace hv
