// Media files travelling between copies by content, over loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "../sync/collab_session_support.hpp"
#include "blob_peers.hpp"
#include "ve_collab/blob_file.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/manifest_entry.hpp"
#include "ve_core/blake3.hpp"
#include "ve_core/log.hpp"
#include "ve_test/scoped_env.hpp"

namespace {

using namespace ve_collab_test;
using ve_collab::Bytes;
namespace fs = std::filesystem;

constexpr std::size_t MiB = 1024 * 1024;

// Counts matching records, not matches: a message holding the text twice still adds one. The tests
// compare exact counts before and after a round to show that no further transfer took place, so
// the text passed in has to be specific to one kind of log line.
std::size_t count_logged(const ve_core::log::Capture& capture, std::string_view text) {
    std::size_t n = 0;
    for (const auto& r : capture.records()) {
        if (r.message.find(text) != std::string::npos) ++n;
    }
    return n;
}

bool blob_logged(const ve_core::log::Capture& capture, std::string_view text) { return count_logged(capture, text) > 0; }

// The hash of the content is the blob's identity throughout: it keys the manifest entries and the
// scripted replies, and its hex form is the file name in the blob folder. Empty input is valid and
// gives the digest of no bytes.
ve_collab::BlobHash digest_of(const Bytes& bytes) { return ve_core::blake3(std::span<const std::uint8_t>(bytes)); }

// Hashes are shortened with the same helper as peer ids, so the expected texts below have to be
// built through it to match the log lines.
std::string short_hash(const ve_collab::BlobHash& h) { return ve_collab::short_peer_prefix(h); }

// The pull loop of one copy, stepped by the test.
struct PullLoop {
    // Shared with the loop through the handles, so the test and the running loop hold the same
    // gate.
    std::shared_ptr<SteppedSleeper> sleeper = std::make_shared<SteppedSleeper>();
    ve_collab::BlobSyncHandles handles;

    // Fills in all the handles before spawning, because the loop may use them at once. It then
    // blocks until the loop stands in its first wait; from that known point each run_round() lets
    // one round go and returns when the loop waits again. A loop that never gets there throws
    // instead of leaving the test to fail later for an unclear reason.
    PullLoop(std::shared_ptr<ve_collab::BlobSync> sync, std::vector<ve_collab::EndpointId> peers) {
        handles.blob_sync = std::move(sync);
        handles.peer_ids = std::make_shared<ve_collab::PeerIdList>();
        handles.peer_ids->ids = std::move(peers);
        handles.blob_map = std::make_shared<ve_collab::BlobMap>();
        handles.revision = std::make_shared<std::atomic<std::uint64_t>>(0);
        handles.running = std::make_shared<std::atomic<bool>>(true);
        handles.sleeper = sleeper;
        ve_collab::spawn_blob_sync(handles);
        if (!sleeper->wait_for_first()) throw std::runtime_error("the pull loop never started");
    }
    // The flag has to be cleared before the step. The step releases a loop that is parked in its
    // wait, and by then it must be able to see that it should stop; stepped first, it could begin
    // another round and park again with nobody left to release it. The destructor does not wait
    // for the loop to end.
    ~PullLoop() {
        handles.running->store(false);
        sleeper->step();
    }
    // Returns a copy made under the lock, so a test can compare it at leisure while the loop goes
    // on writing to the shared map.
    std::map<std::string, fs::path> blob_map() {
        std::lock_guard lock(handles.blob_map->mutex);
        return handles.blob_map->paths;
    }
    std::map<std::string, fs::path> by_media_id() {
        std::lock_guard lock(handles.blob_map->mutex);
        return handles.blob_map->by_media_id;
    }
    // Rises when a round brings something new: the first test expects 1 after the round that
    // fetched its file and still 1 after a round that fetched nothing.
    std::uint64_t revision() const { return handles.revision->load(); }
};

// One request as a peer would make it: the bytes, then the whole reply.
ve_collab::transport::Result<Bytes> raw_request(Connection connection, Bytes request, std::size_t limit = 64 * MiB) {
    // The lambda takes its inputs as parameters rather than captures: a coroutine copies or moves
    // its parameters into its own frame, whereas captures stay in the closure object and would
    // dangle if the coroutine outlived it.
    return run([](Connection c, Bytes req, std::size_t lim) -> asio::awaitable<ve_collab::transport::Result<Bytes>> {
        auto streams = co_await c.open_bi();
        if (!streams.has_value()) co_return ve_core::unexpected(streams.error());
        if (auto w = co_await streams->first.write_all(req); !w.has_value()) co_return ve_core::unexpected(w.error());
        // A server stops reading once it has the request, which can reach us before our
        // end of it has gone out: the request is whole all the same, as a peer treats it.
        if (auto f = co_await streams->first.finish();
            !f.has_value() && f.error().kind() != ve_collab::transport::TransportErrorKind::StreamStopped) {
            co_return ve_core::unexpected(f.error());
        }
        co_return co_await streams->second.read_to_end(lim);
    }(std::move(connection), std::move(request), limit));
}

// Looks up the link that `from` already holds to `to`, so raw requests travel over the same
// admitted connection as its ordinary pulls. A missing entry throws, since a test cannot go on
// without it.
Connection connection_to(const BlobPeer& from, const BlobPeer& to) {
    auto c = from.blobs->peer_table(to.id());
    if (!c) throw std::runtime_error("not connected");
    return *c;
}

// The host hashes and lists a file, and the joiner's loop pulls it in one stepped round. The
// second round meets the same manifest and must recognise the blob by its hash. Both copies run in
// this process, so the one capture holds the log lines of the sender as well as the receiver.
TEST(BlobSync, AFileReachesThePeerOnceAndLaterRoundsTransferNothing) {
    ve_core::log::Capture capture;
    BlobPeer a = make_blob_host();
    BlobPeer b = make_blob_joiner(a);
    ve_test::TempDir media;
    const Bytes content = noise(3 * MiB, 7);
    write_file(media.path() / "shot.mov", content);
    auto added = run(ve_collab::add_file(a.blobs, media.path() / "shot.mov"));
    ASSERT_TRUE(added.has_value()) << added.error().text();
    EXPECT_EQ(*added, digest_of(content));
    // The host's entry points at the original file, not at a copy in its blob folder.
    EXPECT_EQ(a.blobs->file(*added)->path, media.path() / "shot.mov");

    PullLoop loop(b.blobs, {a.id()});
    ASSERT_TRUE(loop.sleeper->run_round());
    const fs::path arrived = b.blobs->blob_dir() / ve_collab::hex_string(*added);
    EXPECT_EQ(read_file(arrived), content);
    // The map is keyed by the file's name on the host, while the path it leads to is named by the
    // hash.
    EXPECT_EQ(loop.blob_map(), (std::map<std::string, fs::path>{{"shot.mov", arrived}}));
    EXPECT_EQ(loop.revision(), 1u);
    EXPECT_EQ(count_logged(capture, "[blob-sync] downloading blob"), 1u);
    // The size is the full content: 3 * 1024 * 1024 = 3145728 bytes.
    EXPECT_TRUE(blob_logged(capture, "Received blob " + short_hash(*added) + " (3145728 bytes)"));

    ASSERT_TRUE(loop.sleeper->run_round());
    EXPECT_TRUE(blob_logged(capture, "[blob-sync] already have blob " + short_hash(*added) + " for shot.mov"));
    EXPECT_EQ(count_logged(capture, "[blob-sync] downloading blob"), 1u);
    // Checked on the sending side too: a second request would show up here even if the puller did
    // not log a download.
    EXPECT_EQ(count_logged(capture, "blob_sync: sent blob"), 1u);
    EXPECT_EQ(loop.revision(), 1u);
    EXPECT_EQ(hidden_files(b.blobs->blob_dir()), 0u);
}

TEST(BlobSync, APeerFindsAFileByTheMediaItemsItIsTheFileOf) {
    BlobPeer a = make_blob_host();
    BlobPeer b = make_blob_joiner(a);
    ve_test::TempDir media;
    const Bytes content = noise(64 * 1024, 3);
    write_file(media.path() / "clipA.wav", content);
    // Two items name the one file; the second registration adds its id to the entry.
    ASSERT_TRUE(run(ve_collab::add_file_for_sync(a.blobs, media.path() / "clipA.wav", "clipA.wav", {"M2"})));
    auto added = run(ve_collab::add_file_for_sync(a.blobs, media.path() / "clipA.wav", "clipA.wav", {"M1"}));
    ASSERT_TRUE(added.has_value());
    // M2 was registered first, yet M1 is expected in front, so the list does not follow the order
    // of registration.
    EXPECT_EQ(a.blobs->file(*added)->media_ids, (std::vector<std::string>{"M1", "M2"}));

    PullLoop loop(b.blobs, {a.id()});
    ASSERT_TRUE(loop.sleeper->run_round());
    const fs::path arrived = b.blobs->blob_dir() / ve_collab::hex_string(*added);
    // One blob serves both items: each id leads to the same arrived file, with no second copy.
    EXPECT_EQ(loop.by_media_id(), (std::map<std::string, fs::path>{{"M1", arrived}, {"M2", arrived}}));
    // Found through its items only: another item's file of the same name is not it.
    EXPECT_TRUE(loop.blob_map().empty());
    // The ids travel in the manifest and are kept in the puller's own entry, not just in the map
    // of the loop.
    EXPECT_EQ(b.blobs->file(*added)->media_ids, (std::vector<std::string>{"M1", "M2"}));
}

TEST(BlobSync, ManifestRepliesThePullerAccepts) {
    ScriptedPull pull;
    auto& server = pull.server;
    auto& puller = pull.puller;
    Bytes billion{0x80, 0x94, 0xEB, 0xDC, 0x03};
    // Pads the five bytes with zeros to ten, so the count claimed at the front is far beyond what
    // the reply could hold.
    billion.resize(10, 0);
    struct Case {
        const char* what;
        std::optional<Bytes> manifest;
        std::string error;  // empty: the round succeeds
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"an empty table", Bytes{0x00}, "", "[blob-sync] received manifest with 0 files from peer"},
        {"no bytes at all", std::nullopt, "", "[blob-sync] peer has no files to sync"},
        {"a billion entries over ten bytes", billion, "Serialization error: Hit the end of buffer, expected more data",
         "[blob-sync] requesting manifest from peer"},
    };
    for (const Case& c : cases) {
        ve_core::log::Capture capture;
        server.set_script({c.manifest, {}});
        // Guards against reserving room for a claimed count before reading the entries. A billion
        // entries would need at least a gigabyte, so a largest single allocation below 4 MiB shows
        // that the count alone does not drive the memory used.
        ve_collab_test::AllocationWatch watch;
        auto round = pull.pull();
        EXPECT_LT(watch.largest(), 4 * MiB) << c.what;
        if (c.error.empty()) {
            // The streamed message is evaluated only when the check fails, which is also the only
            // case in which there is an error to read.
            EXPECT_TRUE(round.has_value()) << c.what << ": " << round.error().text();
        } else {
            ASSERT_FALSE(round.has_value()) << c.what;
            EXPECT_EQ(round.error().text(), c.error) << c.what;
        }
        EXPECT_TRUE(blob_logged(capture, c.logged)) << c.what;
    }
    // None of the three replies may leave an entry behind, the failed one included.
    EXPECT_EQ(puller->file_count(), 0u);
}

// Speaks to the server with hand-made streams whose first byte picks the request type, all over
// one connection. That the later requests still get their answers shows that an unknown type or a
// missing blob costs its own stream and not the connection.
TEST(BlobSync, TheServerAnswersEachRequestType) {
    ve_core::log::Capture capture;
    BlobPeer a = make_blob_host();
    BlobPeer b = make_blob_joiner(a);
    const Connection to_a = connection_to(b, a);

    // An empty table is a list of no entries, not an empty reply.
    ::testing::internal::CaptureStdout();
    // The request runs between starting and ending the stdout capture, and it returns only once
    // the reply has been read or has failed, so the accept line is printed by the time the text is
    // collected.
    auto empty = raw_request(to_a, {ve_collab::BLOB_STREAM_MANIFEST});
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(empty.has_value()) << empty.error().text();
    EXPECT_EQ(*empty, Bytes{0x00});
    EXPECT_NE(out.find("[blob_sync.accept] got bi-stream from peer " + ve_collab::short_peer_prefix(b.id()) +
                       "; type=0x02\n"),
              std::string::npos)
        << out;
    // The same empty table through the real puller: it must log a manifest with 0 files, which is
    // a different outcome from the one for an empty reply.
    ASSERT_TRUE(run(ve_collab::sync_from_peer(b.blobs, a.id())).has_value());
    EXPECT_TRUE(blob_logged(capture, "[blob-sync] received manifest with 0 files"));

    a.blobs->set_project_snapshot({1, 2, 3});
    // The extra byte after the type must not change the answer.
    auto snapshot = raw_request(to_a, {ve_collab::BLOB_STREAM_PROJECT_SNAPSHOT, 0xEE});
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().text();
    EXPECT_EQ(*snapshot, (Bytes{1, 2, 3}));

    auto unknown = raw_request(to_a, {0x05, 0x01, 0x02});
    // Either outcome is accepted, a failed stream or a reply without bytes; what matters is that
    // no data comes back. The warning may be logged after the client has its result, hence the
    // polling.
    EXPECT_TRUE(!unknown.has_value() || unknown->empty());
    ASSERT_TRUE(eventually([&] {
        return capture.contains("ve_collab::sync_blobs", spdlog::level::warn, "blob_sync: unknown stream type 0x05");
    }));

    Bytes missing_request{ve_collab::BLOB_STREAM_BLOB};
    const ve_collab::BlobHash missing = digest_of(Bytes{9, 9, 9});
    // A blob request is the type byte followed by the raw bytes of the hash, not its hex text.
    missing_request.insert(missing_request.end(), missing.begin(), missing.end());
    auto not_there = raw_request(to_a, missing_request);
    ASSERT_TRUE(not_there.has_value()) << not_there.error().text();
    // A missing blob is answered with a clean end of stream and no bytes, not with an error. The
    // puller therefore finds out only by hashing what it got, which is why the lost file below is
    // reported as a hash mismatch.
    EXPECT_TRUE(not_there->empty());
    EXPECT_TRUE(blob_logged(capture, "blob_sync: requested blob not found: " + ve_collab::hex_string(missing)));

    // A listed blob the server lost fails alone; the entries around it arrive.
    ve_test::TempDir media;
    write_file(media.path() / "next.wav", noise(70'000, 3));
    write_file(media.path() / "empty.png", {});
    ASSERT_TRUE(run(ve_collab::add_file(a.blobs, media.path() / "next.wav")).has_value());
    ASSERT_TRUE(run(ve_collab::add_file(a.blobs, media.path() / "empty.png")).has_value());
    // Inserts the entry directly, because add_file would have to read the file and this one does
    // not exist. The manifest then offers a blob that the server cannot deliver.
    a.blobs->insert_file({media.path() / "gone.mov", "gone.mov", missing, 3});
    auto round = run(ve_collab::sync_from_peer(b.blobs, a.id()));
    ASSERT_FALSE(round.has_value());
    EXPECT_EQ(round.error().text(), "Blob transfer failed: Hash mismatch — corrupted transfer");
    EXPECT_TRUE(capture.contains("ve_collab::sync_blobs", spdlog::level::warn,
                                 "[blob-sync] skipping " + short_hash(missing) +
                                     " for gone.mov: Blob transfer failed: Hash mismatch — corrupted transfer"));
    EXPECT_EQ(read_file(b.blobs->blob_dir() / ve_collab::hex_string(digest_of(noise(70'000, 3)))), noise(70'000, 3));
    // An empty reply is not a failure in itself: here the listed hash is the digest of no bytes,
    // so the same reply that fails gone.mov is the correct content of empty.png.
    const fs::path empty_blob = b.blobs->blob_dir() / ve_collab::hex_string(digest_of({}));
    EXPECT_TRUE(fs::is_regular_file(empty_blob));
    EXPECT_EQ(fs::file_size(empty_blob), 0u);
    EXPECT_FALSE(fs::exists(b.blobs->blob_dir() / ve_collab::hex_string(missing)));
    // next.wav and empty.png; the lost entry is not counted.
    EXPECT_EQ(b.blobs->file_count(), 2u);
    EXPECT_EQ(hidden_files(b.blobs->blob_dir()), 0u);
}

// Pushes snapshots one after another without taking any out, so the cases depend on their order
// and queued_after is a running total: 1, 1, 2, 3, 4, 4. The second is refused for its size and
// the last because four are already waiting.
TEST(BlobSync, PushedSnapshotsAreBoundedInSizeAndNumber) {
    ve_core::log::Capture capture;
    BlobPeer a = make_blob_host();
    BlobPeer b = make_blob_joiner(a);
    const Connection to_a = connection_to(b, a);
    auto& queue = a.blobs->pushed_snapshots();
    struct Case {
        std::size_t body;
        std::size_t queued_after;
        std::string warning;  // empty: none
    };
    const std::vector<Case> cases = {
        {ve_collab::MAX_PUSHED_SNAPSHOT, 1, ""},
        {ve_collab::MAX_PUSHED_SNAPSHOT + 1, 1, "blob_sync: failed to read pushed snapshot: stream exceeds 52428800 bytes"},
        {10, 2, ""},
        {10, 3, ""},
        {10, 4, ""},
        {10, 4, "blob_sync: pushed snapshot dropped (queue full)"},
    };
    std::size_t handled = 0;
    for (const Case& c : cases) {
        // One byte more than the body, for the type in front. The limit applies to the body alone:
        // a body of exactly MAX_PUSHED_SNAPSHOT makes a request one byte longer than that and is
        // still accepted.
        Bytes request(c.body + 1, 0x5A);
        request[0] = ve_collab::BLOB_STREAM_PUSH_SNAPSHOT;
        (void)raw_request(to_a, std::move(request));
        ++handled;
        // Waits for the server's log line, since the client's result says nothing about when the
        // push was queued. Each request must add one to the sum of the two counts, either as
        // received or as failed to read; a push dropped for a full queue counts as received as
        // well.
        ASSERT_TRUE(eventually([&] {
            return count_logged(capture, "blob_sync: received pushed snapshot") +
                       count_logged(capture, "failed to read pushed snapshot") ==
                   handled;
        })) << c.body;
        EXPECT_EQ(queue.size(), c.queued_after) << c.body;
        if (!c.warning.empty()) {
            EXPECT_TRUE(capture.contains("ve_collab::sync_blobs", spdlog::level::warn, c.warning)) << c.body;
        }
    }
    // The first push comes out first and at full size, so a full queue turns away the newest push
    // and keeps the older ones.
    EXPECT_EQ(queue.try_pop()->size(), ve_collab::MAX_PUSHED_SNAPSHOT);
}

// Three bad entries stand ahead of a good one in the manifest, so the good file arrives only if
// the puller goes on after each failure. The round as a whole still reports an error.
TEST(BlobSync, AMaliciousPeerCostsOnlyItsOwnEntries) {
    ve_core::log::Capture capture;
    ScriptedPull pull;
    auto& server = pull.server;
    auto& puller = pull.puller;
    // 1.5 GiB free: a 600 MiB download would leave less than 1 GiB.
    puller->set_free_space_probe([](const fs::path&) -> ve_core::expected<std::uint64_t, std::error_code> {
        // 3 * 2^29 bytes is 1536 MiB; taking 600 MiB away leaves 936 MiB, under the 1024 MiB that
        // must remain. The good file's 80,000 bytes make no difference to that.
        return std::uint64_t{3} << 29;
    });

    const Bytes claimed = noise(50'000, 1);
    const Bytes good = noise(80'000, 2);
    const ve_collab::BlobHash lying = digest_of(claimed);
    const ve_collab::BlobHash huge = digest_of(Bytes{1});
    const ve_collab::BlobHash big = digest_of(Bytes{2});
    BlobScript script;
    // The two oversized entries meet different checks. The huge one, a byte over the 500 MiB reply
    // limit, would leave about 1036 MiB free, so disk space does not stop it and the limit does.
    // The 600 MiB one is over both bounds but is expected to fail for disk space, so that check
    // has to come first.
    script.manifest = ve_collab::encode_manifest({{lying, claimed.size(), "wrong.mov"},
                                                  {huge, ve_collab::MAX_BLOB_REPLY + 1, "huge.mov"},
                                                  {big, 600 * MiB, "big.mov"},
                                                  {digest_of(good), good.size(), "good.wav"}});
    // As long as the claimed content but from another seed, so the length fits and only the hash
    // can give it away.
    script.blobs[lying] = {noise(50'000, 99), std::nullopt};
    script.blobs[digest_of(good)] = {good, std::nullopt};
    server.set_script(script);

    auto round = pull.pull();
    ASSERT_FALSE(round.has_value());
    // Of the three failures, the round returns the first in manifest order, that of wrong.mov.
    EXPECT_EQ(round.error().text(), "Blob transfer failed: Hash mismatch — corrupted transfer");
    const std::vector<std::string> skips = {
        "[blob-sync] skipping " + short_hash(lying) + " for wrong.mov: Blob transfer failed: Hash mismatch — corrupted transfer",
        "[blob-sync] skipping " + short_hash(huge) + " for huge.mov: Sync error: stream exceeds 524288000 bytes",
        "[blob-sync] skipping " + short_hash(big) + " for big.mov: IO error: not enough disk space",
    };
    for (const std::string& s : skips) EXPECT_TRUE(blob_logged(capture, s)) << s;
    EXPECT_FALSE(fs::exists(puller->blob_dir() / ve_collab::hex_string(lying)));
    EXPECT_EQ(read_file(puller->blob_dir() / ve_collab::hex_string(digest_of(good))), good);
    EXPECT_EQ(puller->file_count(), 1u);
    // The huge and big entries are turned down on the size in the manifest, before a request is
    // sent.
    EXPECT_EQ(server.blob_requests(), 2) << "only the lying and the good entry were asked for";
    EXPECT_EQ(hidden_files(puller->blob_dir()), 0u);
}

TEST(BlobSync, TheBlobFolderIsPrivateAndRefusesLinks) {
    ve_test::TempDir tmp;
    const fs::path elsewhere = tmp.mkdir("elsewhere");
    struct Case {
        const char* what;
        std::function<void(const fs::path& cache)> prepare;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"a new folder", [](const fs::path&) {}, true},
        {"an existing open folder",
         [](const fs::path& cache) {
             fs::create_directories(cache / "kestrova" / "ve-collab-blobs");
             // Readable by others on purpose: create() must tighten an existing folder to 0700,
             // not just make new ones that way.
             fs::permissions(cache / "kestrova" / "ve-collab-blobs", fs::perms(0755));
         },
         true},
        {"a link at the folder's place",
         [&](const fs::path& cache) {
             fs::create_directories(cache / "kestrova");
             // The link leads to a real, usable folder, so it must be refused for being a link and
             // not because opening it fails.
             fs::create_directory_symlink(elsewhere, cache / "kestrova" / "ve-collab-blobs");
         },
         false},
        {"a file at the folder's place",
         [](const fs::path& cache) {
             write_file(cache / "kestrova" / "ve-collab-blobs", {1});
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path cache = tmp.path() / ("cache" + std::to_string(n++));
        c.prepare(cache);
        // Has to be set before create(), which is called without a lookup here and so takes the
        // cache folder from the environment.
        ve_test::ScopedEnv env("XDG_CACHE_HOME", cache.string());
        auto sync = ve_collab::BlobSync::create();
        ASSERT_EQ(sync.has_value(), c.opens) << c.what;
        if (c.opens) {
            EXPECT_EQ((*sync)->blob_dir(), cache / "kestrova" / "ve-collab-blobs") << c.what;
            struct stat st{};
            // lstat does not follow links, so the mode belongs to the entry itself. The mask 07777
            // also covers the setuid, setgid and sticky bits, which must be clear.
            ASSERT_EQ(::lstat((*sync)->blob_dir().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
        } else {
            EXPECT_TRUE(sync.error().text().starts_with("IO error: ")) << c.what << ": " << sync.error().text();
        }
    }
    // With neither an environment variable nor a user database entry there is no place for the
    // folder, and create() must return an error instead of picking one.
    ve_core::paths::SystemLookup homeless;
    homeless.env = [](std::string_view) { return std::optional<std::string>(); };
    homeless.user_database_home = [] { return std::optional<std::string>(); };
    auto without_home = ve_collab::BlobSync::create(homeless);
    ASSERT_FALSE(without_home.has_value());
    EXPECT_TRUE(without_home.error().text().starts_with("IO error: "));
    // Nothing may have been written through the refused link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(BlobSync, PlantedFilesAreNotTrustedAndReplacedByVerifiedContent) {
    ScriptedPull pull;
    auto& server = pull.server;
    auto& puller = pull.puller;
    ve_test::TempDir outside;
    const Bytes wrong_size = noise(10, 5);
    const Bytes real = noise(40'000, 6);
    write_file(outside.path() / "same.bin", real);
    struct Case {
        const char* what;
        std::function<void(const fs::path& at)> plant;
    };
    const std::vector<Case> cases = {
        {"a file of the wrong size", [&](const fs::path& at) { write_file(at, wrong_size); }},
        {"a link to the right content", [&](const fs::path& at) { fs::create_symlink(outside.path() / "same.bin", at); }},
    };
    std::uint32_t seed = 100;
    for (const Case& c : cases) {
        // Length and seed change with each case (40,100 bytes from seed 100, then 40,101 from seed
        // 101), so each has its own hash and path and cannot be satisfied by the blob the previous
        // case fetched.
        const Bytes content = noise(40'000 + seed, seed);
        ++seed;
        const ve_collab::BlobHash h = digest_of(content);
        const fs::path at = puller->blob_dir() / ve_collab::hex_string(h);
        // Planted at the very path the blob will take, before the pull, so a puller that only
        // asked whether the file exists would skip the download.
        c.plant(at);
        BlobScript script;
        script.manifest = ve_collab::encode_manifest({{h, content.size(), "clip.mov"}});
        script.blobs[h] = {content, std::nullopt};
        server.set_script(script);
        auto round = pull.pull();
        ASSERT_TRUE(round.has_value()) << c.what << ": " << round.error().text();
        // The link itself must be replaced by a regular file, not filled through.
        EXPECT_FALSE(fs::is_symlink(at)) << c.what;
        EXPECT_EQ(read_file(at), content) << c.what;
    }
    // Had the download been written through the link, this file would now hold the second case's
    // content.
    EXPECT_EQ(read_file(outside.path() / "same.bin"), real);
}

// The server closes the connection after 100 of 200 MiB. The partial download must leave neither a
// file under the final name nor a hidden temporary, and the same puller must then be able to fetch
// the blob from the start.
TEST(BlobSync, ADownloadCutOffHalfwayLeavesNothingAndArrivesWholeLater) {
    ScriptedPull pull;
    auto& server = pull.server;
    auto& puller = pull.puller;
    const Bytes content = noise(200 * MiB, 11);
    const ve_collab::BlobHash h = digest_of(content);
    BlobScript script;
    script.manifest = ve_collab::encode_manifest({{h, content.size(), "long.mov"}});
    script.blobs[h] = {content, 100 * MiB};
    server.set_script(script);
    auto cut = pull.pull();
    ASSERT_FALSE(cut.has_value());
    const fs::path at = puller->blob_dir() / ve_collab::hex_string(h);
    EXPECT_FALSE(fs::exists(at));
    EXPECT_EQ(hidden_files(puller->blob_dir()), 0u);
    EXPECT_EQ(puller->file_count(), 0u);

    script.blobs[h].close_after.reset();
    // set_script takes its argument by value, so changing the local script has no effect until it
    // is handed over again.
    server.set_script(script);
    // The cut closed the whole connection, so the puller needs a newly registered one before it
    // can ask again.
    server.connect(pull.client, *puller);
    auto whole = pull.pull();
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(fs::file_size(at), content.size());
    EXPECT_EQ(read_file(at), content);
}

TEST(BlobSync, AGonePeerLeavesThePeerTable) {
    BlobPeer a = make_blob_host();
    ve_collab::EndpointId joiner_id{};
    {
        BlobPeer b = make_blob_joiner(a);
        joiner_id = b.id();
        // Without this wait the joiner could be gone before the host had listed it, and the wait
        // for a count of 0 below would pass without any removal having happened.
        ASSERT_TRUE(eventually([&] { return a.blobs->peer_count() == 1; }));
    }
    // The host learns of the departure on its own time after the joiner is destroyed, so the count
    // is polled.
    ASSERT_TRUE(eventually([&] { return a.blobs->peer_count() == 0; }));
    // The id was saved while the joiner existed; with its entry gone, the pull must fail at the
    // lookup.
    auto round = run(ve_collab::sync_from_peer(a.blobs, joiner_id));
    ASSERT_FALSE(round.has_value());
    EXPECT_EQ(round.error().text(), "Connection failed: Peer not connected");
}

TEST(BlobSync, AddingAFileThatCannotBeReadInsertsNothing) {
    ve_test::TempDir cache;
    ve_test::TempDir media;
    auto sync = blob_sync_in(cache.path());
    const fs::path fifo = media.path() / "pipe.mov";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer would hold a reader forever: it is refused at once.
    const std::vector<fs::path> unreadable = {media.path() / "missing.mov", media.mkdir("folder.mov"), fifo};
    // A missing path, a folder and a FIFO must all come back as IO errors, leaving neither an
    // entry nor a temporary in the blob folder. run() waits for the result, so an open that
    // blocked on the FIFO would hang the test here.
    for (const fs::path& p : unreadable) {
        auto added = run(ve_collab::add_file(sync, p));
        ASSERT_FALSE(added.has_value()) << p;
        EXPECT_TRUE(added.error().text().starts_with("IO error: ")) << added.error().text();
    }
    EXPECT_EQ(sync->file_count(), 0u);
    EXPECT_EQ(hidden_files(sync->blob_dir()), 0u);
}

}  // namespace
