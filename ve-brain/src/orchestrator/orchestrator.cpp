/*
 * Assembles a ready Orchestrator from a BrainConfig: the proxy settings feed the chat client and
 * the provider clients, then the offered tools, the system message, the executor and the chat
 * function are filled in.
 */
#include "ve_brain/orchestrator/orchestrator.hpp"

#include <string>
#include <utility>

#include "ve_brain/orchestrator/system_prompt.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_brain/tools/offered_tool_executor.hpp"
#include "ve_core/invariant.hpp"

namespace ve_brain {

Orchestrator create_brain(BrainConfig config) {
    // Checked before anything is made, so a refused call draws no session key.
    if (!config.proxy || config.proxy->proxy_base_url.empty() || config.proxy->auth_jwt.empty()) {
        ve_core::invariant_failed(std::string(missing_proxy_configuration));
    }
    const providers::AiProxyConfig& proxy = *config.proxy;

    Orchestrator o;
    o.chat_client = providers::kimi::chat_client(proxy);
    o.chat_client.http_client = config.http_client;
    // Must come before the next line, which moves the sleeper out of config; this call takes its
    // own shared copy.
    o.provider_clients = default_provider_clients(proxy, config.http_client, config.sleeper);
    if (config.sleeper) o.chat_client.sleeper = std::move(config.sleeper);

    const auto& offered = offered_tools();
    o.tools = OfferedToolList{offered, offered_tools_json()};
    log_tool_surface(offered.size());

    ChatMessage system;
    system.role = "system";
    system.content = std::string(system_prompt());
    // The system message has to be first: trimming, exporting and importing a conversation treat
    // index 0 as the one to leave alone.
    o.messages.push_back(std::move(system));

    // An executor from the config replaces the default one.
    o.executor = config.executor ? std::move(config.executor) : std::make_shared<OfferedToolExecutor>();
    o.chat = [](const providers::ChatServiceConfig& client, const std::vector<ChatMessage>& messages,
                std::optional<std::span<const ve_core::json::Value>> tools, float temperature,
                std::uint32_t max_tokens) {
        return providers::kimi::chat_completion(client, messages, tools, temperature, max_tokens);
    };
    return o;
}

}  // namespace ve_brain
