#include "assistant/assistant_hooks.hpp"

namespace kestrova::assistant {

std::optional<std::string> AssistantHooks::currentChatSnapshot() { return std::nullopt; }

void AssistantHooks::refreshPendingConsents() {}

}  // namespace kestrova::assistant
