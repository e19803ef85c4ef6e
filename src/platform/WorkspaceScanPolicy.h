// WorkspaceScanPolicy: when the workspace scans its table of processes for
// launches, and when a query may answer from the table without refreshing
// it. It decides only; the caller runs the scans and refreshes, on a clock
// the policy is handed (the clock of the caller's timers).
//
// - A scan is due at least every kScanInterval: each scan makes the next one
//   due an interval after it ran (scanRan() answers when).
// - A scan is also due before the run loop waits again when a query on the
//   loop's thread asked for one (requestScan()), or when half an interval
//   has passed since the last scan. So a caller whose own timer wakes the
//   loop every interval carries the scans on its wake-ups, and the scan's
//   own timer, due an interval after the scan made at the last wake-up,
//   never fires first.
// - A query answers from the table while the last refresh is younger than
//   kScanInterval and the table was not invalidated since (the caller has
//   just launched a program); a scan does so only while it is younger than
//   half an interval, which keeps a launch found within one and a half
//   intervals of a scan.
// - A sign that a program has just started (requestRefreshingScan()) makes
//   the next scan run before the loop waits again and refresh the table
//   whatever its age, so that the program is found at once. A caller that
//   follows such a sign on its own may hold back the scans that would only
//   ride on the wake-ups until the next scan (holdBackUnaskedScans()); the
//   scan's own timer still comes an interval after the last scan.
//
// Not thread-safe: the caller serialises the calls. None blocks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace hv {

class WorkspaceScanPolicy {
 public:
  // A clock that never goes back.
  using SteadyClock = std::function<std::chrono::nanoseconds()>;

  // The longest time between two scans.
  static constexpr std::chrono::milliseconds kScanInterval{500};

  // A policy reading the time from `clock`, with no scan run and no refresh
  // made yet: a scan is due and the table is stale.
  explicit WorkspaceScanPolicy(SteadyClock clock);

  // Whether a query may answer from the table without refreshing it.
  bool isTableFreshForQuery() const;
  // Whether a scan may compare the table as it is, without refreshing it.
  bool isTableFreshForScan() const;
  // Records a refresh of the table starting now.
  void recordTableRefresh();
  // Makes the table stale until the next refresh: for a caller that has
  // just started a process.
  void invalidateTable();

  // Makes a scan due before the loop waits again: for a query on the
  // loop's thread.
  void requestScan();
  // Makes a scan due before the loop waits again that refreshes the table
  // however fresh it is: for a sign that a program has just started.
  void requestRefreshingScan();
  // Until the next scan runs, a scan is due before the loop waits again
  // only when one was asked for, not merely because half an interval has
  // passed: for a caller following a sign of a start on its own, which a
  // scan riding on the same wake-up would only hold up.
  void holdBackUnaskedScans();
  // Whether a scan should run before the loop waits again: one was asked
  // for, or half an interval has passed since the last scan (or none ran)
  // and unasked scans are not held back.
  bool isScanDueBeforeWaiting() const;
  // Records a scan starting now and answers when the next one is due, on
  // the policy's clock.
  std::chrono::nanoseconds scanRan();

 private:
  // Whether the last refresh is younger than `maxAge` and not invalidated.
  bool isTableYoungerThan(std::chrono::nanoseconds maxAge) const;

  const SteadyClock clock_;
  std::optional<std::chrono::nanoseconds> lastRefresh_;
  std::optional<std::chrono::nanoseconds> lastScan_;
  bool scanRequested_ = false;
  bool refreshRequested_ = false;
  bool unaskedHeldBack_ = false;
};

}  // namespace hv
