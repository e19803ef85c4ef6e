// AppleEventManager: building and sending Apple events to other applications.
//
// The calls keep the shape of the classic event manager so that the code that
// sends events reads like its protocol: build or create an event for a target
// descriptor, send it waiting for the reply, dispose of what was made. Every
// call answers a status (noErr on success) and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/SystemInfo.h"

namespace hv {

using AEEventClass = OSType;
using AEEventID = OSType;
using DescType = OSType;
using AEReturnID = std::int16_t;
using AETransactionID = std::int32_t;
using AESendMode = std::int32_t;
using AESendPriority = std::int16_t;

inline constexpr DescType typeNull = fourCharCode("null");
inline constexpr DescType typeProcessSerialNumber = fourCharCode("psn ");
inline constexpr DescType typeApplicationBundleID = fourCharCode("bund");
inline constexpr DescType typeAppleEvent = fourCharCode("aevt");

inline constexpr AEReturnID kAutoGenerateReturnID = -1;
inline constexpr AETransactionID kAnyTransactionID = 0;
inline constexpr AESendMode kAEWaitReply = 3;
inline constexpr AESendPriority kAENormalPriority = 0;
inline constexpr std::int32_t kAEDefaultTimeout = -1;

inline constexpr OSErr errAECoercionFail = -1700;
inline constexpr OSErr errAEEventFailed = -10000;
inline constexpr OSErr errAETimeout = -1712;
inline constexpr OSErr procNotFound = -600;
inline constexpr OSErr paramErr = -50;

// A descriptor: a type and its bytes.
struct AEDesc {
  DescType descriptorType = typeNull;
  std::vector<std::uint8_t> data;
};

// An event: a descriptor of type typeAppleEvent with its class, identifier
// and target.
struct AppleEvent : AEDesc {
  AEEventClass eventClass = 0;
  AEEventID eventID = 0;
  AEDesc target;
  AEReturnID returnID = 0;
  AETransactionID transactionID = 0;
};

class AppleEventManager {
 public:
  virtual ~AppleEventManager() = default;

  // Builds an event whose target is `targetType` over `targetLength` bytes at
  // `targetData`. `parameterFormat` must describe no parameters (empty).
  virtual OSErr AEBuildAppleEvent(AEEventClass eventClass, AEEventID eventID, DescType targetType,
                                  const void* targetData, std::size_t targetLength,
                                  AEReturnID returnID, AETransactionID transactionID,
                                  AppleEvent* result, const char* parameterFormat) = 0;

  // Makes a descriptor of `type` holding a copy of `size` bytes at `data`.
  virtual OSErr AECreateDesc(DescType type, const void* data, std::size_t size, AEDesc* result) = 0;

  // Makes an event for the target descriptor `target`.
  virtual OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEDesc* target,
                                   AEReturnID returnID, AETransactionID transactionID,
                                   AppleEvent* result) = 0;

  // Sends `event`. With kAEWaitReply the calling thread blocks until the
  // target replies, fails or the timeout passes (kAEDefaultTimeout: 60 s)
  // and handles nothing else meanwhile; a target that exists but is still
  // starting is waited for within the same timeout. Call it off the main
  // thread (the agent sends from its sending queue). No target, a target
  // that ended while waited for, an error reply or a timeout answers an
  // error status.
  virtual OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
                       AESendPriority priority, std::int32_t timeoutInTicks) = 0;

  // Releases what a descriptor holds and resets it to typeNull.
  virtual OSErr AEDisposeDesc(AEDesc* desc) = 0;
};

}  // namespace hv
