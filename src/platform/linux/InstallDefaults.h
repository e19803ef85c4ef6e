// The settings an installation gives its own tools.
//
// Installed tools live in <prefix>/bin beside
// <prefix>/share/hOutlookPluginAgent, which holds the shipped trust anchor
// and defaults.conf: the system root and the code-signing tool that the
// installation's unit gives the agent (the Debian package's /usr/bin tools:
// /opt/halvo and /usr/bin/hvcodesign). A tool reads them from where its own
// executable lies, as it finds the trust anchor, so that an installed tool
// sees what the agent of its installation sees without any setting.
//
// defaults.conf holds NAME=value lines; empty lines and lines starting with
// "#" are skipped, and names other than HV_SYSTEM_ROOT and HV_CODESIGN are
// ignored.
#pragma once

#include <string>

#include "platform/SystemPaths.h"

namespace hv {

// `paths` with the system root and the code-signing tool of the running
// executable's installation (<dir>/../share/hOutlookPluginAgent/defaults.conf)
// for each setting the environment does not give: HV_SYSTEM_ROOT when it is
// not set (set and empty means the real root), HV_CODESIGN when it is not
// set or empty. `paths` unchanged when there is no such file or it cannot
// be read. Blocks while it reads the file; any thread.
SystemPaths withInstallDefaults(const SystemPaths& paths);

// The same, from the defaults file `file` (for tests).
SystemPaths withInstallDefaults(const SystemPaths& paths, const std::string& file);

}  // namespace hv
