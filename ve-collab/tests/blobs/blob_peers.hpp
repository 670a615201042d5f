#pragma once
// Copies that share blobs over loopback in one process, each with its own cache
// folder; a scripted blob server for peers that lie or break off; and a sleeper
// that lets a test run the pull loop one round at a time.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../sync/loopback.hpp"
#include "../transport/transport_support.hpp"
#include "ve_collab/async_queue.hpp"
#include "ve_collab/endpoint.hpp"
#include "ve_collab/session_roster.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_core/paths.hpp"
#include "ve_core/sleeper.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_collab_test {

// The lookups of a process whose XDG_CACHE_HOME is `cache` and HOME is `home`.
ve_core::paths::SystemLookup lookup_with_cache(const std::filesystem::path& cache,
                                               const std::filesystem::path& home = "/nonexistent-home");

// A blob sync whose cache folder is its own.
std::shared_ptr<ve_collab::BlobSync> blob_sync_in(const std::filesystem::path& cache);

struct BlobPeer {
    std::unique_ptr<ve_test::TempDir> cache = std::make_unique<ve_test::TempDir>();
    std::shared_ptr<ve_collab::CollabEndpoint> endpoint;
    std::shared_ptr<ve_collab::BlobSync> blobs;
    std::shared_ptr<ve_collab::SessionRoster> roster;

    BlobPeer() = default;
    BlobPeer(BlobPeer&&) = default;
    BlobPeer& operator=(BlobPeer&&) = default;
    ~BlobPeer();

    ve_collab::EndpointId id() const { return endpoint->id(); }
    ve_collab::SessionTicket ticket() const;
};

// A host serving blobs to every peer it admits.
BlobPeer make_blob_host();
// A joiner connected to `host` and admitted as its peer.
BlobPeer make_blob_joiner(const BlobPeer& host);

// Returns from a wait only when the test lets it, counting the waits begun.
class SteppedSleeper : public ve_core::Sleeper {
public:
    asio::awaitable<void> sleep(std::chrono::milliseconds duration) override;
    // Lets one waiting round begin.
    void step();
    int waits() const { return waits_.load(); }
    // Waits until the loop has begun its first wait.
    bool wait_for_first(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Lets one round run and waits until the loop is back in its wait.
    bool run_round(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    ve_collab::AsyncQueue<char> gate_{1024};
    std::atomic<int> waits_{0};
};

// A peer that answers manifest and blob requests from a script, for the ways a
// peer can lie or break off.
struct ScriptedReply {
    ve_collab::Bytes bytes;
    // Closes the whole connection after this many bytes instead of finishing.
    std::optional<std::size_t> close_after;
};

struct BlobScript {
    std::optional<ve_collab::Bytes> manifest;  // none: an empty reply
    std::map<ve_collab::BlobHash, ScriptedReply> blobs;
};

class ScriptedBlobPeer {
public:
    ScriptedBlobPeer();
    ~ScriptedBlobPeer();
    ScriptedBlobPeer(const ScriptedBlobPeer&) = delete;
    ScriptedBlobPeer& operator=(const ScriptedBlobPeer&) = delete;

    void set_script(BlobScript script);
    // Dials this peer from `client` and registers the connection with `puller`.
    void connect(Peer& client, ve_collab::BlobSync& puller);
    ve_collab::EndpointId id() const { return server_.endpoint->id(); }
    int blob_requests() const { return blob_requests_.load(); }

private:
    asio::awaitable<void> serve(Connection connection);
    asio::awaitable<void> answer(SendStream send, RecvStream recv, Connection connection);

    Peer server_;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    BlobScript script_;
    std::atomic<int> blob_requests_{0};
    std::size_t served_connections_ = 0;
};

// A puller with its own cache folder, connected to a scripted peer.
struct ScriptedPull {
    ScriptedBlobPeer server;
    Peer client = make_peer();
    ve_test::TempDir cache;
    std::shared_ptr<ve_collab::BlobSync> puller = blob_sync_in(cache.path());

    ScriptedPull() { server.connect(client, *puller); }
    ve_core::expected<void, ve_collab::CollabError> pull() { return run(ve_collab::sync_from_peer(puller, server.id())); }
};

// `n` bytes of a fixed pseudo-random sequence.
ve_collab::Bytes noise(std::size_t n, std::uint32_t seed);
ve_collab::Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const ve_collab::Bytes& bytes);
// Files in a folder whose names start with ".": temporaries left behind.
std::size_t hidden_files(const std::filesystem::path& folder);

}  // namespace ve_collab_test
