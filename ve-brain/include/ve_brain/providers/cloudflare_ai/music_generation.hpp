#pragma once
// Music from a prompt (and optional lyrics) with the hosted music model. One
// request per call; the reply carries the audio's address.
#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/providers/cloudflare_ai/workers_ai_client.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::cloudflare_ai {

inline constexpr std::string_view music_model_id = "minimax/music-2.6";
inline constexpr std::string_view no_music_text = "MiniMax Music: no audio URL in response";

// The lyrics optimizer runs exactly when no lyrics are given.
struct MinimaxMusicBody {
    std::string prompt;
    bool is_instrumental = false;
    std::optional<std::string> lyrics;
    void write_json(ve_core::json::Writer& w) const;
};

// One request. `config` must outlive the awaited call.
asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> generate_music(const WorkersAiConfig& config,
                                                                              std::string prompt,
                                                                              std::optional<std::string> lyrics,
                                                                              bool instrumental);

}  // namespace ve_brain::providers::cloudflare_ai
