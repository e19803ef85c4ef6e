#include "agent/hPluginAgentAppDelegate.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "apphelper/hvAppHelper.h"
#include "base/ThreadChecker.h"
#include "base/Threads.h"
#include "ipc/ChannelNames.h"
#include "ipc/hSocketServerImpl.h"
#include "ipc/hvIPCChannel.h"
#include "platform/AgentStatus.h"
#include "platform/AppleEventManager.h"
#include "platform/Platform.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "util/ActionCode.h"
#include "util/CMD.h"
#include "util/hStringUtils.h"
#include "util/hvSafeHelper.h"

namespace hv {

namespace {

constexpr std::chrono::milliseconds kTimerInterval{500};

// The load events: the first pair goes by serial number, the second by
// bundle identifier.
constexpr AEEventClass kAppleScriptSuite = fourCharCode("ascr");
constexpr AEEventID kGetAEUT = fourCharCode("gdut");
constexpr AEEventClass kCoreEventClass = fourCharCode("aevt");
constexpr AEEventID kTarget = fourCharCode("targ");
constexpr AEEventClass kPluginEventClass = fourCharCode("hvsa");
constexpr AEEventID kLoadEvent = fourCharCode("load");

// The longest bundle identifier, in UTF-8 bytes, that an event targets.
constexpr std::uint64_t kMaxBundleIdentifierBytes = 1024;
// gestaltSystemVersion's packing of 10.7.0.
constexpr std::int32_t kLowestSupportedSystem = 0x1070;

constexpr const char* kLauncherIdentifier = "halvo.olpluginlauncher";
constexpr const char* kLauncherBundle = "/Applications/HalvoOutlookPlugin/PluginLauncher.app";
constexpr const char* kLauncherExecutable = "Contents/MacOS/PluginLauncher";

constexpr const char* kClientConfiguration = "/Library/Preferences/halvo.config.plist";
constexpr const char* kPluginConfiguration =
    "/Library/Preferences/halvo.outlookplugin.config.plist";
constexpr const char* kAutoUpdateKey = "HAutoUpdate";
constexpr const char* kBundleUpdatesItselfKey = "HalvoHasAbilityToUpdateVersion";

constexpr std::int64_t kSecondsPerDay = 86400;

// The outcomes of an update check, as the agent's status shows them.
constexpr const char* kUpdateOff = "disabled";
constexpr const char* kLauncherNotTrusted = "launcher-not-trusted";
constexpr const char* kLauncherRan = "launcher-ran";
constexpr const char* kLauncherFailed = "launcher-failed";

const Value* entry(const std::optional<Value>& userInfo, const char* key) {
  return userInfo ? userInfo->find(key) : nullptr;
}

std::optional<std::string> bundleIdentifierOf(const std::optional<Value>& record) {
  const Value* identifier = entry(record, NSApplicationBundleIdentifier);
  if (identifier == nullptr || !identifier->isString()) return std::nullopt;
  return *identifier->asString();
}

// A record's number as a signed 32-bit integer, its bits kept: integers keep
// their low 32 bits, reals their integer part; anything else reads as 0.
std::uint32_t int32BitsOf(const Value* number) {
  if (number == nullptr) return 0;
  if (const auto* integer = number->asInteger()) return static_cast<std::uint32_t>(*integer);
  if (const auto* natural = number->asUnsignedInteger())
    return static_cast<std::uint32_t>(*natural);
  if (const auto* real = number->asReal()) {
    if (!std::isfinite(*real) || std::fabs(*real) >= 9.2e18) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(*real));
  }
  if (const auto* flag = number->asBoolean()) return *flag ? 1 : 0;
  return 0;
}

ProcessSerialNumber serialNumberOf(const std::optional<Value>& record) {
  return {int32BitsOf(entry(record, NSApplicationProcessSerialNumberHigh)),
          int32BitsOf(entry(record, NSApplicationProcessSerialNumberLow))};
}

AppleEventManager& eventManager() { return *currentPlatform().appleEvents; }

// Sends `event` waiting for the reply, then disposes of the event and the
// reply whatever the send gave. Blocks for the send: the sending queue's
// thread only, as are the helpers below.
void sendAndDispose(AppleEvent& event) {
  AppleEvent reply;
  eventManager().AESend(&event, &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout);
  eventManager().AEDisposeDesc(&event);
  eventManager().AEDisposeDesc(&reply);
}

// Builds an event without parameters for the "psn " target and sends it; NO
// when it could not be built.
bool buildAndSend(AEEventClass eventClass, AEEventID eventID, const std::uint8_t (&psn)[8]) {
  AppleEvent event;
  if (eventManager().AEBuildAppleEvent(eventClass, eventID, typeProcessSerialNumber, psn,
                                       sizeof psn, kAutoGenerateReturnID, kAnyTransactionID, &event,
                                       "") != noErr)
    return false;
  sendAndDispose(event);
  return true;
}

// Creates an event for `target` and sends it; NO when it could not be made.
bool createAndSend(AEEventClass eventClass, AEEventID eventID, const AEDesc& target) {
  AppleEvent event;
  if (eventManager().AECreateAppleEvent(eventClass, eventID, &target, kAutoGenerateReturnID,
                                        kAnyTransactionID, &event) != noErr)
    return false;
  sendAndDispose(event);
  return true;
}

// The first pair: "ascr"/"gdut", then "hvsa"/"load", to the serial number.
// A failure to build the first event does not stop the second.
void sendFirstPair(ProcessSerialNumber psn) {
  std::uint8_t target[8];
  std::memcpy(target, &psn.highLongOfPSN, 4);
  std::memcpy(target + 4, &psn.lowLongOfPSN, 4);
  buildAndSend(kAppleScriptSuite, kGetAEUT, target);
  buildAndSend(kPluginEventClass, kLoadEvent, target);
}

// The second pair: "aevt"/"targ", then "hvsa"/"load", to the bundle
// identifier (at most its first 1024 UTF-8 bytes); nothing for an empty
// identifier, nothing more once the target or the first event cannot be
// made.
void sendSecondPair(const std::string& utf8) {
  const std::uint64_t length = hvSafeHelper::hv_strnlen_s(utf8.c_str(), kMaxBundleIdentifierBytes);
  if (length == 0) return;
  AEDesc target;
  if (eventManager().AECreateDesc(typeApplicationBundleID, utf8.data(), length, &target) != noErr)
    return;
  if (createAndSend(kCoreEventClass, kTarget, target))
    createAndSend(kPluginEventClass, kLoadEvent, target);
  eventManager().AEDisposeDesc(&target);
}

bool equalsIgnoringASCIICase(const std::string& text, const char* expected) {
  const std::size_t length = std::strlen(expected);
  if (text.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(expected[i])) return false;
  }
  return true;
}

// The UTF-8 length of the blank at `at` (a tab or a space separator of
// Unicode), or 0 when none starts there.
std::size_t blankLength(const std::string& text, std::size_t at) {
  static const char* const kWideBlanks[] = {
      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
  if (text[at] == ' ' || text[at] == '\t') return 1;
  for (const char* blank : kWideBlanks)
    if (text.compare(at, std::strlen(blank), blank) == 0) return std::strlen(blank);
  return 0;
}

// The platform's boolValue of a text: optional leading blanks, an optional
// sign and leading zeros, then Y, y, T, t or a digit 1-9 means YES.
bool textBoolValue(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t blank = blankLength(text, at);
    if (blank == 0) break;
    at += blank;
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  if (at == text.size()) return false;
  const char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The truth value of a configuration entry; values that cannot say "off"
// (dates, data, arrays, dictionaries, null) count as YES.
bool truthValue(const Value& value) {
  if (const auto* flag = value.asBoolean()) return *flag;
  if (value.isNumber()) return *value.numberValue() != 0;
  if (const auto* text = value.asString()) return textBoolValue(*text);
  return true;
}

// What "HAutoUpdate" of the property list at `path` (under the system root)
// says; YES when the file, its dictionary or the key is missing.
bool autoUpdateEnabledIn(const char* path) {
  const auto configuration = plist::readFile(currentPlatform().paths.system(path));
  if (!configuration || !configuration->isDictionary()) return true;
  const Value* value = configuration->find(kAutoUpdateKey);
  return value == nullptr || truthValue(*value);
}

// `path` in double quotes for /bin/sh, with the characters that keep a
// meaning inside double quotes (\ " $ `) escaped, so that the shell sees the
// path unchanged whatever it holds.
std::string doubleQuotedForShell(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string launcherBundlePath() { return currentPlatform().paths.system(kLauncherBundle); }

std::string launcherExecutablePath() { return launcherBundlePath() + "/" + kLauncherExecutable; }

// Whole seconds since 1970, truncated toward zero; clamped to the 64-bit
// range, and 0 for a clock that answers no number.
std::int64_t wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  constexpr double kLimit = 9.2e18;
  if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (seconds <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

hPluginAgentAppDelegate::~hPluginAgentAppDelegate() {
  currentPlatform().distributedCenter->removeObserver(this);
  releaseIPCChannel();
  releaseAllTimer();
  currentPlatform().workspace->notificationCenter().removeObserver(this);
}

void hPluginAgentAppDelegate::applicationDidFinishLaunching(const Notification&) {
  HV_CHECK_MAIN_THREAD();
  Platform& platform = currentPlatform();
  m_bOLPluginLoaded = false;
  m_Timer = nullptr;
  m_latestUpdateDate = 0;
  m_bSendEventOnTimer = false;

  m_Timer =
      platform.runLoop->scheduleRepeatingTimer(kTimerInterval, [this] { onTimer(m_Timer.get()); });

  NotificationCenter& workspaceCenter = platform.workspace->notificationCenter();
  workspaceCenter.addObserver(this, NSWorkspaceDidLaunchApplicationNotification,
                              [this](const Notification& n) { onApplicationLaunched(n); });
  workspaceCenter.addObserver(this, NSWorkspaceDidTerminateApplicationNotification,
                              [this](const Notification& n) { onApplicationTerminated(n); });

  NotificationCenter& distributed = *platform.distributedCenter;
  for (const char* request :
       {kLaunchClientRequest, kGetClientVersionRequest, kOpenAboutDialogRequest}) {
    distributed.addObserver(
        this, request, [this](const Notification& n) { onMessageReceievedFromHOutlookPlugin(n); });
  }
  distributed.addObserver(this, kClientToAgent,
                          [this](const Notification& n) { onMessageReceievedFromHalvoClient(n); });

  initIPCChannel();
}

void hPluginAgentAppDelegate::applicationWillTerminate(const Notification&) {
  HV_CHECK_MAIN_THREAD();
}

void hPluginAgentAppDelegate::releaseAllTimer() {
  HV_CHECK_MAIN_THREAD();
  if (m_Timer == nullptr) return;
  m_Timer->invalidate();
  m_Timer = nullptr;
}

void hPluginAgentAppDelegate::onApplicationLaunched(const Notification& notification) {
  HV_CHECK_MAIN_THREAD();
  if (!isValidAppIdentifier(bundleIdentifierOf(notification.userInfo))) return;
  agentStatus().setOutlookRunning(true);
  if (m_bOLPluginLoaded) return;
  loadAppWithPsn(serialNumberOf(notification.userInfo));
  setPluginLoaded(true);
  m_bSendEventOnTimer = true;
}

void hPluginAgentAppDelegate::onApplicationTerminated(const Notification& notification) {
  HV_CHECK_MAIN_THREAD();
  if (!isOutlook(bundleIdentifierOf(notification.userInfo))) return;
  agentStatus().setOutlookRunning(false);
  setPluginLoaded(false);
  m_bSendEventOnTimer = false;
  runCheckForUpdate();
}

void hPluginAgentAppDelegate::onTimer(Timer*) {
  HV_CHECK_MAIN_THREAD();
  loadHvOLPlugin();
  if (m_bOLPluginLoaded && m_bSendEventOnTimer) {
    sendEventToApp(std::string(kOutlookBundleIdentifier));
    m_bSendEventOnTimer = false;
  }
}

void hPluginAgentAppDelegate::loadHvOLPlugin() {
  HV_CHECK_MAIN_THREAD();
  if (m_bOLPluginLoaded || !isSupportedOSVersion()) return;
  for (const Value& record : currentPlatform().workspace->launchedApplications()) {
    if (!isOutlook(bundleIdentifierOf(record))) continue;
    agentStatus().setOutlookRunning(true);
    loadAppWithPsn(serialNumberOf(record));
    setPluginLoaded(true);
    m_bSendEventOnTimer = true;
    return;
  }
}

bool hPluginAgentAppDelegate::isSupportedOSVersion() {
  std::int32_t version = 0;
  return currentPlatform().systemInfo->Gestalt(gestaltSystemVersion, &version) == noErr &&
         version >= kLowestSupportedSystem;
}

bool hPluginAgentAppDelegate::isOutlook(const std::optional<std::string>& bundleIdentifier) {
  return bundleIdentifier && equalsIgnoringASCIICase(*bundleIdentifier, kOutlookBundleIdentifier);
}

bool hPluginAgentAppDelegate::isValidAppIdentifier(
    const std::optional<std::string>& bundleIdentifier) {
  return isOutlook(bundleIdentifier);
}

// The work captures the serial number and the identifier by value, never
// the delegate, so that it may run after the delegate is gone.
void hPluginAgentAppDelegate::loadAppWithPsn(ProcessSerialNumber psn) {
  currentPlatform().sendingQueue->async([psn] { sendFirstPair(psn); });
}

void hPluginAgentAppDelegate::sendEventToApp(const std::optional<std::string>& bundleIdentifier) {
  currentPlatform().sendingQueue->async(
      [utf8 = bundleIdentifier.value_or(std::string())] { sendSecondPair(utf8); });
}

void hPluginAgentAppDelegate::onMessageReceievedFromHOutlookPlugin(
    const Notification& notification) {
  HV_CHECK_MAIN_THREAD();
  if (notification.name == kLaunchClientRequest) {
    hvAppHelper::sharedInstance().LaunchHalvoClient();
  } else if (notification.name == kGetClientVersionRequest) {
    answerClientVersion();
  } else if (notification.name == kOpenAboutDialogRequest) {
    openAboutDialog();
  }
}

void hPluginAgentAppDelegate::answerClientVersion() {
  const std::string version =
      bundleVersionAtPath(hvAppHelper::sharedInstance().getHalvoClientInstallPath());
  const Value envelope =
      Dictionary{{kActionIdKey, std::to_string(kActionVersionReply)}, {kContentKey, version}};
  if (hvIPCChannel::canUseIPC_Notification()) {
    currentPlatform().distributedCenter->postNotification(kAgentToPlugin, envelope);
    return;
  }
  if (auto text = hStringUtils::toJSONString(envelope))
    hSocketServerImpl::shareInstance()->send(*text);
}

void hPluginAgentAppDelegate::openAboutDialog() {
  if (!hvAppHelper::sharedInstance().checkAppCodeSign(launcherBundlePath())) return;
  runAsCommand(doubleQuotedForShell(launcherExecutablePath()));
}

void hPluginAgentAppDelegate::onMessageReceievedFromHalvoClient(const Notification& notification) {
  HV_CHECK_MAIN_THREAD();
  const Value* code = entry(notification.userInfo, kActionIdKey);
  const std::int64_t action = (code && code->isString()) ? actionCodeOfText(*code->asString()) : 0;
  if (action == kActionCheckUpdateNow) {
    handleCheckForUpdateNotifyFromClient(true);
  } else if (action == kActionCheckUpdateDaily) {
    handleCheckForUpdateNotifyFromClient(false);
  }
}

void hPluginAgentAppDelegate::onMessageResponseToOutlookPlugin(const Notification& notification) {
  HV_CHECK_MAIN_THREAD();
  if (!notification.userInfo) {
    agentStatus().countDropped(AgentStatus::DropReason::ReplyWithoutUserInfo);
    return;
  }
  const std::optional<std::string> text = hStringUtils::toJSONString(notification.userInfo);
  if (!text) {
    agentStatus().countDropped(AgentStatus::DropReason::ReplyNotJson);
    return;
  }
  hSocketServerImpl::shareInstance()->send(text);
}

void hPluginAgentAppDelegate::runCheckForUpdate() {
  HV_CHECK_MAIN_THREAD();
  const std::int64_t started = wholeSeconds(currentPlatform().clock->now());
  if (disablePluginAutoUpdate()) return agentStatus().setUpdateCheck(started, kUpdateOff);
  if (hvProcessUtils::isAppRunning(std::string(kLauncherIdentifier)))
    hvProcessUtils::killRunningApp(std::string(kLauncherIdentifier));
  if (!hvAppHelper::sharedInstance().checkAppCodeSign(launcherBundlePath()))
    return agentStatus().setUpdateCheck(started, kLauncherNotTrusted);
  const bool ran =
      runAsCommand(doubleQuotedForShell(launcherExecutablePath()) + " -checkupdate").has_value();
  agentStatus().setUpdateCheck(started, ran ? kLauncherRan : kLauncherFailed);
}

void hPluginAgentAppDelegate::handleCheckForUpdateNotifyFromClient(bool force) {
  HV_CHECK_MAIN_THREAD();
  if (disablePluginAutoUpdate()) {
    agentStatus().setUpdateCheck(wholeSeconds(currentPlatform().clock->now()), kUpdateOff);
    return;
  }
  if (!force && !pastOneDay()) return;
  m_latestUpdateDate = wholeSeconds(currentPlatform().clock->now());
  runCheckForUpdate();
}

bool hPluginAgentAppDelegate::pastOneDay() {
  if (m_latestUpdateDate == 0) return true;
  const double elapsed = currentPlatform().clock->now() - static_cast<double>(m_latestUpdateDate);
  return wholeSeconds(elapsed) >= kSecondsPerDay;
}

bool hPluginAgentAppDelegate::disablePluginAutoUpdate() {
  if (!clientSupportAutoUpdate()) return true;
  if (!outlookPluginSupportAutoUpdate()) return true;
  const auto info = currentPlatform().bundles->mainInfoDictionary();
  if (!info || !info->isDictionary()) return false;
  return info->find(kBundleUpdatesItselfKey) != nullptr;
}

bool hPluginAgentAppDelegate::clientSupportAutoUpdate() {
  return autoUpdateEnabledIn(kClientConfiguration);
}

bool hPluginAgentAppDelegate::outlookPluginSupportAutoUpdate() {
  return autoUpdateEnabledIn(kPluginConfiguration);
}

void hPluginAgentAppDelegate::initIPCChannel() {
  HV_CHECK_MAIN_THREAD();
  if (hvIPCChannel::canUseIPC_Notification())
    return agentStatus().setTransport(AgentStatus::Mode::Notifications, "");
  currentPlatform().distributedCenter->addObserver(
      this, kClientToPlugin,
      [this](const Notification& n) { onMessageResponseToOutlookPlugin(n); });
  std::shared_ptr<hSocketServerImpl> server = hSocketServerImpl::shareInstance();
  agentStatus().setTransport(AgentStatus::Mode::Socket, server->getSocketPath());
  detachNewThread([server] { server->start(); });
}

void hPluginAgentAppDelegate::releaseIPCChannel() {
  HV_CHECK_MAIN_THREAD();
  if (hvIPCChannel::canUseIPC_Notification()) return;
  hSocketServerImpl::shareInstance()->stop();
  hSocketServerImpl::releaseSharedInstance();
}

void hPluginAgentAppDelegate::setPluginLoaded(bool loaded) {
  m_bOLPluginLoaded = loaded;
  agentStatus().setPluginLoaded(loaded);
}

WindowHandle hPluginAgentAppDelegate::window() const { return _window.load(); }

void hPluginAgentAppDelegate::setWindow(WindowHandle window) { _window.store(std::move(window)); }

}  // namespace hv
