#pragma once
// The video-understanding service, reached through the AI proxy: make sure a
// named index exists, upload a clip (one request, or chunk by chunk to the
// upload addresses the service hands out), index it and wait until it is
// ready, then search it by text or ask it questions. Every call answers with
// its result or a failure text the engine operations pass on unchanged.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain::providers::twelve_labs {

template <class T>
using Outcome = ve_core::expected<T, std::string>;

// Files up to this size go up in one request; larger ones chunk by chunk.
inline constexpr std::uint64_t direct_upload_limit = 94'371'840;
// Every reply is collected up to this size.
inline constexpr std::size_t reply_cap = std::size_t{16} << 20;
// The largest chunk the service may ask for: one chunk is held in memory.
inline constexpr std::uint64_t max_chunk_size = std::uint64_t{512} << 20;
inline constexpr int max_polls = 900;
inline constexpr std::chrono::milliseconds poll_interval{2'000};
// Failed polls in a row (server errors, throttling, transport) that end a wait.
inline constexpr int max_missed_polls = 5;

struct TwelveLabsClient {
    std::string base_url;
    std::string auth_header_name = "authorization";
    std::string auth_header_value;
    ve_core::http::HttpClient http_client;
    std::shared_ptr<ve_core::Sleeper> sleeper;
};

struct IndexedVideo {
    std::string index_id;
    std::string video_id;
    friend bool operator==(const IndexedVideo&, const IndexedVideo&) = default;
};

struct Moment {
    double start = 0;
    double end = 0;
    float relevance = 0;
    std::optional<std::string> description;
    friend bool operator==(const Moment&, const Moment&) = default;
};

// The client of the AI proxy's default address for this access token.
TwelveLabsClient proxy_client(std::string token);
// The same on another proxy base and sleeper (tests).
TwelveLabsClient proxy_client(std::string_view proxy_base, std::string token,
                              std::shared_ptr<ve_core::Sleeper> sleeper);

ve_core::http::HttpRequest authorize(const TwelveLabsClient& client, ve_core::http::HttpRequest request);

// The "x-kestrova-minutes" value: max(minutes, 0) with three decimals; anything
// not finite is "0.000".
std::string minutes_header_value(double minutes);

// The "_id" of a create reply (an empty text is accepted), or the labelled failure.
Outcome<std::string> read_id_reply(const ve_core::http::HttpResult& reply, std::string_view label);

asio::awaitable<Outcome<IndexedVideo>> index_video(const TwelveLabsClient& client, std::filesystem::path file,
                                                   std::string index_name, double minutes);
asio::awaitable<Outcome<std::string>> ensure_index(const TwelveLabsClient& client, std::string index_name);
asio::awaitable<Outcome<std::string>> upload_asset(const TwelveLabsClient& client, std::filesystem::path file,
                                                   std::uint64_t size);
asio::awaitable<Outcome<std::string>> upload_multipart(const TwelveLabsClient& client, std::filesystem::path file,
                                                       std::uint64_t size);
asio::awaitable<Outcome<std::string>> index_asset(const TwelveLabsClient& client, std::string index_id,
                                                  std::string asset_id, double minutes);
asio::awaitable<Outcome<std::string>> wait_until_ready(const TwelveLabsClient& client, std::string index_id,
                                                       std::string indexed_asset_id);
asio::awaitable<Outcome<std::vector<Moment>>> search(const TwelveLabsClient& client, std::string index_id,
                                                     std::string query);
asio::awaitable<Outcome<std::string>> analyze(const TwelveLabsClient& client, std::string video_id,
                                              std::string prompt, double minutes);

}  // namespace ve_brain::providers::twelve_labs
