// hPluginAgentAppDelegate: the agent's one application delegate. It owns the
// agent's state and wires every event source to a handler at start-up:
//
//   - the half-second timer and the workspace's launch and termination
//     notifications watch for Outlook and send it the plug-in's load events,
//     once per Outlook run, on the platform's sending queue, whose one
//     thread waits for Outlook while the main thread goes on;
//   - the plug-in's three requests (launch the meeting client, report its
//     version, open the plug-in launcher) and the meeting client's
//     update-check requests arrive as distributed notifications;
//   - in socket mode the meeting client's replies are relayed to the plug-in
//     over the socket server, which runs on a thread of its own.
//
// Every operation runs on the main thread unless its comment says otherwise;
// the fields are plain fields with no lock. No handler waits for Outlook:
// the load events are queued and sent from the sending queue's thread.
// Failures are never reported: operations that answer something answer NO
// (false) on failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ApplicationDelegate.h"
#include "platform/Notification.h"
#include "platform/RunLoop.h"
#include "util/hvProcessUtils.h"

namespace hv {

// The application's window as the application's interface hands it over.
// The agent shows no window and never looks inside one.
using WindowHandle = std::shared_ptr<void>;

class hPluginAgentAppDelegate : public ApplicationDelegate {
 public:
  hPluginAgentAppDelegate() = default;
  // Teardown: removes every observation of the delegate (distributed centre,
  // then the workspace's centre), releases the socket mode and stops the
  // timer, so that no handler can run on a destroyed delegate. Does not
  // block.
  ~hPluginAgentAppDelegate() override;
  hPluginAgentAppDelegate(const hPluginAgentAppDelegate&) = delete;
  hPluginAgentAppDelegate& operator=(const hPluginAgentAppDelegate&) = delete;

  // ---- Start-up, shutdown ----

  // Start-up: resets the fields, schedules the repeating 0.5 s timer on the
  // main run loop (first tick one interval later), observes the workspace's
  // launch and termination notifications, then the plug-in's three requests
  // and the meeting client's requests on the distributed centre, and last
  // sets up the socket mode. Does not block; checks no result.
  void applicationDidFinishLaunching(const Notification& notification) override;
  // Does nothing: the timer and every observation stay in place.
  void applicationWillTerminate(const Notification& notification) override;
  // Stops and drops the timer; does nothing when there is none.
  void releaseAllTimer();

  // ---- Outlook watch and plug-in loading ----

  // A launched application: for Outlook, while no Outlook run is served,
  // queues the first pair of load events to its serial number, marks the
  // run as served and leaves the second pair for the next tick. Does not
  // wait for the sends.
  void onApplicationLaunched(const Notification& notification);
  // A terminated application: for Outlook, forgets the current run and runs
  // the update check. Blocks while the update check runs.
  void onApplicationTerminated(const Notification& notification);
  // The timer's handler (the timer is not read): scans for a running Outlook,
  // then queues the pending second pair. Does not wait for the sends.
  void onTimer(Timer* timer);
  // Walks the running applications for an Outlook while none is served; for
  // the first found, queues the first pair and marks the run as served.
  void loadHvOLPlugin();
  // YES when the system is at least 10.7.0; NO when the version is lower or
  // cannot be told.
  bool isSupportedOSVersion();
  // YES when `bundleIdentifier` is present and equals "com.microsoft.Outlook"
  // ignoring the case of ASCII letters; NO otherwise.
  bool isOutlook(const std::optional<std::string>& bundleIdentifier);
  // The test applied to launch notifications: what isOutlook answers.
  bool isValidAppIdentifier(const std::optional<std::string>& bundleIdentifier);
  // Queues on the sending queue: send "ascr"/"gdut", then "hvsa"/"load" to
  // the application with `psn`; a failure to build the first event does not
  // stop the second. Does not block: the queue's thread runs the steps after
  // those queued before, each send waiting there for its reply (at most the
  // default timeout, a target that is still starting included).
  void loadAppWithPsn(ProcessSerialNumber psn);
  // Queues on the sending queue: send "aevt"/"targ", then "hvsa"/"load" to
  // the application with the bundle identifier (at most its first 1024 UTF-8
  // bytes); nothing for an empty or absent identifier, nothing more once the
  // target or the first event cannot be made. Does not block, as
  // loadAppWithPsn.
  void sendEventToApp(const std::optional<std::string>& bundleIdentifier);

  // ---- Requests of the plug-in and the meeting client ----

  // The plug-in's requests, by notification name: launch the meeting client;
  // answer the client's version (by notification or over the socket, as the
  // transport mode says); run the plug-in launcher when its signature
  // verifies. Any other name is ignored. Opening the launcher blocks until
  // its standard output ends.
  void onMessageReceievedFromHOutlookPlugin(const Notification& notification);
  // The meeting client's request: action code 1 forces the update check, 2
  // runs it when a day has passed; anything else is ignored. The code is the
  // text under "actionId": an optional sign, digits and an optional fraction
  // after a ".", nothing else (no blanks, grouping or exponent); its integer
  // part counts. A missing value, a value that is not text, or a text of any
  // other shape counts as 0. Blocks while the update check runs.
  void onMessageReceievedFromHalvoClient(const Notification& notification);
  // Socket mode: relays the whole user info of a meeting client's reply as
  // JSON text to the connected plug-in. Drops a reply without user info and
  // one that cannot be converted, counting them in the agent's status. Does
  // not block.
  void onMessageResponseToOutlookPlugin(const Notification& notification);

  // ---- Update checks ----

  // Unless automatic update is off: ends a single running plug-in launcher,
  // then runs the launcher with "-checkupdate" when its code signature
  // verifies. Reports the check's time and outcome to the agent's status:
  // "disabled", "launcher-not-trusted", "launcher-ran", or "launcher-failed"
  // (the shell could not run it, or its output was not text). Blocks while
  // the signing tool runs and until the launcher's standard output ends.
  void runCheckForUpdate();
  // Unless automatic update is off (reported as a "disabled" check), and
  // (without `force`) unless a day has passed since the last
  // client-requested check: records the time in whole seconds, then runs the
  // update check. Blocks like runCheckForUpdate.
  void handleCheckForUpdateNotifyFromClient(bool force);
  // YES when no client-requested check ran since start-up, or when at least
  // 86400 whole seconds passed since the last one; NO otherwise, also while
  // the clock stands before the recorded time.
  bool pastOneDay();
  // YES when either system configuration file switches automatic update off
  // or the agent's own bundle information holds
  // "HalvoHasAbilityToUpdateVersion"; NO otherwise, also when the bundle
  // information cannot be had.
  bool disablePluginAutoUpdate();
  // What "HAutoUpdate" of /Library/Preferences/halvo.config.plist (under the
  // system root) says; YES (enabled) when the file, its dictionary or the key
  // is missing. A boolean counts as itself, a number as non-zero, a text as
  // the platform's boolValue reads it (optional leading blanks, an optional
  // sign and zeros, then Y, y, T, t or 1-9). A value of any other type (a
  // date, data, an array, a dictionary) cannot say "off": YES.
  bool clientSupportAutoUpdate();
  // The same for /Library/Preferences/halvo.outlookplugin.config.plist.
  bool outlookPluginSupportAutoUpdate();

  // ---- Socket mode ----

  // Reports the transport mode (and the socket's path) to the agent's
  // status. In socket mode: observes the meeting client's replies and starts
  // the shared socket server on a detached thread that holds the server
  // while it runs. Does not block.
  void initIPCChannel();
  // In socket mode: stops the shared socket server (its thread ends, and
  // the socket file it made is removed) and gives it up. In notification
  // mode: nothing. Does not block.
  void releaseIPCChannel();

  // ---- The window property (atomic; any thread) ----
  // Nothing in the agent reads or sets it today; kept for the application's
  // interface.

  WindowHandle window() const;
  void setWindow(WindowHandle window);

  // ---- State, read by tests ----

  bool isPluginLoaded() const { return m_bOLPluginLoaded; }
  bool isSecondPairPending() const { return m_bSendEventOnTimer; }
  std::int64_t latestUpdateDate() const { return m_latestUpdateDate; }
  bool hasTimer() const { return m_Timer != nullptr; }

 private:
  // Sets m_bOLPluginLoaded and reports it to the agent's status.
  void setPluginLoaded(bool loaded);
  void answerClientVersion();
  void openAboutDialog();

  std::shared_ptr<Timer> m_Timer;
  bool m_bOLPluginLoaded = false;
  std::int64_t m_latestUpdateDate = 0;
  bool m_bSendEventOnTimer = false;
  std::atomic<WindowHandle> _window;
};

}  // namespace hv
