#pragma once
// Offering a project's media to the peers: videos as small proxies made by the
// ffmpeg program, everything else (and a video whose proxy cannot be made) as
// it is. A peer sees each file under its source file's name.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_collab/collab_error.hpp"
#include "ve_collab/project_link.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab {

struct ProxyConfig {
    std::string codec = "libx264";
    std::string video_bitrate = "2M";
    std::string container = "mp4";  // extension of proxy files
    // The folder of every proxy; none: ".proxies" beside each source file.
    std::optional<std::filesystem::path> proxy_dir;
    std::uint32_t height = 480;
};

// The folder ".proxies" holding the host's proxies inside its project folder.
inline constexpr std::string_view proxy_folder_name = ".proxies";

// "{stem}_proxy_{height}p.{container}" in the proxy folder. Creates nothing.
std::filesystem::path proxy_path_for(const ProxyConfig& config, const std::filesystem::path& source);

// Whether the extension, in lower case, is one of the video extensions.
bool is_video_path(const std::filesystem::path& path);

// The file beside a proxy that names the resolved source it was made from.
std::filesystem::path proxy_source_record(const std::filesystem::path& proxy);

// True only when the proxy is a regular file no older than the source and was
// made from this very source file.
bool proxy_is_fresh(const ProxyConfig& config, const std::filesystem::path& source);

// Runs ffmpeg into a hidden temporary beside the proxy, which replaces the proxy
// only after a successful run. Blocks: tasks run it on the blocking pool.
ve_core::expected<std::filesystem::path, CollabError> generate_proxy(const ProxyConfig& config,
                                                                    const std::filesystem::path& source);

// The resolved path of a project's media item when it may be offered to peers:
// a regular media file (video, audio or image) with no hidden folder or file on
// its way, apart from the project's own proxy folder. A relative path is taken
// against the project folder.
std::optional<std::filesystem::path> shareable_media_path(std::string_view item_path,
                                                          const std::filesystem::path& project_folder);

// Registers one file (its proxy for a video), under `name` when given, else the
// path's last component, as the file of the media items `media_ids`. Failures are
// logged only.
asio::awaitable<void> share_media_task(std::filesystem::path path, std::shared_ptr<BlobSync> blob_sync,
                                       std::shared_ptr<const ProxyConfig> config,
                                       std::optional<std::string> name = std::nullopt,
                                       std::vector<std::string> media_ids = {});

// Starts `share_media_task` on the engine's runtime and returns at once.
void share_media(const std::shared_ptr<BlobSync>& blob_sync, const std::shared_ptr<const ProxyConfig>& config,
                 std::filesystem::path path, std::optional<std::string> name = std::nullopt,
                 std::vector<std::string> media_ids = {});

// Shares every media file of the live project, in media-pool order, each as the
// file of its item, so that peers find it by the item's id whatever the item is
// called. Blocks on the project: called from a plain thread, never a runtime worker.
void share_project_media(const std::shared_ptr<BlobSync>& blob_sync, const std::shared_ptr<const ProxyConfig>& config,
                         ProjectLink& project, const std::filesystem::path& project_folder);

}  // namespace ve_collab
