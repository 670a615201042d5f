/*
 * Shares media files between peers, naming them by content hash. For a connected peer, a receive
 * loop accepts streams and answers by their first byte: a blob, the manifest, the project
 * snapshot, or a snapshot pushed to us. In the other direction, a pull fetches the peer's manifest
 * and downloads the blobs that are missing from the local folder. Both directions meet in
 * BlobSync, whose tables have their own locks and are read by copy, so no lock is held while a
 * coroutine waits. A peer must be in the peer table before it can be pulled from, and a timed loop
 * repeats the pulls and publishes lookups by name and media id.
 */
#include "ve_collab/sync_blobs.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "ve_collab/async_queue.hpp"
#include "ve_collab/blob_file.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_core/orphaned_temporaries.hpp"
#include "ve_core/os_error.hpp"
#include "ve_core/path_component.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/utf8.hpp"

namespace ve_collab {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() { return ve_core::log::logger("ve_collab::sync_blobs"); }

std::string prefix(std::span<const std::uint8_t> id) { return short_peer_prefix(id); }

// Call this directly after the failing system call, because a later call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Runs blocking file work on the runtime's blocking pool; a job that threw reads
// as an IO failure.
template <class F>
auto blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    // Stays empty when the job throws, which is how the failure is told apart below. R has to be
    // an expected with CollabError as its error type, since that is what an empty result is turned
    // into.
    std::optional<R> result;
    try {
        result.emplace(co_await ve_core::runtime::run_blocking(ve_core::runtime::engine_runtime(), std::move(fn)));
    } catch (const std::exception&) {
    }
    if (!result) co_return R(ve_core::unexpected(CollabError::io("background task failed")));
    co_return std::move(*result);
}

// A descriptor closed when it goes out of scope.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    // The source is left at -1, so a moved descriptor has one owner and is closed once.
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        // Without this test a self-move would close the descriptor and leave the handle empty.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileHandle() { reset(); }
    int get() const noexcept { return fd_; }
    void reset() noexcept {
        // 0 is a valid descriptor, so the test is for negative values. The field becomes -1 before
        // close runs, which makes a second reset do nothing.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

// A regular file opened for reading, never through a link at its last component.
ve_core::expected<FileHandle, std::error_code> open_regular(const fs::path& path, bool follow_link) {
    // Never waits for a writer: a FIFO planted under a media name opens at once and
    // is refused as not a regular file.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
    // With O_NOFOLLOW the open fails if the last component is a symbolic link; links in earlier
    // components are still followed.
    FileHandle file(::open(path.c_str(), flags));
    if (file.get() < 0) return ve_core::unexpected(last_error());
    struct stat st{};
    // Asks about the open descriptor, not the path, so the file that is checked is the file that
    // is read even if the path is replaced meanwhile.
    if (::fstat(file.get(), &st) != 0) return ve_core::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return ve_core::unexpected(std::make_error_code(std::errc::invalid_argument));
    return file;
}

// Up to `into.size()` bytes; fewer only at the end of the file.
ve_core::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> into) {
    // A single read may return less than was asked for, so this loops until the buffer is full or
    // the file ends. Callers depend on that: a count below the buffer size means the end, and they
    // stop without another read.
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::read(fd, into.data() + done, into.size() - done);
        if (n < 0) {
            // A signal arrived before any byte was read, which is no failure of the file, so the
            // read is tried again.
            if (errno == EINTR) continue;
            return ve_core::unexpected(last_error());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Fills `into` from the stream; fewer bytes only at its end.
asio::awaitable<transport::Result<std::size_t>> fill_from(transport::RecvStream& recv, std::span<std::uint8_t> into) {
    // Gives a stream the same contract as read_full. Network data may come in small pieces;
    // gathering them here means fewer trips to the blocking pool for writes, and lets the caller
    // take a short count as the end.
    std::size_t done = 0;
    while (done < into.size()) {
        auto n = co_await recv.read_into(into.subspan(done));
        if (!n.has_value()) co_return ve_core::unexpected(n.error());
        if (*n == 0) break;
        done += *n;
    }
    co_return done;
}

std::string name_of(const fs::path& path) {
    return ve_core::utf8::lossy(std::string_view(ve_core::last_path_component(path.native())));
}

// ---- serving ----

asio::awaitable<void> serve_blob(transport::SendStream& send, transport::RecvStream& recv,
                                 const std::shared_ptr<BlobSync>& sync, const EndpointId& peer) {
    // serve_stream has already taken the type byte, so the next 32 bytes are the hash. The peer
    // names a blob by hash alone and sends no path; blob_path turns the hash into a file inside
    // the blob folder.
    auto raw = co_await recv.read_exact(32);
    if (!raw.has_value()) {
        log().warn("blob_sync: failed to read blob hash: {}", raw.error().text());
        co_return;
    }
    BlobHash hash{};
    std::copy(raw->begin(), raw->end(), hash.begin());
    const fs::path path = blob_path(sync->blob_dir(), hash);
    // Lambdas that own memory are named first: a temporary inside a co_await
    // expression is not safe with every compiler.
    auto open_blob = [path] { return open_regular(path, false); };
    auto file = co_await ve_core::runtime::run_blocking(ve_core::runtime::engine_runtime(), std::move(open_blob));
    if (!file.has_value()) {
        log().warn("blob_sync: requested blob not found: {} ({})", hex_string(hash),
                   ve_core::os_error_text(file.error()));
        // An empty reply: the requester learns at once that this blob is not here.
        (void)co_await send.finish();
        co_return;
    }
    std::vector<std::uint8_t> buffer(BLOB_CHUNK_BYTES);
    std::uint64_t sent = 0;
    for (;;) {
        // Successive reads continue from the descriptor's own offset. The job uses the descriptor
        // and buffer by reference to this frame, so both have to outlive it, and neither is
        // touched until it returns.
        const int fd = file->get();
        auto n = co_await ve_core::runtime::run_blocking(ve_core::runtime::engine_runtime(),
                                                         [fd, &buffer] { return read_full(fd, buffer); });
        if (!n.has_value()) {
            // Dropping the stream unfinished tells the requester the reply is cut short.
            log().warn("blob_sync: failed to read blob {}: {}", hex_string(hash), ve_core::os_error_text(n.error()));
            co_return;
        }
        // Reached when the size is a multiple of the buffer. With a buffer of 4 bytes, an 8-byte
        // file is read as 4, 4 and 0, while a 10-byte file is read as 4, 4 and 2 and leaves
        // through the short count below. An empty file also ends here, and its reply looks the
        // same as that for a missing blob.
        if (*n == 0) break;
        auto written = co_await send.write_all(std::span(buffer).first(*n));
        if (!written.has_value()) {
            log().warn("blob_sync: failed to write blob: {}", written.error().text());
            co_return;
        }
        sent += *n;
        if (*n < buffer.size()) break;
    }
    auto finished = co_await send.finish();
    if (!finished.has_value()) {
        log().warn("blob_sync: failed to finish blob stream: {}", finished.error().text());
        co_return;
    }
    log().info("blob_sync: sent blob {} ({} bytes) to peer {}", prefix(hash), sent, prefix(peer));
}

// Writes a whole reply and ends the stream; false, with the failure logged as
// "blob_sync: failed to write {what}" or "failed to finish {stream} stream", when
// either fails.
asio::awaitable<bool> send_reply(transport::SendStream& send, const Bytes& reply, std::string_view what,
                                 std::string_view stream) {
    auto written = co_await send.write_all(reply);
    if (!written.has_value()) {
        log().warn("blob_sync: failed to write {}: {}", what, written.error().text());
        co_return false;
    }
    auto finished = co_await send.finish();
    if (!finished.has_value()) {
        log().warn("blob_sync: failed to finish {} stream: {}", stream, finished.error().text());
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> serve_manifest(transport::SendStream& send, const std::shared_ptr<BlobSync>& sync,
                                     const EndpointId& peer) {
    // Copied first: a slow requester never holds the table's lock.
    std::vector<ManifestEntry> entries;
    // The entry leaves out the local path; a requester sees the hash, size, name and media ids.
    for (const SyncedFile& f : sync->files()) entries.push_back({f.hash, f.size, f.name, f.media_ids});
    const Bytes reply = encode_manifest(entries);
    if (!co_await send_reply(send, reply, "manifest", "manifest")) co_return;
    log().info("blob_sync: sent manifest ({} entries) to peer {}", entries.size(), prefix(peer));
}

asio::awaitable<void> serve_snapshot(transport::SendStream& send, const std::shared_ptr<BlobSync>& sync,
                                     const EndpointId& peer) {
    // Works on a copy, so a slow write does not hold the snapshot lock and a snapshot set
    // meanwhile does not alter the bytes being sent.
    const Bytes snapshot = sync->project_snapshot();
    if (!co_await send_reply(send, snapshot, "project snapshot", "snapshot")) co_return;
    log().info("blob_sync: sent project snapshot ({} bytes) to peer {}", snapshot.size(), prefix(peer));
}

// Pushed bodies of one connection read at once: further ones wait unread under
// the transport's flow control, so a peer cannot make us hold many at a time.
using BodyPlaces = AsyncQueue<char>;

asio::awaitable<void> receive_pushed_snapshot(transport::RecvStream& recv, const std::shared_ptr<BlobSync>& sync,
                                              const EndpointId& peer, BodyPlaces& places) {
    // The queue is used as a set of permits: the value pushed means nothing, pushing takes a place
    // and popping gives it back. If no place is granted, the body is left unread.
    if (!co_await places.push(0)) co_return;
    // Gives the place back on every way out, a failed read included. It has to be declared after
    // the push has succeeded, or it would release a place held by another stream.
    struct Release {
        BodyPlaces& places;
        ~Release() { places.try_pop(); }
    } release{places};
    auto body = co_await recv.read_to_end(MAX_PUSHED_SNAPSHOT);
    if (!body.has_value()) {
        log().warn("blob_sync: failed to read pushed snapshot: {}", body.error().text());
        co_return;
    }
    log().info("blob_sync: received pushed snapshot ({} bytes) from peer {}", body->size(), prefix(peer));
    // When the queue is full the new body is dropped and the older ones are kept. The sender is
    // not told, as nothing is written back on this stream.
    if (!sync->pushed_snapshots().try_push(std::move(*body))) {
        log().warn("blob_sync: pushed snapshot dropped (queue full)");
    }
}

// Takes its arguments by value because the receive loop starts it detached and moves on to the
// next stream. The handlers borrow the streams by reference, which holds because this frame waits
// for them to finish.
asio::awaitable<void> serve_stream(transport::SendStream send, transport::RecvStream recv,
                                   std::shared_ptr<BlobSync> sync, EndpointId peer,
                                   std::shared_ptr<BodyPlaces> places) {
    auto type = co_await recv.read_exact(1);
    if (!type.has_value()) {
        log().warn("blob_sync: failed to read type byte: {}", type.error().text());
        co_return;
    }
    const std::uint8_t kind = (*type)[0];
    fmt::print(stdout, "[blob_sync.accept] got bi-stream from peer {}; type=0x{:02x}\n", prefix(peer), kind);
    std::fflush(stdout);
    switch (kind) {
        case BLOB_STREAM_BLOB: co_await serve_blob(send, recv, sync, peer); break;
        case BLOB_STREAM_MANIFEST: co_await serve_manifest(send, sync, peer); break;
        case BLOB_STREAM_PROJECT_SNAPSHOT: co_await serve_snapshot(send, sync, peer); break;
        case BLOB_STREAM_PUSH_SNAPSHOT: co_await receive_pushed_snapshot(recv, sync, peer, *places); break;
        // No reply is written for an unknown type; both halves of the stream are dropped on
        // return.
        default: log().warn("blob_sync: unknown stream type 0x{:02x}", kind); break;
    }
}

// ---- pulling ----

// One request on a stream of its own: the request bytes, then the whole reply.
asio::awaitable<ve_core::expected<std::pair<transport::SendStream, transport::RecvStream>, CollabError>> open_request(
    transport::Connection& connection, const Bytes& request) {
    auto streams = co_await connection.open_bi();
    // The error kind matters to sync_from_peer: a stream that cannot be opened counts as a
    // connection failure and ends the whole pull, while the later failures here are sync errors
    // that cost one entry.
    if (!streams.has_value()) co_return ve_core::unexpected(CollabError::connection(streams.error().text()));
    auto written = co_await streams->first.write_all(request);
    if (!written.has_value()) co_return ve_core::unexpected(CollabError::sync(written.error().text()));
    auto finished = co_await streams->first.finish();
    // A server stops reading once it has the request, which can reach us before
    // our end of it has gone out: the request is whole all the same.
    if (!finished.has_value() && finished.error().kind() != transport::TransportErrorKind::StreamStopped) {
        co_return ve_core::unexpected(CollabError::sync(finished.error().text()));
    }
    co_return std::move(*streams);
}

std::string too_long_text(std::size_t limit) { return transport::TransportError::stream_too_long(limit).text(); }

// Streams a blob's reply into a temporary blob file, hashed as it arrives, and
// gives it the hash's name only when it matches.
asio::awaitable<ve_core::expected<std::uint64_t, CollabError>> download_blob(transport::Connection& connection,
                                                                            const std::shared_ptr<BlobSync>& sync,
                                                                            const ManifestEntry& entry,
                                                                            std::vector<std::uint8_t>& buffer) {
    // The type byte goes first and the hash after it, 33 bytes for a 32-byte hash, matching the
    // two reads on the serving side: one byte in serve_stream, then 32 in serve_blob.
    Bytes request(1 + entry.hash.size());
    request[0] = BLOB_STREAM_BLOB;
    std::copy(entry.hash.begin(), entry.hash.end(), request.begin() + 1);
    auto streams = co_await open_request(connection, request);
    if (!streams.has_value()) co_return ve_core::unexpected(streams.error());
    transport::RecvStream& recv = streams->second;

    const fs::path dir = sync->blob_dir();
    auto create = [dir] { return BlobWriter::create(dir); };
    // The writer is created after the request has gone out, so a request that fails leaves no
    // temporary file to clean up.
    auto writer = co_await blocking(std::move(create));
    if (!writer.has_value()) co_return ve_core::unexpected(writer.error());
    std::optional<CollabError> failure;
    std::uint64_t received = 0;
    for (;;) {
        // The buffer must not be empty: a buffer of size zero would give a count of zero, which
        // reads as the end of the reply. sync_from_peer sizes it before the first entry.
        auto n = co_await fill_from(recv, buffer);
        if (!n.has_value()) {
            failure = CollabError::sync(n.error().text());
            break;
        }
        if (*n == 0) break;
        // Tested before the piece is written, so the file never grows past the limit. With a limit
        // of 100 and 96 bytes received, 4 more are accepted and 8 more are refused, leaving 96 on
        // disk.
        if (received + *n > MAX_BLOB_REPLY) {
            recv.stop(0);
            failure = CollabError::sync(too_long_text(MAX_BLOB_REPLY));
            break;
        }
        received += *n;
        const std::span<const std::uint8_t> piece = std::span(buffer).first(*n);
        // The job borrows the writer and the piece from this frame, and the loop refills the
        // buffer only after the write has returned.
        auto written = co_await blocking([&writer, piece] { return writer->write(piece); });
        if (!written.has_value()) {
            failure = written.error();
            break;
        }
        if (*n < buffer.size()) break;
    }
    if (!failure) {
        // Reached only when the reply ended without an error. A blob the peer does not have comes
        // as an empty reply and is caught here, because its hash does not match the one wanted.
        const BlobHash wanted = entry.hash;
        auto committed = co_await blocking([&writer, wanted] { return writer->commit(wanted); });
        if (committed.has_value()) co_return received;
        failure = committed.error();
    }
    (void)co_await blocking([&writer]() -> ve_core::expected<void, CollabError> {
        // Every failure after the writer was created comes through here, a failed commit included.
        // The result of the clean-up is ignored so that the caller gets the original failure.
        writer->abandon();
        return {};
    });
    co_return ve_core::unexpected(std::move(*failure));
}

asio::awaitable<ve_core::expected<void, CollabError>> pull_entry(transport::Connection& connection,
                                                                 const std::shared_ptr<BlobSync>& sync,
                                                                 const ManifestEntry& entry,
                                                                 std::vector<std::uint8_t>& buffer) {
    const fs::path dir = sync->blob_dir();
    const fs::path path = blob_path(dir, entry.hash);
    const BlobHash hash = entry.hash;
    const std::uint64_t size = entry.size;
    auto look = [dir, hash, size]() -> ve_core::expected<bool, CollabError> { return has_blob(dir, hash, size); };
    auto present = co_await blocking(std::move(look));
    if (!present.has_value()) co_return ve_core::unexpected(present.error());
    if (*present) {
        log().info("[blob-sync] already have blob {} for {}", prefix(hash), entry.name);
        // The record is inserted even though nothing is downloaded: this peer's manifest may tie
        // the same blob to media ids not yet known, and insert_file merges them.
        sync->insert_file({path, entry.name, hash, size, entry.media_ids});
        co_return ve_core::expected<void, CollabError>{};
    }
    // The probe is copied out under its lock and then called on the blocking pool without it,
    // since asking the file system may take time.
    FreeSpaceProbe probe = sync->free_space_probe();
    auto ask = [probe, dir]() -> ve_core::expected<std::uint64_t, CollabError> {
        auto bytes = probe(dir);
        if (!bytes.has_value()) return ve_core::unexpected(CollabError::io(bytes.error()));
        return *bytes;
    };
    auto free = co_await blocking(std::move(ask));
    if (!free.has_value()) co_return ve_core::unexpected(free.error());
    // The first test keeps the unsigned subtraction from wrapping below zero. If 100 bytes are to
    // stay free and 150 are free, a blob of 50 passes and one of 51 is refused; with 90 free,
    // every size is refused. Subtracting the reserve, instead of adding it to the size, also
    // avoids an overflow when the manifest declares a huge size.
    if (*free < MIN_FREE_AFTER_DOWNLOAD || *free - MIN_FREE_AFTER_DOWNLOAD < size) {
        co_return ve_core::unexpected(CollabError::io(
            fmt::format("not enough disk space ({} bytes needed, {} free, {} kept free)", size, *free,
                        MIN_FREE_AFTER_DOWNLOAD)));
    }
    // A reply over the limit is refused however it arrives; one declared over it
    // is not asked for.
    if (size > MAX_BLOB_REPLY) co_return ve_core::unexpected(CollabError::sync(too_long_text(MAX_BLOB_REPLY)));
    log().info("[blob-sync] downloading blob {} ({} bytes) for {}", prefix(hash), size, entry.name);
    auto received = co_await download_blob(connection, sync, entry, buffer);
    if (!received.has_value()) co_return ve_core::unexpected(received.error());
    sync->insert_file({path, entry.name, hash, size, entry.media_ids});
    log().info("Received blob {} ({} bytes)", prefix(hash), *received);
    co_return ve_core::expected<void, CollabError>{};
}

// Whether the receive loop still serves the entry's connection.
bool same_connection(const transport::Connection& a, const transport::Connection& b) {
    return a.state() == b.state();
}

}  // namespace

// ---- PushedSnapshots ----

bool PushedSnapshots::try_push(Bytes body) {
    std::lock_guard lock(mutex_);
    // Never waits for room: a full queue returns false and the body is lost when the call ends.
    if (bodies_.size() >= PUSHED_SNAPSHOT_QUEUE) return false;
    bodies_.push_back(std::move(body));
    return true;
}

// Hands out the oldest body first, and nullopt when there is none. The caller owns what it gets.
std::optional<Bytes> PushedSnapshots::try_pop() {
    std::lock_guard lock(mutex_);
    if (bodies_.empty()) return std::nullopt;
    Bytes out = std::move(bodies_.front());
    bodies_.pop_front();
    return out;
}

std::size_t PushedSnapshots::size() const {
    std::lock_guard lock(mutex_);
    return bodies_.size();
}

// ---- BlobSync ----

ve_core::expected<std::uint64_t, std::error_code> free_space_of(const fs::path& folder) {
    struct statvfs st{};
    if (::statvfs(folder.c_str(), &st) != 0) return ve_core::unexpected(last_error());
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Both are widened first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// Gives nullopt when the system lookup yields no cache folder; BlobSync::create turns that into an
// error.
std::optional<fs::path> blob_folder(const ve_core::paths::SystemLookup& system) {
    const auto cache = ve_core::paths::cache_dir(system);
    if (!cache) return std::nullopt;
    return *cache / blob_folder_name;
}

ve_core::expected<std::shared_ptr<BlobSync>, CollabError> BlobSync::create(const ve_core::paths::SystemLookup& system) {
    const auto folder = blob_folder(system);
    if (!folder) return ve_core::unexpected(CollabError::io("no home folder to keep shared media in"));
    const fs::path& dir = *folder;
    if (auto ec = ve_core::paths::create_private_dirs(dir)) {
        return ve_core::unexpected(CollabError::io(fmt::format("{}: {}", dir.string(), ve_core::os_error_text(ec))));
    }
    struct stat st{};
    // lstat describes the link itself. stat would follow it and report the target, so the link
    // test below could never succeed.
    if (::lstat(dir.c_str(), &st) != 0) {
        return ve_core::unexpected(
            CollabError::io(fmt::format("{}: {}", dir.string(), ve_core::os_error_text(last_error()))));
    }
    // Another local user must not be able to plant blobs or links in it.
    if (S_ISLNK(st.st_mode)) return ve_core::unexpected(CollabError::io(dir.string() + " is a symbolic link"));
    if (!S_ISDIR(st.st_mode)) return ve_core::unexpected(CollabError::io(dir.string() + " is not a folder"));
    if (st.st_uid != ::geteuid()) {
        return ve_core::unexpected(CollabError::io(dir.string() + " belongs to another user"));
    }
    // The mask picks the permission bits of group and others. For mode 0755 it leaves 055, so the
    // folder is narrowed to 0700; for 0700 it leaves 0 and chmod is not called.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return ve_core::unexpected(
            CollabError::io(fmt::format("{}: {}", dir.string(), ve_core::os_error_text(last_error()))));
    }
    (void)ve_core::remove_orphaned_temporaries(dir, ve_core::owned_temporary_mark);
    // Shared ownership lets stream tasks and loops keep the object alive for as long as they run.
    return std::make_shared<BlobSync>(dir);
}

// Takes the folder as given; creating and checking it is the work of create.
BlobSync::BlobSync(fs::path blob_dir) : blob_dir_(std::move(blob_dir)), probe_(free_space_of) {}

// Returns copies, so callers may work through the list, and wait between entries, while other
// tasks insert files.
std::vector<SyncedFile> BlobSync::files() const {
    std::shared_lock lock(files_mutex_);
    std::vector<SyncedFile> out;
    out.reserve(files_.size());
    for (const auto& [hash, file] : files_) out.push_back(file);
    return out;
}

std::optional<SyncedFile> BlobSync::file(const BlobHash& hash) const {
    std::shared_lock lock(files_mutex_);
    auto it = files_.find(hash);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

// Adds a file or replaces the record with the same hash. The new path, name and size win, but the
// media ids of both are kept: stored {a, b} and new {b, c} give {b, c, a, b}, which sorts to {a,
// b, b, c} and ends as {a, b, c}.
void BlobSync::insert_file(SyncedFile file) {
    std::unique_lock lock(files_mutex_);
    // The key is copied so that it does not depend on the record, which is moved into the table
    // below.
    const BlobHash key = file.hash;
    if (auto it = files_.find(key); it != files_.end()) {
        auto& ids = file.media_ids;
        ids.insert(ids.end(), it->second.media_ids.begin(), it->second.media_ids.end());
    }
    // std::unique drops equal neighbours only, so the ids must be sorted first. Sorted ids also
    // let two records with the same set compare equal.
    std::sort(file.media_ids.begin(), file.media_ids.end());
    file.media_ids.erase(std::unique(file.media_ids.begin(), file.media_ids.end()), file.media_ids.end());
    files_.insert_or_assign(key, std::move(file));
}

std::size_t BlobSync::file_count() const {
    std::shared_lock lock(files_mutex_);
    return files_.size();
}

// A peer that connects again replaces its earlier entry, so the table holds one connection per id.
void BlobSync::add_peer(const EndpointId& id, transport::Connection connection) {
    {
        std::unique_lock lock(peers_mutex_);
        peers_.insert_or_assign(id, std::move(connection));
    }
    log().info("Added peer for blob sync: {}", short_peer_id(id));
}

// Removes the entry only if it still belongs to the given connection. Say a peer connects as c1
// and then again as c2, which replaces c1. When the loop for c1 ends, its call here finds c2,
// returns false and leaves the live connection in place.
bool BlobSync::remove_peer(const EndpointId& id, const transport::Connection& connection) {
    std::unique_lock lock(peers_mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end() || !same_connection(it->second, connection)) return false;
    peers_.erase(it);
    return true;
}

// Hands back its own connection object, so the caller can await on it without the table's lock.
std::optional<transport::Connection> BlobSync::peer_table(const EndpointId& id) const {
    std::shared_lock lock(peers_mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return std::nullopt;
    return it->second;
}

std::size_t BlobSync::peer_count() const {
    std::shared_lock lock(peers_mutex_);
    return peers_.size();
}

Bytes BlobSync::project_snapshot() const {
    std::shared_lock lock(snapshot_mutex_);
    return project_snapshot_;
}

void BlobSync::set_project_snapshot(Bytes snapshot) {
    std::unique_lock lock(snapshot_mutex_);
    project_snapshot_ = std::move(snapshot);
}

void BlobSync::set_free_space_probe(FreeSpaceProbe probe) {
    std::lock_guard lock(probe_mutex_);
    probe_ = std::move(probe);
}

FreeSpaceProbe BlobSync::free_space_probe() const {
    std::lock_guard lock(probe_mutex_);
    return probe_;
}

// ---- tasks ----

asio::awaitable<ve_core::expected<BlobHash, CollabError>> add_file_for_sync(std::shared_ptr<BlobSync> sync,
                                                                           fs::path path, std::string name,
                                                                           std::vector<std::string> media_ids) {
    const fs::path dir = sync->blob_dir();
    struct Copied {
        BlobHash hash{};
        std::uint64_t size = 0;
    };
    auto copy = [dir, path]() -> ve_core::expected<Copied, CollabError> {
        // Links are followed here, unlike when serving, because the path comes from the local
        // caller and not from a peer. The whole copy runs as one job on the blocking pool.
        auto source = open_regular(path, true);
        if (!source.has_value()) return ve_core::unexpected(CollabError::io(source.error()));
        auto writer = BlobWriter::create(dir);
        if (!writer.has_value()) return ve_core::unexpected(writer.error());
        std::vector<std::uint8_t> buffer(BLOB_CHUNK_BYTES);
        for (;;) {
            auto n = read_full(source->get(), buffer);
            if (!n.has_value()) return ve_core::unexpected(CollabError::io(n.error()));
            if (*n == 0) break;
            if (auto w = writer->write(std::span(buffer).first(*n)); !w.has_value()) {
                return ve_core::unexpected(w.error());
            }
            if (*n < buffer.size()) break;
        }
        const std::uint64_t size = writer->size();
        // With nullopt there is no hash to compare against; the one worked out from the written
        // bytes is returned and becomes the file's identity.
        auto hash = writer->commit(std::nullopt);
        if (!hash.has_value()) return ve_core::unexpected(hash.error());
        return Copied{*hash, size};
    };
    auto copied = co_await blocking(std::move(copy));
    if (!copied.has_value()) co_return ve_core::unexpected(copied.error());
    // The record keeps the path of the original file, while peers are served from the copy in the
    // blob folder, which blob_path finds by hash. Later changes to the original therefore do not
    // reach them.
    sync->insert_file({path, name, copied->hash, copied->size, std::move(media_ids)});
    log().info("Added file for sync: {} as '{}' ({})", path.string(), name, short_peer_id(copied->hash));
    co_return copied->hash;
}

asio::awaitable<ve_core::expected<BlobHash, CollabError>> add_file(std::shared_ptr<BlobSync> sync, fs::path path) {
    // Taken in a statement of its own because the next one moves the path, and the order in which
    // arguments are evaluated is not fixed.
    std::string name = name_of(path);
    co_return co_await add_file_for_sync(std::move(sync), std::move(path), std::move(name));
}

asio::awaitable<void> handle_blob_stream(transport::SendStream send, transport::RecvStream recv,
                                         std::shared_ptr<BlobSync> sync, EndpointId peer) {
    // Serves a single stream with a queue of its own, so this call shares no limit on pushed
    // bodies with other streams. The receive loop uses one queue for its whole connection instead.
    auto places = std::make_shared<BodyPlaces>(1);
    co_await serve_stream(std::move(send), std::move(recv), std::move(sync), peer, std::move(places));
}

asio::awaitable<void> run_blob_receive_loop(transport::Connection connection, EndpointId peer,
                                            std::shared_ptr<BlobSync> sync) {
    log().info("blob_sync receive loop started for peer {}", prefix(peer));
    // One place for the whole connection: pushed snapshots are read one after another, while
    // requests for blobs, manifests and the snapshot do not take a place and can overlap.
    auto places = std::make_shared<BodyPlaces>(1);
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto streams = co_await connection.accept_bi();
        if (!streams.has_value()) {
            log().info("blob_sync: peer {} disconnected ({})", prefix(peer), streams.error().text());
            break;
        }
        // Detached, so a long transfer does not delay the next accept. The task holds shared
        // pointers to the sync object and the queue and may outlast this loop.
        asio::co_spawn(executor,
                       serve_stream(std::move(streams->first), std::move(streams->second), sync, peer, places),
                       asio::detached);
    }
    // The connection accepts no more streams, so the queue is closed for bodies still waiting to
    // be read.
    places->close();
    sync->remove_peer(peer, connection);
}

void admit_blob_peer(const std::shared_ptr<BlobSync>& sync, const EndpointId& id,
                     const transport::Connection& connection, std::function<void(std::string_view)> on_failure) {
    // The peer is added before its loop starts. The other way round, a loop that ended at once
    // would find nothing to remove, and the entry added afterwards would stay for a dead
    // connection.
    sync->add_peer(id, connection);
    ve_core::runtime::engine_runtime().spawn("collab blob receive loop", run_blob_receive_loop(connection, id, sync),
                                             std::move(on_failure));
}

asio::awaitable<ve_core::expected<void, CollabError>> sync_from_peer(std::shared_ptr<BlobSync> sync,
                                                                    EndpointId peer) {
    auto connection = sync->peer_table(peer);
    if (!connection) co_return ve_core::unexpected(CollabError::connection("Peer not connected"));
    log().info("[blob-sync] requesting manifest from peer {}", prefix(peer));
    const Bytes request{BLOB_STREAM_MANIFEST};
    auto streams = co_await open_request(*connection, request);
    if (!streams.has_value()) co_return ve_core::unexpected(streams.error());
    auto reply = co_await streams->second.read_to_end(MAX_MANIFEST_REPLY);
    if (!reply.has_value()) co_return ve_core::unexpected(CollabError::sync(reply.error().text()));
    // An empty reply means no files and is handled before decoding, so it counts as success.
    if (reply->empty()) {
        log().info("[blob-sync] peer has no files to sync");
        co_return ve_core::expected<void, CollabError>{};
    }
    auto manifest = decode_manifest(*reply);
    if (!manifest.has_value()) co_return ve_core::unexpected(CollabError::from(manifest.error()));
    // The encoded bytes are no longer needed, so their memory is offered back before downloads
    // that may take a long time.
    reply->clear();
    reply->shrink_to_fit();
    log().info("[blob-sync] received manifest with {} files from peer {}", manifest->size(), prefix(peer));

    std::optional<CollabError> first_failure;
    std::vector<std::uint8_t> buffer;
    for (const ManifestEntry& entry : *manifest) {
        // One buffer serves all entries and is allocated at the first, so an empty manifest costs
        // no allocation.
        if (buffer.empty()) buffer.resize(BLOB_CHUNK_BYTES);
        auto pulled = co_await pull_entry(*connection, sync, entry, buffer);
        if (pulled.has_value()) continue;
        log().warn("[blob-sync] skipping {} for {}: {}", prefix(entry.hash), entry.name, pulled.error().text());
        // A failed entry does not stop the ones after it. If the second of three runs out of disk
        // space, the first and third can still be stored, and the second's error is returned at
        // the end. An error from this function therefore does not mean that nothing arrived.
        if (!first_failure) first_failure = pulled.error();
        // Without a connection the other entries cannot arrive either.
        if (pulled.error().kind() == CollabErrorKind::Connection) break;
    }
    // Checked first so that the file table is not locked for a count that would not be logged.
    if (log().should_log(spdlog::level::info)) {
        log().info("[blob-sync] sync_from_peer complete; {} file(s) available locally", sync->file_count());
    }
    if (first_failure) co_return ve_core::unexpected(std::move(*first_failure));
    co_return ve_core::expected<void, CollabError>{};
}

// Rebuilds both lookups from the file table and returns true if they differ from the published
// ones. When several files without media ids share a name, the last one in the order of files()
// wins; the same holds for an id tied to several files.
bool publish_blob_map(const BlobSync& sync, BlobMap& map, std::atomic<std::uint64_t>& revision) {
    std::map<std::string, fs::path> fresh;
    std::map<std::string, fs::path> by_id;
    for (const SyncedFile& f : sync.files()) {
        // A file its sender tied to media items is theirs alone: another item whose
        // file has the same name must not find it.
        if (!f.name.empty() && f.media_ids.empty()) fresh.insert_or_assign(f.name, f.path);
        for (const std::string& id : f.media_ids) by_id.insert_or_assign(id, f.path);
    }
    // Taken after the lookups are built, so the map's lock and the file table's lock are never
    // held together here.
    std::lock_guard lock(map.mutex);
    if (map.paths == fresh && map.by_media_id == by_id) return false;
    map.paths = std::move(fresh);
    map.by_media_id = std::move(by_id);
    // Counts real changes only, so a reader can compare revisions instead of maps. Relaxed order
    // is enough for a plain counter, because the map's mutex protects the paths themselves.
    revision.fetch_add(1, std::memory_order_relaxed);
    return true;
}

asio::awaitable<void> run_blob_sync_loop(BlobSyncHandles handles) {
    std::shared_ptr<ve_core::Sleeper> sleeper = handles.sleeper ? handles.sleeper : ve_core::default_sleeper();
    // A missing flag ends the loop at once. The first pull comes after one full interval, as the
    // sleep is at the top.
    while (handles.running && handles.running->load()) {
        co_await sleeper->sleep(BLOB_SYNC_INTERVAL);
        // Tested again because the flag may have been cleared during the sleep; without this a
        // stopped session would run one more round of pulls.
        if (!handles.running->load()) break;
        std::vector<EndpointId> ids;
        if (handles.peer_ids) {
            // The ids are copied and the lock is dropped at the end of this block, before the
            // pulls below suspend the coroutine.
            std::lock_guard lock(handles.peer_ids->mutex);
            ids = handles.peer_ids->ids;
        }
        // Peers are pulled one after another, and a failure is ignored so that it does not keep
        // the next peer from its turn. Peers still listed are tried again in the next round.
        for (const EndpointId& id : ids) (void)co_await sync_from_peer(handles.blob_sync, id);
        // Runs even when pulls failed, so files added locally are published too.
        if (handles.blob_map && handles.revision) publish_blob_map(*handles.blob_sync, *handles.blob_map, *handles.revision);
    }
}

void spawn_blob_sync(BlobSyncHandles handles) {
    // Copied before the handles are moved into the loop, since the spawn call needs both.
    auto on_failure = handles.on_failure;
    ve_core::runtime::engine_runtime().spawn("collab blob sync", run_blob_sync_loop(std::move(handles)),
                                             std::move(on_failure));
}

}  // namespace ve_collab
