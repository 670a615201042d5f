/*
 * Pins what create_brain builds from a proxy address and token: the conversation holding only the
 * system prompt, the shared tool list, the session key and the provider clients. Creation has two
 * side effects that the tests measure, one log record for each brain made and one number taken
 * from a counter kept per process. Tests on the counter compare neighbouring keys, so a key drawn
 * between two creations shifts the expected difference. The prompt and the tool JSON are checked
 * as exact text, so an edit to either has to be matched here. A refused configuration must leave
 * both side effects untouched.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/orchestrator/system_prompt.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace ve_brain;
namespace json = ve_core::json;

// Takes both strings by value and moves them in; passing one of them empty is how the refusal test
// builds a half-filled configuration.
BrainConfig config_with(std::string base, std::string jwt) {
    BrainConfig c;
    c.proxy = providers::AiProxyConfig{std::move(base), std::move(jwt)};
    return c;
}

// Splits at each newline and keeps empty pieces, so an index is the physical line number counted
// from zero: "a\n\nb" gives "a", "" and "b". A text ending in a newline yields one more empty
// piece, and an empty text yields a single empty line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Reads the counter at the end of a key shaped like "kestrova-<pid>-<n>": in process 4242,
// "kestrova-4242-7" gives 7. A wrong prefix is reported together with the key, and the rest is
// still parsed from the same offset.
std::uint64_t key_number(const std::string& key) {
    const std::string prefix = "kestrova-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(key.rfind(prefix, 0), 0u) << key;
    return std::stoull(key.substr(prefix.size()));
}

// Counts only records whose target, level and whole message match, so other log lines made during
// creation do not disturb the result. The number 88 is part of the match: changing how many tools
// are enabled means changing this text.
std::size_t surface_records(const ve_core::log::Capture& capture) {
    const auto records = capture.records();
    return static_cast<std::size_t>(std::ranges::count_if(records, [](const auto& r) {
        return r.target == "ve_brain::orchestrator" && r.level == spdlog::level::info &&
               r.message == "AI tool surface: 88 tools enabled for launch";
    }));
}

TEST(CreateBrain, StartsWithTheSystemMessageAlone) {
    Orchestrator o = create_brain(config_with("http://127.0.0.1:9", "J"));
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages[0].role, "system");
    ASSERT_TRUE(o.messages[0].content.has_value());
    EXPECT_EQ(*o.messages[0].content, system_prompt());
    // None of the optional members may be set, since a system message carries neither reasoning
    // nor tool data.
    EXPECT_FALSE(o.messages[0].reasoning_content || o.messages[0].tool_calls || o.messages[0].tool_call_id);
    EXPECT_TRUE(o.pending_calls.empty());
    EXPECT_TRUE(o.actions.empty());
    EXPECT_FALSE(o.last_content.has_value());
    EXPECT_FALSE(o.plan.has_value());
    EXPECT_EQ(o.iteration_count, 0u);
    EXPECT_NE(o.executor, nullptr);
    EXPECT_TRUE(static_cast<bool>(o.chat));
    EXPECT_EQ(o.chat_client.model, "@cf/moonshotai/kimi-k2.7-code");
    // The configuration supplied only a proxy, so the chat client's own account fields stay empty.
    EXPECT_TRUE(o.chat_client.account_id.empty());
    EXPECT_TRUE(o.chat_client.api_token.empty());
}

TEST(CreateBrain, SystemPromptHasItsOpeningLinesAndSevenSections) {
    const std::string_view prompt = system_prompt();
    const auto lines = lines_of(prompt);
    // Fatal on purpose, because indexes 0 and 2 are read next.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "You are the Video Intelligence Brain — an AI assistant powering Kestrova.");
    EXPECT_EQ(lines[2], "Tool schemas are provided via function calling — use them directly.");

    std::vector<std::string> headings;
    for (const auto& line : lines) {
        // Deeper headings such as "###" match too, and the comparison below is ordered and exact,
        // so adding, moving or renaming a section fails here.
        if (line.starts_with("##")) headings.push_back(line);
    }
    const std::vector<std::string> expected = {
        "## CRITICAL: Always Plan Multi-Step Work", "## Understanding Editor State",
        "## Planning Complex Operations",          "## Transition Rules (IMPORTANT)",
        "## Communication Style",                  "## Splitting Clips Across Tracks",
        "## Tool Failure Handling",
    };
    EXPECT_EQ(headings, expected);

    EXPECT_FALSE(prompt.ends_with('\n'));
    EXPECT_EQ(prompt.find('\r'), std::string_view::npos);
    EXPECT_EQ(prompt.find("[Current Editor State]"), std::string_view::npos);
    // A single opening brace anywhere fails, which also keeps JSON samples out of the prompt.
    EXPECT_EQ(prompt.find('{'), std::string_view::npos) << "no placeholders";
    // The model is sent to its reading tools for what the messages do not carry.
    for (const char* tool : {"`get_timeline_info`", "`list_clips`", "`list_media`"}) {
        // The backticks are part of the search, so naming the tool in plain prose would not
        // satisfy it.
        EXPECT_NE(prompt.find(tool), std::string_view::npos) << tool;
    }
    for (const char* rule : {"This is non-negotiable for:",
                             "The user sees the plan as a live checklist while you work.",
                             "That is unacceptable.",
                             "Call `set_plan` ONCE, up front, as your FIRST tool call, with the full list of steps.",
                             "N clips = N-1 transition points = 2*(N-1) add_transition calls.",
                             "If only 1 clip exists: only fade in/out on that single clip.",
                             "Be CONCISE. Short, natural responses.",
                             "Use `razor_all(time=X)`. ONE call.",
                             "NEVER retry the SAME tool with the SAME arguments. The error will repeat.",
                             "don't burn a third attempt"}) {
        // Each rule is looked up as one unbroken string; wrapping it over two lines in the prompt
        // fails just as rewording it does.
        EXPECT_NE(prompt.find(rule), std::string_view::npos) << rule;
    }
}

TEST(CreateBrain, OffersTheSharedLaunchToolsAndLogsEachCreation) {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    Orchestrator a = create_brain(config_with("http://127.0.0.1:9", "J"));
    // The capture keeps its records, so the count is cumulative: 1 after the first creation and 2
    // after the second means one record each.
    EXPECT_EQ(surface_records(capture), 1u);
    Orchestrator b = create_brain(config_with("http://127.0.0.1:9", "J"));
    EXPECT_EQ(surface_records(capture), 2u);

    // Writes the entries afresh and compares them with the prepared text, so the parsed list and
    // the JSON sent with requests cannot drift apart. The byte count changes with nearly any
    // schema edit.
    const std::string written = json::write_compact(json::Value(json::Array(a.tools.entries.begin(), a.tools.entries.end())));
    EXPECT_EQ(written.size(), 34'731u);
    EXPECT_EQ(written, offered_tools_json());
    EXPECT_EQ(a.tools.compact_json, offered_tools_json());
    // Comparing addresses proves shared storage, where comparing contents would also accept two
    // equal copies.
    EXPECT_EQ(a.tools.entries.data(), b.tools.entries.data()) << "one list for every assistant";
}

TEST(CreateBrain, SessionKeysFollowTheProcessCounter) {
    Orchestrator a = create_brain(config_with("http://127.0.0.1:9", "J"));
    Orchestrator b = create_brain(config_with("http://127.0.0.1:9", "J"));
    EXPECT_EQ(key_number(b.chat_client.affinity_key), key_number(a.chat_client.affinity_key) + 1);
    // Drawing a key directly uses the same counter as creating a brain. If a holds n, then b holds
    // n+1, this one n+2 and c n+3, which is why c is two ahead of b.
    const std::string drawn = providers::kimi::chat_affinity_key();
    Orchestrator c = create_brain(config_with("http://127.0.0.1:9", "J"));
    EXPECT_EQ(key_number(drawn), key_number(b.chat_client.affinity_key) + 1);
    EXPECT_EQ(key_number(c.chat_client.affinity_key), key_number(b.chat_client.affinity_key) + 2);
}

TEST(CreateBrain, ProviderClientsCarryTheProxyAndTheirPlaces) {
    Orchestrator o = create_brain(config_with("https://proxy.example", "J"));
    const providers::AiProxyConfig proxy{"https://proxy.example", "J"};
    const ProviderClients& p = o.provider_clients;
    // The clients are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(p.elevenlabs && p.sarvam && p.chirp && p.gemini_tts && p.lyria && p.imagen && p.nano_banana);

    // Missing credentials are an empty string in some clients and an unset optional in others. The
    // two do not compare equal, so swapping one for the other fails.
    EXPECT_EQ(p.elevenlabs->config.api_key, "");
    EXPECT_EQ(p.sarvam->config.api_key, "");
    EXPECT_EQ(p.chirp->config.region, "us-central1");
    EXPECT_EQ(p.chirp->config.project_id, "__PROJECT__");
    EXPECT_EQ(p.gemini_tts->config.region, "us-central1");
    EXPECT_EQ(p.gemini_tts->config.project_id, std::nullopt);
    EXPECT_EQ(p.lyria->config.location, "us-central1");
    EXPECT_EQ(p.lyria->config.api_key, std::nullopt);
    EXPECT_EQ(p.lyria->config.project_id, "__PROJECT__");
    EXPECT_FALSE(p.lyria->use_service_account);
    EXPECT_EQ(p.imagen->config.location, "us-central1");
    EXPECT_EQ(p.imagen->config.api_key, std::nullopt);
    EXPECT_EQ(p.imagen->config.project_id, std::nullopt);
    EXPECT_FALSE(p.imagen->use_service_account);
    EXPECT_EQ(p.nano_banana->config.api_key, "");
    EXPECT_EQ(p.nano_banana->config.project_id, std::nullopt);

    EXPECT_EQ(o.chat_client.proxy, proxy);
    EXPECT_EQ(p.elevenlabs->config.proxy, proxy);
    EXPECT_EQ(p.sarvam->config.proxy, proxy);
    EXPECT_EQ(p.chirp->config.proxy, proxy);
    EXPECT_EQ(p.gemini_tts->config.proxy, proxy);
    EXPECT_EQ(p.lyria->config.proxy, proxy);
    EXPECT_EQ(p.imagen->config.proxy, proxy);
    EXPECT_EQ(p.nano_banana->config.proxy, proxy);

    // This client keeps the address and token in two fields of its own instead of an
    // AiProxyConfig, so they are checked one by one.
    EXPECT_EQ(p.workers_ai.proxy_base_url, "https://proxy.example");
    EXPECT_EQ(p.workers_ai.auth_jwt, "J");
    EXPECT_TRUE(p.workers_ai.account_id.empty() && p.workers_ai.api_token.empty() && p.workers_ai.gateway_id.empty());
    ASSERT_TRUE(p.deepgram.has_value());
    EXPECT_EQ(p.deepgram->api_key, "");
    EXPECT_EQ(p.deepgram->proxy, proxy);
}

TEST(CreateBrain, RefusesAMissingProxyConfigurationBeforeMakingAnything) {
    ve_core::log::set_levels("");
    // Taken before the refused attempts, as the baseline for the counter check at the end.
    const std::uint64_t before = key_number(create_brain(config_with("http://127.0.0.1:9", "J")).chat_client.affinity_key);

    std::vector<BrainConfig> refused;
    // Three ways to be incomplete: a proxy never assigned, an empty token and an empty address.
    refused.push_back(BrainConfig{});
    refused.push_back(config_with("http://127.0.0.1:9", ""));
    refused.push_back(config_with("", "J"));
    // Starts only after the baseline creation, whose own tool surface record would otherwise break
    // the check for no records.
    ve_core::log::Capture capture;
    for (auto& c : refused) {
        try {
            (void)create_brain(std::move(c));
            // Records a failure without throwing, so the remaining configurations are still tried.
            ADD_FAILURE() << "expected the invariant exception";
        } catch (const ve_core::InvariantViolation& e) {
            EXPECT_STREQ(e.what(), "AI proxy configuration (proxy_base_url and auth_jwt) is required");
        }
    }
    EXPECT_TRUE(capture.records().empty());
    // One more successful creation reads the counter: a difference of exactly 1 shows that the
    // three refusals drew nothing.
    const std::uint64_t after = key_number(create_brain(config_with("http://127.0.0.1:9", "J")).chat_client.affinity_key);
    EXPECT_EQ(after, before + 1) << "a refused creation draws no key";
}

}  // namespace
