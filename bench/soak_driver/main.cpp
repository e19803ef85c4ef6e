// Soak: the real agent on a private session bus for a chosen time, under the
// mix that real desktops produce, all at once:
//
// - a well-behaved plug-in that connects to the agent's socket, sends an
//   envelope every 50 ms, reads the relayed replies (pausing now and then for
//   a few seconds), closes cleanly and connects again;
// - intruding plug-ins that vanish in the middle of a write, send garbage or
//   an oversize text, or stop reading altogether for 20 s;
// - the meeting client (this program on the bus) watching what the plug-ins
//   send, posting replies, version, launch and update requests, and odd or
//   oversize notifications; the stand-in client that the agent launches is
//   made to quit now and then;
// - stand-in Outlooks that start (registering on the bus late, when the
//   stand-in can), wait for their load events and quit.
//
// It checks that every envelope of a plug-in written whole reaches the
// watcher once, unchanged and in its connection's order; that every reply
// posted while the well-behaved plug-in is served arrives there once,
// unchanged, in order and within 8 s; that each Outlook run gets its four
// load events (none when it quits before registering); that launches never
// pile up clients; and that the agent stays up. Every message carries a
// sequence number, and its text is derived from it, so losses, duplicates,
// reordering and corruption all show.
//
// The agent's descriptors, threads and resident memory are printed at the
// start, every minute and at the end.
//
// One file a part: Settings.h (the mix's settings), RunState (stopping,
// notes, waits), SoakMessages (the texts and their tags), Ledger (what was
// sent and what arrived, the checks), Processes and Reaper (children),
// Figures (the agent's /proc figures), Installation (the scratch home and
// root), PluginConnection, WellBehavedPlugin and IntrudingPlugins (the
// plug-ins), MeetingClient (the client on the bus), OutlookRuns (the
// stand-in Outlooks), SoakRun (set-up, the run, the report) and this main.
//
// With --late-container, Outlook's container folder is made only 2 s after
// the agent started, as on a login before Outlook's first run: the agent
// must make nothing meanwhile and bind its socket as soon as the folder is
// there (the time it took is printed).
//
//   bench_soak_driver [--late-container] BUILD_DIR [SECONDS] [SEED]   (bench/soak wraps it)
//
// Exit status: 0 when every check held, 1 when one failed, 2 when the run
// could not be set up, 130 when interrupted. Every process and file made is
// removed at the end, also after SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "SoakRun.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto late = std::find(arguments.begin(), arguments.end(), "--late-container");
  const bool lateContainer = late != arguments.end();
  if (lateContainer) arguments.erase(late);
  if (arguments.empty() || arguments.size() > 3) {
    std::fprintf(stderr,
                 "usage: bench_soak_driver [--late-container] BUILD_DIR [SECONDS] [SEED]\n");
    return 2;
  }
  const double seconds = arguments.size() > 1 ? std::atof(arguments[1].c_str()) : 600;
  const unsigned seed = arguments.size() > 2
                            ? static_cast<unsigned>(std::strtoul(arguments[2].c_str(), nullptr, 10))
                            : static_cast<unsigned>(::time(nullptr));
  if (seconds <= 0) {
    std::fprintf(stderr, "soak: SECONDS must be a positive number\n");
    return 2;
  }
  // SIGINT and SIGTERM wait for the main loop (or the set-up's checks), so
  // that the clean-up always runs; a closed terminal does not end the run.
  sigset_t blocked;
  ::sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&blocked, signal);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  hv::soak::SoakRun run(
      arguments[0],
      std::chrono::duration_cast<hv::soak::Clock::duration>(std::chrono::duration<double>(seconds)),
      seed, lateContainer);
  return run.run();
}
