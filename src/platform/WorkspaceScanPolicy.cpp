/*
 * Implements the scan and freshness decisions from a few timestamps and flags, each read from the
 * injected clock. scanRan clears all three request flags and returns the next deadline.
 * recordTableRefresh and invalidateTable set or drop the refresh time that both freshness checks
 * read.
 */
#include "platform/WorkspaceScanPolicy.h"

#include <utility>

namespace hv {

WorkspaceScanPolicy::WorkspaceScanPolicy(SteadyClock clock) : clock_(std::move(clock)) {}

bool WorkspaceScanPolicy::isTableFreshForQuery() const { return isTableYoungerThan(kScanInterval); }

bool WorkspaceScanPolicy::isTableFreshForScan() const {
  // A scan uses half the query bar, and a pending refreshing-scan request makes the table stale
  // whatever its age.
  return !refreshRequested_ && isTableYoungerThan(kScanInterval / 2);
}

bool WorkspaceScanPolicy::isTableYoungerThan(std::chrono::nanoseconds maxAge) const {
  // With no refresh yet, or after invalidateTable, the table is never fresh.
  return lastRefresh_ && clock_() - *lastRefresh_ < maxAge;
}

void WorkspaceScanPolicy::recordTableRefresh() { lastRefresh_ = clock_(); }

void WorkspaceScanPolicy::invalidateTable() { lastRefresh_.reset(); }

void WorkspaceScanPolicy::requestScan() { scanRequested_ = true; }

void WorkspaceScanPolicy::requestRefreshingScan() {
  scanRequested_ = true;
  refreshRequested_ = true;
}

void WorkspaceScanPolicy::holdBackUnaskedScans() { unaskedHeldBack_ = true; }

bool WorkspaceScanPolicy::isScanDueBeforeWaiting() const {
  if (scanRequested_) return true;
  // With a 500 ms interval, a scan at t=0 makes an unasked scan due again from t=250 ms.
  return !unaskedHeldBack_ && (!lastScan_ || clock_() - *lastScan_ >= kScanInterval / 2);
}

std::chrono::nanoseconds WorkspaceScanPolicy::scanRan() {
  scanRequested_ = false;
  refreshRequested_ = false;
  unaskedHeldBack_ = false;
  lastScan_ = clock_();
  // The deadline counts from the scan's start, so a scan at t=1 s answers t=1.5 s.
  return *lastScan_ + kScanInterval;
}

}  // namespace hv
