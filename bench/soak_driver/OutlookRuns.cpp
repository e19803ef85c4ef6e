#include "OutlookRuns.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "Processes.h"
#include "Reaper.h"
#include "RunState.h"
#include "Settings.h"

namespace hv::soak {

namespace fs = std::filesystem;

OutlookRuns::OutlookRuns(std::string standin, std::string scratch, std::string bundleExecutable,
                         Ledger& ledger, unsigned seed)
    : standin_(std::move(standin)),
      scratch_(std::move(scratch)),
      bundleExecutable_(std::move(bundleExecutable)),
      ledger_(ledger),
      random_(seed) {}

void OutlookRuns::run() {
  // Without the option, every run uses kStarts[0], the plain start. With it, a start is drawn
  // evenly from the six entries, so the plain start comes up twice as often as each of the others.
  const bool slowStarts = takesSlowStarts();
  note(slowStarts ? "stand-in Outlooks start slowly too" : "stand-in Outlooks start at once");
  // pauseFor answers true once stopping is set, which ends the loop. The pause is 1000 ms plus
  // 0-2999 ms: a draw of 4500 gives 1000 + 1500 = 2500 ms.
  while (!pauseFor(std::chrono::milliseconds(1000 + random_() % 3000)))
    oneRun(slowStarts ? kStarts[random_() % kStarts.size()] : kStarts[0]);
}

// Whether the stand-in knows --register-after: its usage says so.
bool OutlookRuns::takesSlowStarts() {
  const std::string usage = scratch_ + "/outlook_standin.usage";
  const pid_t pid = spawn({standin_}, usage);
  if (pid == 0 || !Reaper::shared().waitFor(pid, 5s)) return false;
  std::ifstream in(usage);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("--register-after=") != std::string::npos;
}

void OutlookRuns::oneRun(const Start& start) {
  // The stand-in moves its own copy into the bundle once it is Outlook.
  const std::string staging = scratch_ + "/outlook_standin";
  const std::string record = scratch_ + "/outlook.record";
  std::error_code error;
  // The previous run's record is removed first, so that what is read later can only come from this
  // run. A missing file is not an error here.
  fs::remove(record, error);
  // filesystem calls clear the error_code on success, so the check below reflects only the copy.
  fs::copy_file(standin_, staging, fs::copy_options::overwrite_existing, error);
  if (error) return;
  std::vector<std::string> command{staging, record, bundleExecutable_};
  if (start.registerAfterMs > 0)
    command.push_back("--register-after=" + std::to_string(start.registerAfterMs));
  if (start.exitsFirst) command.push_back("--exit-before-registering");
  const pid_t pid = spawn(command, scratch_ + "/outlook.log");
  if (pid == 0) return;
  using std::chrono::milliseconds;
  // The stay is the start's own delay, plus 8 s, plus 0 to just under 8 s. For a 2500 ms start and
  // a draw of 3000, that is 2500 + 8000 + 3000 = 13.5 s.
  const auto spread = std::chrono::duration_cast<milliseconds>(kOutlookUpMax - kOutlookUpMin);
  const auto up = milliseconds(start.registerAfterMs) + kOutlookUpMin +
                  milliseconds(random_() % spread.count());
  const bool cutShort = pauseFor(up);
  Reaper::shared().end(pid);
  if (cutShort) return;
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A leading "ready" line is not one of the load events, so it is dropped before the comparison.
  if (!lines.empty() && lines.front() == "ready") lines.erase(lines.begin());
  std::string events;
  for (const std::string& line : lines) events += (events.empty() ? "" : ", ") + line;
  // A start that exits before registering must have received nothing. Any other start must have
  // received exactly kFourEvents, in that order, with no repeats or extras.
  const bool loaded = start.exitsFirst ? lines.empty() : lines == kFourEvents;
  std::string kind = start.registerAfterMs == 0 ? "an Outlook run"
                                                : "an Outlook run registering after " +
                                                      std::to_string(start.registerAfterMs) + " ms";
  if (start.exitsFirst)
    kind = "an Outlook run exiting after " + std::to_string(start.registerAfterMs) +
           " ms unregistered";
  // Only a failed run is printed on the console; every judged run goes to the ledger.
  if (!loaded) note(kind + " got: " + (events.empty() ? "nothing" : events));
  ledger_.outlookRun(loaded, kind + " got: " + (events.empty() ? "nothing" : events));
}

}  // namespace hv::soak
