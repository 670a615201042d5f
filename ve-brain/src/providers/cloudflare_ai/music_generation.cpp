/*
 * Requests one music track as mp3 and returns its audio together with the model id. generate_music
 * fills a MinimaxMusicBody, sends it through run, and turns a failed call or a reply without audio
 * into an error string.
 */
#include "ve_brain/providers/cloudflare_ai/music_generation.hpp"

#include <utility>

namespace ve_brain::providers::cloudflare_ai {

void MinimaxMusicBody::write_json(ve_core::json::Writer& w) const {
    w.begin_object();
    w.key("prompt");
    w.string(prompt);
    w.key("is_instrumental");
    w.boolean(is_instrumental);
    w.key("lyrics_optimizer");
    // The optimizer flag is the inverse of having lyrics: none gives true and no lyrics member,
    // while given lyrics give false and are written below. An empty string still counts as given.
    w.boolean(!lyrics.has_value());
    if (lyrics) {
        w.key("lyrics");
        w.string(*lyrics);
    }
    w.key("format");
    w.string("mp3");
    w.end_object();
}

asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> generate_music(const WorkersAiConfig& config,
                                                                              std::string prompt,
                                                                              std::optional<std::string> lyrics,
                                                                              bool instrumental) {
    // Named first: g++ 12 mishandles a braced temporary inside a co_await operand.
    MinimaxMusicBody body{std::move(prompt), instrumental, std::move(lyrics)};
    std::string model_id(music_model_id);
    auto reply = co_await run<AudioResponse>(config, std::move(model_id), std::move(body));
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    // Checked after the call itself has succeeded, because the audio field is optional in a
    // well-formed reply.
    if (!reply->audio) co_return ve_core::unexpected(std::string(no_music_text));
    // The id is built again from the constant because the earlier string was moved into run.
    co_return GeneratedMedia{std::move(*reply->audio), std::string(music_model_id)};
}

}  // namespace ve_brain::providers::cloudflare_ai
