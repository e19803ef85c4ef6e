/*
 * Builds a running application's record as a dictionary value. The bundle identifier key is
 * present only when an identifier is known. The serial number is high 0, low the process
 * identifier, which is also stored under its own key.
 */
#include "platform/Workspace.h"

namespace hv {

Value RunningApplication::record() const {
  Dictionary record;
  if (bundleIdentifier) record.set(NSApplicationBundleIdentifier, *bundleIdentifier);
  record.set(NSApplicationProcessSerialNumberHigh, 0);
  record.set(NSApplicationProcessSerialNumberLow, static_cast<long long>(processIdentifier));
  record.set(NSApplicationProcessIdentifier, static_cast<long long>(processIdentifier));
  record.set(NSApplicationPath, bundlePath);
  record.set(NSApplicationName, name);
  return record;
}

}  // namespace hv
