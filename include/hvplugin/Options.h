// hvplugin::Options: how a Host reaches the agent.
//
// By default the host asks the user's agent (on the session bus) which mode
// it runs in and where its socket is, and leaves SIGTERM and SIGINT alone.
// A host that knows better says so:
//
//   hvplugin::Options options;
//   options.setMode(hvplugin::Mode::Socket).setSocketPath(path);
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace hvplugin {

// How envelopes and the agent's answers travel.
enum class Mode {
  // Over the agent's Unix-domain socket; requests on the bus.
  Socket,
  // Everything as notifications on the session bus.
  Notifications,
};

class Options {
 public:
  // Mode and socket asked of the agent; signals left alone.
  Options();
  ~Options();
  Options(const Options& other);
  Options& operator=(const Options& other);
  Options(Options&& other) noexcept;
  Options& operator=(Options&& other) noexcept;

  // The mode to use instead of the agent's.
  Options& setMode(Mode mode);
  // Socket mode: the socket to connect to instead of the agent's. An empty
  // path puts the default back (ask the agent).
  Options& setSocketPath(std::string path);
  // Whether SIGTERM and SIGINT end Host::run() instead of the process. When
  // they do, they are blocked on the host's thread while run() runs, and
  // only then.
  Options& setStopOnTerminationSignals(bool stop);

  // The mode set, none when the agent is asked.
  std::optional<Mode> mode() const;
  // The socket set, empty when the agent is asked.
  std::string socketPath() const;
  bool stopsOnTerminationSignals() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hvplugin
