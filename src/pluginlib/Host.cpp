/*
 * Runs a plugin's side of the channel. start() picks socket or notification mode, either from the
 * options or by asking the agent over the bus, and then creates the process-wide platform on the
 * main thread. send(), request(), subscribe() and the loop calls use that platform until end()
 * destroys it. All state sits in Host::State. Its phase only moves forward from Created through
 * Started to Ended, and its shared mutex keeps every platform call out while start() installs the
 * platform or end() removes it. hostStarted allows one started host per process at a time, and
 * run() and end() need the thread that started the host.
 */
#include "hvplugin/Host.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "ipc/ChannelNames.h"
#include "ipc/hSocketClientImpl.h"
#include "ipc/hvIPCChannel.h"
#include "platform/linux/AgentTransportQuery.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PluginHostPlatform.h"
#include "pluginlib/HostCentres.h"
#include "pluginlib/MessageState.h"
#include "pluginlib/SubscriptionState.h"
#include "util/hStringUtils.h"

namespace hvplugin {

namespace {

// How long the end of the host waits for the socket client's reader, which
// must not outlive the platform it hands messages to.
constexpr std::chrono::seconds kReaderEndWait{5};

// The system versions that select each mode in the channel (it picks the
// socket from 10.15 on).
constexpr const char* kSocketModeVersion = "10.15.7";
constexpr const char* kNotificationModeVersion = "10.14.6";

// Whether a host is started in this process: the channel's platform is
// process-wide.
std::atomic<bool> hostStarted{false};

// Identities for the subscriptions' registrations, never reused.
std::atomic<std::uintptr_t> nextObserver{1};

// Maps a request to the notification name posted on the distributed center; a value outside the
// enumeration falls back to the client-version request.
const char* requestName(Request request) {
  switch (request) {
    case Request::LaunchClient:
      return hv::kLaunchClientRequest;
    case Request::GetClientVersion:
      return hv::kGetClientVersionRequest;
    case Request::OpenAboutDialog:
      return hv::kOpenAboutDialogRequest;
  }
  return hv::kGetClientVersionRequest;
}

// Socket-mode replies are observed as local notifications and notification-mode replies as
// distributed ones, which is the same split subscribe() uses to pick its center.
const char* replyName(Mode mode, Sender sender) {
  if (mode == Mode::Socket)
    return sender == Sender::Agent ? hv::kSocketAgentReplyLocal : hv::kSocketClientReplyLocal;
  return sender == Sender::Agent ? hv::kAgentToPlugin : hv::kClientToPlugin;
}

// The envelope a notification carries, as a Message; none without one.
std::optional<Message> messageOf(const hv::Notification& notification) {
  // A notification whose userInfo is missing or is not a dictionary never reaches the handler.
  // Inside one, a missing action id or content leaves that field of the Message as it was
  // constructed.
  if (!notification.userInfo || !notification.userInfo->isDictionary()) return std::nullopt;
  auto state = std::make_unique<Message::State>();
  if (const hv::Value* actionId = notification.userInfo->find(hv::kActionIdKey))
    state->actionId = *actionId;
  if (const hv::Value* content = notification.userInfo->find(hv::kContentKey))
    state->content = *content;
  return Message(std::move(state));
}

}  // namespace

struct Host::State {
  enum class Phase { Created, Started, Ended };

  explicit State(Options given) : options(std::move(given)) {}

  // The answer for a call in a phase other than Started.
  Status phaseStatus() const {
    return phase == Phase::Created ? Status::NotStarted : Status::Ended;
  }
  bool onHostThread() const { return std::this_thread::get_id() == thread; }
  Status mayRun();

  const Options options;
  // Held shared by every call that uses the platform, exclusively while the
  // host starts or ends, so that no call uses a platform that is going away.
  std::shared_mutex calls;
  // Set to Started only by start() from Created, and to Ended by end() from either phase, so an
  // ended host cannot start again.
  Phase phase = Phase::Created;
  // Recorded by start(); run() and end() accept only this thread.
  std::thread::id thread;
  Mode mode = Mode::Notifications;
  std::string socketPath;
  std::unique_ptr<hv::PluginHostPlatform> platform;
  // Shared with every subscription through its centres field. end() clears both pointers under the
  // centres' mutex instead of destroying this object.
  std::shared_ptr<HostCentres> centres = std::make_shared<HostCentres>();
  // Whether run() is running (host's thread only).
  bool running = false;
};

Host::Host(Options options) : state_(std::make_unique<State>(std::move(options))) {}

// A host destroyed on another thread, or from inside run(), cannot end; its
// platform is then left as it is rather than torn down under its loop.
Host::~Host() {
  if (end() != Status::Ok) static_cast<void>(state_->platform.release());
}

Status Host::start(std::string* reason) {
  {
    // A shared lock is enough for this first look. The phase is checked again under the exclusive
    // lock before it changes, since end() may run in between.
    std::shared_lock lock(state_->calls);
    if (state_->phase != State::Phase::Created)
      return state_->phase == State::Phase::Started ? Status::AlreadyStarted : Status::Ended;
  }
  // The socket client hands what it reads to the process's main thread.
  if (!hv::PluginHostPlatform::isOnMainThread()) return Status::WrongThread;
  // Claimed before the slow steps below, and every failing return after this point resets it so
  // that a later start() can try again.
  if (hostStarted.exchange(true)) return Status::AlreadyStarted;

  Mode mode = state_->options.mode().value_or(Mode::Notifications);
  std::string socketPath = state_->options.socketPath();
  // The agent is asked only when no mode was given, or when socket mode was given without a path;
  // an explicit Notifications mode never asks.
  const bool askAgent = !state_->options.mode() || (mode == Mode::Socket && socketPath.empty());
  if (askAgent) {
    bool busReached = false;
    const std::optional<hv::AgentTransportQuery::Transport> transport =
        hv::AgentTransportQuery::ask(reason, &busReached);
    if (!transport) {
      hostStarted = false;
      return busReached ? Status::NoAgent : Status::NoBus;
    }
    // An explicit mode overrides the agent's answer, and only a missing path is taken from it.
    if (!state_->options.mode()) mode = transport->socket ? Mode::Socket : Mode::Notifications;
    if (mode == Mode::Socket && socketPath.empty()) socketPath = transport->socketPath;
    if (mode == Mode::Socket && socketPath.empty()) {
      if (reason != nullptr) *reason = "the agent runs in notification mode and has no socket";
      hostStarted = false;
      return Status::NoAgent;
    }
  }

  // Built before the exclusive lock is taken, which is held only to install the result.
  // Termination signals are left alone here; run() catches them when the options ask.
  std::unique_ptr<hv::PluginHostPlatform> platform = hv::PluginHostPlatform::create(
      reason, hv::LinuxRunLoop::TerminationSignals::Leave,
      std::make_unique<hv::LinuxSystemInfo>(mode == Mode::Socket ? kSocketModeVersion
                                                                 : kNotificationModeVersion));
  if (!platform) {
    hostStarted = false;
    return Status::NoBus;
  }
  // Set before any call can reach the socket client.
  if (mode == Mode::Socket) hv::hSocketClientImpl::shareInstance()->setSocketPath(socketPath);
  {
    std::unique_lock lock(state_->calls);
    if (state_->phase != State::Phase::Created) {
      // Ended from another thread meanwhile.
      hostStarted = false;
      return Status::Ended;
    }
    state_->thread = std::this_thread::get_id();
    state_->mode = mode;
    state_->socketPath = mode == Mode::Socket ? socketPath : std::string();
    {
      hv::MutexLock centresLock(state_->centres->mutex);
      state_->centres->local = platform->platform().localCenter;
      state_->centres->distributed = platform->platform().distributedCenter;
    }
    state_->platform = std::move(platform);
    state_->phase = State::Phase::Started;
  }
  // Only socket mode initializes the channel; in notification mode, sends post straight to the
  // distributed center.
  if (mode == Mode::Socket) hv::hvIPCChannel::initIPCChannel();
  return Status::Ok;
}

Mode Host::mode() const {
  std::shared_lock lock(state_->calls);
  // Before start(), this reports the configured mode, or Notifications when none was given,
  // although start() may still choose socket after asking the agent.
  if (state_->phase == State::Phase::Created)
    return state_->options.mode().value_or(Mode::Notifications);
  return state_->mode;
}

std::string Host::socketPath() const {
  std::shared_lock lock(state_->calls);
  return state_->socketPath;
}

Status Host::waitUntilConnected(std::chrono::milliseconds timeout) {
  std::shared_lock lock(state_->calls);
  if (state_->phase != State::Phase::Started) return state_->phaseStatus();
  // Notification mode has no connection to wait for.
  if (state_->mode == Mode::Notifications) return Status::Ok;
  return hv::hSocketClientImpl::shareInstance()->waitUntilConnected(timeout) ? Status::Ok
                                                                             : Status::NotConnected;
}

Status Host::send(std::uint32_t actionCode, std::string_view contentJson) {
  // The JSON is parsed before the lock is taken. For invalid content, a host that is not started
  // still reports its phase first.
  const std::optional<hv::Value> content =
      hv::hStringUtils::toArrayOrNSDictionary(std::string(contentJson));
  if (!content) {
    std::shared_lock lock(state_->calls);
    return state_->phase == State::Phase::Started ? Status::InvalidContent : state_->phaseStatus();
  }
  std::shared_lock lock(state_->calls);
  if (state_->phase != State::Phase::Started) return state_->phaseStatus();
  if (state_->mode == Mode::Notifications)
    return state_->platform->distributedCenter().post(
               hv::kPluginToClient, hv::hvIPCChannel::envelope(actionCode, content))
               ? Status::Ok
               : Status::SendFailed;
  const std::optional<std::string> text = hv::hvIPCChannel::envelopeText(actionCode, content);
  if (!text) return Status::InvalidContent;
  // A message over the socket limit is refused before any attempt to send it.
  if (text->size() > hv::kMaxSocketMessageBytes) return Status::TooLarge;
  const std::shared_ptr<hv::hSocketClientImpl> client = hv::hSocketClientImpl::shareInstance();
  // Sampled before sending, so a failure reads as NotConnected when there was no connection to
  // begin with, and as SendFailed when there was one.
  const bool wasConnected = client->isConnected();
  if (client->send(text)) return Status::Ok;
  return wasConnected ? Status::SendFailed : Status::NotConnected;
}

Status Host::send(std::uint32_t actionCode) {
  std::shared_lock lock(state_->calls);
  if (state_->phase != State::Phase::Started) return state_->phaseStatus();
  if (state_->mode == Mode::Notifications)
    return state_->platform->distributedCenter().post(
               hv::kPluginToClient, hv::hvIPCChannel::envelope(actionCode, std::nullopt))
               ? Status::Ok
               : Status::SendFailed;
  const std::optional<std::string> text = hv::hvIPCChannel::envelopeText(actionCode, std::nullopt);
  const std::shared_ptr<hv::hSocketClientImpl> client = hv::hSocketClientImpl::shareInstance();
  const bool wasConnected = client->isConnected();
  // Without content there is no size check, and a missing envelope text fails like a refused send.
  if (text && client->send(text)) return Status::Ok;
  return wasConnected ? Status::SendFailed : Status::NotConnected;
}

Status Host::request(Request request) {
  std::shared_lock lock(state_->calls);
  if (state_->phase != State::Phase::Started) return state_->phaseStatus();
  // Requests always go to the distributed center, whatever the mode.
  return state_->platform->distributedCenter().post(requestName(request), std::nullopt)
             ? Status::Ok
             : Status::SendFailed;
}

Subscription Host::subscribe(Sender sender, std::function<void(const Message&)> handler) {
  std::shared_lock lock(state_->calls);
  // An empty Subscription answers both a host that is not started and an empty handler.
  if (state_->phase != State::Phase::Started || !handler) return Subscription();
  auto subscription = std::make_unique<Subscription::State>();
  subscription->centres = state_->centres;
  subscription->distributed = state_->mode == Mode::Notifications;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an opaque token, never dereferenced.
  subscription->observer = reinterpret_cast<const void*>(nextObserver++);
  hv::NotificationCenter& center = subscription->distributed
                                       ? *state_->platform->platform().distributedCenter
                                       : *state_->platform->platform().localCenter;
  // Registered under the fresh token. The returned Subscription keeps that token, the shared
  // centres and which of the two centres was used.
  center.addObserver(subscription->observer, replyName(state_->mode, sender),
                     [handler = std::move(handler)](const hv::Notification& notification) {
                       if (const std::optional<Message> message = messageOf(notification))
                         handler(*message);
                     });
  return Subscription(std::move(subscription));
}

// Whether run() may start on the calling thread: Ok, or why not.
Status Host::State::mayRun() {
  std::shared_lock lock(calls);
  if (phase != Phase::Started) return phaseStatus();
  // running is touched only on the host thread, so a nested run() from inside the loop answers
  // WrongThread.
  return onHostThread() && !running ? Status::Ok : Status::WrongThread;
}

Status Host::run() {
  if (const Status status = state_->mayRun(); status != Status::Ok) return status;
  hv::LinuxRunLoop& loop = state_->platform->runLoop();
  const bool catchSignals = state_->options.stopsOnTerminationSignals();
  // Signals are caught only for this run and released once the loop returns.
  if (catchSignals && !loop.catchTerminationSignals()) return Status::LoopFailed;
  // While set, end() and a nested run() refuse with WrongThread.
  state_->running = true;
  const int result = loop.run();
  state_->running = false;
  if (catchSignals) loop.releaseTerminationSignals();
  return result == 0 ? Status::Ok : Status::LoopFailed;
}

Status Host::runFor(std::chrono::milliseconds limit) {
  if (const Status status = state_->mayRun(); status != Status::Ok) return status;
  bool timedOut = false;
  const std::shared_ptr<hv::Timer> deadline =
      state_->platform->runLoop().scheduleRepeatingTimer(limit, [this, &timedOut] {
        timedOut = true;
        state_->platform->runLoop().stop();
      });
  if (!deadline) return Status::LoopFailed;
  const Status status = run();
  deadline->invalidate();
  // Only the timer's stop gives TimedOut. A loop stopped earlier by stop() or a signal answers Ok,
  // so runFor(100ms) with no stop() call ends as TimedOut after about 100 ms.
  return status == Status::Ok && timedOut ? Status::TimedOut : status;
}

Status Host::stop() {
  std::shared_lock lock(state_->calls);
  if (state_->phase != State::Phase::Started) return state_->phaseStatus();
  // May be called from any thread; run() then returns on the host thread.
  state_->platform->runLoop().stop();
  return Status::Ok;
}

Status Host::post(std::function<void()> work) {
  std::shared_lock lock(state_->calls);
  if (state_->phase != State::Phase::Started) return state_->phaseStatus();
  // Ok means the work was queued for the run loop, not that it has run.
  state_->platform->runLoop().performOnMainThread(std::move(work));
  return Status::Ok;
}

Status Host::end() {
  bool started = false;
  {
    std::shared_lock lock(state_->calls);
    started = state_->phase == State::Phase::Started;
    // Ending a started host needs the host thread outside run(), because the platform is destroyed
    // further down in this call.
    if (started && (!state_->onHostThread() || state_->running)) return Status::WrongThread;
  }
  // A host that was never started, or has already ended, just moves to Ended, which also makes a
  // later start() answer Ended.
  if (!started) {
    std::unique_lock lock(state_->calls);
    state_->phase = State::Phase::Ended;
    return Status::Ok;
  }
  // A send blocked on the socket returns once the connection is shut down.
  const std::shared_ptr<hv::hSocketClientImpl> client = hv::hSocketClientImpl::shareInstance();
  // Done before the exclusive lock is taken, because a send blocked on the socket holds the shared
  // lock and would otherwise keep end() waiting.
  client->disconnect();
  {
    std::unique_lock lock(state_->calls);
    // From here on, every call sees Ended and subscriptions see no centres, before the platform is
    // destroyed below.
    state_->phase = State::Phase::Ended;
    hv::MutexLock centresLock(state_->centres->mutex);
    state_->centres->local = nullptr;
    state_->centres->distributed = nullptr;
  }
  // Waits at most kReaderEndWait for the reader. The path is then cleared, so the next start() in
  // socket mode sets its own.
  client->waitUntilIdle(kReaderEndWait);
  client->setSocketPath("");
  state_->platform.reset();
  // Released last, so a new host can start only after this platform is gone.
  hostStarted = false;
  return Status::Ok;
}

}  // namespace hvplugin
