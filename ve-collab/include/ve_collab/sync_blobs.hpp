#pragma once
// Sharing media files between collaborating copies by content. Each copy keeps
// a table of the files it offers, each known by its BLAKE3 digest; it answers its
// peers' requests for that table (the manifest) and for single blobs, and every
// round pulls from each peer what it lacks into its private blob folder, checks
// every download against its digest and republishes maps from media item id and
// from file name to local path. Every request is one bidirectional stream whose first byte is its
// type; a reply is everything the server writes until it ends its side.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ve_collab/collab_error.hpp"
#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/manifest_entry.hpp"
#include "ve_collab/transport/connection.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/paths.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_collab {

inline constexpr std::uint8_t BLOB_STREAM_BLOB = 0x01;
inline constexpr std::uint8_t BLOB_STREAM_MANIFEST = 0x02;
inline constexpr std::uint8_t BLOB_STREAM_PROJECT_SNAPSHOT = 0x03;
inline constexpr std::uint8_t BLOB_STREAM_PUSH_SNAPSHOT = 0x04;

// Reply and body limits, each inclusive.
inline constexpr std::size_t MAX_MANIFEST_REPLY = 10'485'760;
inline constexpr std::size_t MAX_BLOB_REPLY = 524'288'000;
inline constexpr std::size_t MAX_PUSHED_SNAPSHOT = 52'428'800;

// Pushed snapshots held at once; nothing takes them out yet, so more are dropped.
inline constexpr std::size_t PUSHED_SNAPSHOT_QUEUE = 4;
inline constexpr std::chrono::milliseconds BLOB_SYNC_INTERVAL{2000};
// Blobs travel and reach the disk in pieces of at most this size.
inline constexpr std::size_t BLOB_CHUNK_BYTES = 1024 * 1024;
// A download is skipped when it would leave less than this free beside the blobs.
inline constexpr std::uint64_t MIN_FREE_AFTER_DOWNLOAD = std::uint64_t{1} << 30;

inline constexpr std::string_view blob_folder_name = "ve-collab-blobs";

struct SyncedFile {
    std::filesystem::path path;  // a local file holding the content
    std::string name;            // display name; may be empty
    BlobHash hash{};
    std::uint64_t size = 0;
    std::vector<std::string> media_ids;  // the project media items it is the file of, sorted
    friend bool operator==(const SyncedFile&, const SyncedFile&) = default;
};

// This user's blob folder, `<cache>/ve-collab-blobs`, created by nothing here; none
// without a home.
std::optional<std::filesystem::path> blob_folder(
    const ve_core::paths::SystemLookup& system = ve_core::paths::SystemLookup::process());

// Bytes free to this user on the file system of a folder; the system error when
// it cannot be asked. Tests stand in their own.
using FreeSpaceProbe = std::function<ve_core::expected<std::uint64_t, std::error_code>(const std::filesystem::path&)>;
ve_core::expected<std::uint64_t, std::error_code> free_space_of(const std::filesystem::path& folder);

// A bounded queue of pushed snapshot bodies.
class PushedSnapshots {
public:
    // False (and the body dropped) when the queue is full.
    bool try_push(Bytes body);
    std::optional<Bytes> try_pop();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Bytes> bodies_;
};

class BlobSync {
public:
    // Opens the blob folder `<cache>/ve-collab-blobs`, creating it (mode 0700) with
    // its parents. Fails with an IO error without a home, or when the folder is a
    // link, not a folder, or not the user's own.
    static ve_core::expected<std::shared_ptr<BlobSync>, CollabError> create(
        const ve_core::paths::SystemLookup& system = ve_core::paths::SystemLookup::process());

    explicit BlobSync(std::filesystem::path blob_dir);
    BlobSync(const BlobSync&) = delete;
    BlobSync& operator=(const BlobSync&) = delete;

    const std::filesystem::path& blob_dir() const noexcept { return blob_dir_; }

    // The file table, in hash order.
    std::vector<SyncedFile> files() const;
    std::optional<SyncedFile> file(const BlobHash& hash) const;
    // Replaces an entry with the same hash; the media ids of both are kept, since
    // several items may name one file.
    void insert_file(SyncedFile file);
    std::size_t file_count() const;

    // The peers this copy pulls from. `add_peer` replaces an older connection of the
    // same peer; `remove_peer` removes it only while its entry holds `connection`.
    void add_peer(const EndpointId& id, transport::Connection connection);
    bool remove_peer(const EndpointId& id, const transport::Connection& connection);
    std::optional<transport::Connection> peer_table(const EndpointId& id) const;
    std::size_t peer_count() const;

    Bytes project_snapshot() const;
    void set_project_snapshot(Bytes snapshot);
    PushedSnapshots& pushed_snapshots() noexcept { return pushed_; }

    void set_free_space_probe(FreeSpaceProbe probe);
    FreeSpaceProbe free_space_probe() const;

private:
    std::filesystem::path blob_dir_;
    mutable std::shared_mutex files_mutex_;
    std::map<BlobHash, SyncedFile> files_;
    mutable std::shared_mutex peers_mutex_;
    std::map<EndpointId, transport::Connection> peers_;
    mutable std::shared_mutex snapshot_mutex_;
    Bytes project_snapshot_;
    PushedSnapshots pushed_;
    mutable std::mutex probe_mutex_;
    FreeSpaceProbe probe_;
};

// Puts a local file into the table under `name`, as the file of the media items
// `media_ids`: its content is copied into the blob folder while it is hashed.
// Returns the digest.
asio::awaitable<ve_core::expected<BlobHash, CollabError>> add_file_for_sync(
    std::shared_ptr<BlobSync> sync, std::filesystem::path path, std::string name,
    std::vector<std::string> media_ids = {});
// The same under the path's last component (empty when it has none).
asio::awaitable<ve_core::expected<BlobHash, CollabError>> add_file(std::shared_ptr<BlobSync> sync,
                                                                  std::filesystem::path path);

// Serves the bidirectional streams one peer opens until its connection ends, then
// takes the peer out of the table unless a newer connection replaced it.
asio::awaitable<void> run_blob_receive_loop(transport::Connection connection, EndpointId peer,
                                            std::shared_ptr<BlobSync> sync);

// Answers one request stream.
asio::awaitable<void> handle_blob_stream(transport::SendStream send, transport::RecvStream recv,
                                         std::shared_ptr<BlobSync> sync, EndpointId peer);

// Registers a connected peer and starts serving its streams.
void admit_blob_peer(const std::shared_ptr<BlobSync>& sync, const EndpointId& id,
                     const transport::Connection& connection,
                     std::function<void(std::string_view)> on_failure = {});

// One pull round against one peer. A failing entry is logged and skipped; the
// result is the round's first failure.
asio::awaitable<ve_core::expected<void, CollabError>> sync_from_peer(std::shared_ptr<BlobSync> sync,
                                                                    EndpointId peer);

// The session's connected peers, as the session's info poll last listed them.
struct PeerIdList {
    std::mutex mutex;
    std::vector<EndpointId> ids;
};

// Media item id to local path of every file a sender said is an item's, and file
// name to local path of every other named file, as last published.
struct BlobMap {
    std::mutex mutex;
    std::map<std::string, std::filesystem::path> paths;
    std::map<std::string, std::filesystem::path> by_media_id;
};

// Rebuilds both maps from the table (an entry met later wins a shared name or id;
// unnamed entries and those with ids are left out of the names); when they differ
// from `map`, replaces them and adds 1 to `revision`. Returns whether they changed.
bool publish_blob_map(const BlobSync& sync, BlobMap& map, std::atomic<std::uint64_t>& revision);

struct BlobSyncHandles {
    std::shared_ptr<BlobSync> blob_sync;
    std::shared_ptr<PeerIdList> peer_ids;
    std::shared_ptr<BlobMap> blob_map;
    std::shared_ptr<std::atomic<std::uint64_t>> revision;
    std::shared_ptr<std::atomic<bool>> running;
    // The wait between rounds; the runtime's timers when none.
    std::shared_ptr<ve_core::Sleeper> sleeper;
    // Told when the loop dies.
    std::function<void(std::string_view)> on_failure{};
};

// While `running`: waits one interval, pulls from every listed peer in turn, then
// publishes the name map, adding 1 to `revision` when it changed.
asio::awaitable<void> run_blob_sync_loop(BlobSyncHandles handles);
// Starts the loop on the engine's runtime and returns at once.
void spawn_blob_sync(BlobSyncHandles handles);

}  // namespace ve_collab
