// postNotification: a distributed notification posted from outside the
// agent with gdbus, as another program on the session bus posts it.
#pragma once

#include <optional>
#include <string>

namespace hv::test {

// Posts `name` on the session bus of the test's environment, with
// `userInfo` (GVariant text of an a{sv}) or none. Blocks until gdbus has
// ended, for 10 s at the most; answers whether it posted.
bool postNotification(const std::string& name,
                      const std::optional<std::string>& userInfo = std::nullopt);

}  // namespace hv::test
