#include "ipc/hIPCWrapper.h"

#include "ipc/ChannelNames.h"
#include "platform/AgentStatus.h"
#include "platform/Platform.h"
#include "util/hStringUtils.h"

namespace hv {

void hIPCWrapper::convertToClientIPCMessage(const std::optional<std::string>& message) {
  const std::optional<Value> parsed = hStringUtils::toArrayOrNSDictionary(message);
  if (!parsed || !parsed->isDictionary()) {
    agentStatus().countDropped(AgentStatus::DropReason::PluginTextNotObject);
    return;
  }

  // The members are added in order and the first absent one ends the list:
  // without "actionId" nothing is carried, not even "content".
  Dictionary userInfo;
  if (const Value* actionId = parsed->find(kActionIdKey)) {
    userInfo.set(kActionIdKey, *actionId);
    if (const Value* content = parsed->find(kContentKey)) userInfo.set(kContentKey, *content);
  }
  currentPlatform().distributedCenter->postNotification(kPluginToClient,
                                                        Value(std::move(userInfo)));
  agentStatus().countMessageFromPlugin();
}

}  // namespace hv
