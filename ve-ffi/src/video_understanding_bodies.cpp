/*
 * Answers the calls that index, search and analyse footage by running Twelve Labs client
 * operations against the AI proxy. Each operation that reaches the service first obtains an access
 * token, builds a client from it and blocks on the engine runtime; finished() then folds the
 * runtime's result and the operation's result into one. Indexing alone looks first in a small
 * on-disk JSON cache, whose file name is a hash of the caller's key, and fills it after a
 * successful run. The sleeper handed to the clients is shared state behind a mutex, which a test
 * scope can replace for its lifetime.
 */
#include "ve_ffi/video_understanding_bodies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "ve_brain/providers/twelve_labs/twelve_labs_client.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/paths.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/services.hpp"
#include "ve_core/sha256.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/testing/video_understanding_sleeper.hpp"

namespace ve_ffi::video_understanding {
namespace {

namespace twelve_labs = ve_brain::providers::twelve_labs;

// A cache file larger than this is not one of ours.
constexpr std::size_t cache_file_cap = 64 * 1024;

// Guards sleeper_override, which is read whenever a client is built and swapped by the test scope
// at the end.
std::mutex sleeper_mutex;
// Null means that no override is active and the default sleeper is used.
std::shared_ptr<ve_core::Sleeper> sleeper_override;

// The caller gets its own shared owner, taken under the lock, so the sleeper stays alive even when
// the override is swapped right afterwards.
std::shared_ptr<ve_core::Sleeper> poll_sleeper() {
    std::lock_guard lock(sleeper_mutex);
    return sleeper_override ? sleeper_override : ve_core::default_sleeper();
}

twelve_labs::TwelveLabsClient client_for(std::string token) {
    return twelve_labs::proxy_client(ve_core::services::ai_proxy_url(), std::move(token), poll_sleeper());
}

// The whole file when it is a regular file of at most the cap.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO sits at the path, and
    // O_NOFOLLOW fails on a symlink as the last component. The type check below runs on the open
    // descriptor, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= cache_file_cap;
    if (ok) {
        // One byte more than the cap is asked for, because the file can grow after fstat. 65536
        // bytes are accepted, while a 65537th fills the buffer and is refused below.
        bytes.resize(cache_file_cap + 1);
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the file and keeps ok true; a negative count is a real error and
            // discards what was read.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        ok = ok && got <= cache_file_cap;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return bytes;
}

// A file that is unreadable, malformed or lacks a string id gives nullopt, which tl_index treats
// as a miss; the next successful indexing then tries to overwrite it.
std::optional<FfiTlIndex> cached_index(const std::filesystem::path& path) {
    auto text = read_small_file(path);
    if (!text) return std::nullopt;
    auto value = ve_core::json::parse_value(*text);
    if (!value.has_value()) return std::nullopt;
    const auto* index_id = value->find("index_id");
    const auto* video_id = value->find("video_id");
    if (index_id == nullptr || video_id == nullptr || !index_id->is_string() || !video_id->is_string()) {
        return std::nullopt;
    }
    if (index_id->as_string().empty() || video_id->as_string().empty()) return std::nullopt;
    FfiTlIndex found;
    found.index_id = index_id->as_string();
    found.video_id = video_id->as_string();
    found.cached = true;
    return found;
}

// The member names must match those cached_index looks for, or each later lookup is a miss.
void write_cache(const std::filesystem::path& path, const twelve_labs::IndexedVideo& video) {
    ve_core::json::Writer w;
    w.begin_object();
    w.key("index_id");
    w.string(video.index_id);
    w.key("video_id");
    w.string(video.video_id);
    w.end_object();
    // A failed write leaves the cache as it was: the next call looks the video up again.
    (void)ve_core::write_file_durably(path, std::move(w).take(), 0600);
}

template <class T>
ve_core::expected<T, FfiError> finished(ve_core::expected<twelve_labs::Outcome<T>, ve_core::runtime::RuntimeError> run) {
    // A call from a runtime thread, or a body that threw: the unexpected failure of the call.
    if (!run.has_value()) ve_core::invariant_failed(run.error().text());
    // The outer result belongs to the runtime and the inner one to the operation; only the inner
    // error is turned into an FfiError for the caller.
    if (!run->has_value()) return ve_core::unexpected(FfiError::io(std::move(run->error())));
    return std::move(**run);
}

}  // namespace

// Hashing turns a key of any length or content, slashes included, into one plain file name. The
// directory is created on the way; nullopt means there is no usable cache, and tl_index goes on
// without one.
std::optional<std::filesystem::path> tl_index_cache_path(std::string_view cache_key) {
    auto root = ve_core::paths::cache_dir();
    if (!root) return std::nullopt;
    const auto dir = *root / "tlindex";
    if (!ve_core::paths::make_private_dirs(dir)) return std::nullopt;
    return dir / (ve_core::sha256_hex(cache_key) + ".json");
}

ve_core::expected<FfiTlIndex, FfiError> tl_index(Str cache_key, Str proxy_path, F64 minutes, Str index_name) {
    // The cache comes before the sign-in gate: footage indexed earlier answers even signed out.
    if (auto path = tl_index_cache_path(cache_key)) {
        if (auto found = cached_index(*path)) return std::move(*found);
    }
    auto token = auth::auth_access_token();
    if (!token.has_value()) return ve_core::unexpected(std::move(token.error()));

    auto client = client_for(std::move(*token));
    // cache_key is not moved here, since the cache write below needs it again.
    auto indexed = finished(ve_core::runtime::engine_runtime().block_on(
        twelve_labs::index_video(client, std::filesystem::path(proxy_path), std::move(index_name), minutes)));
    if (!indexed.has_value()) return ve_core::unexpected(std::move(indexed.error()));

    // The write has to come before the ids are moved out of indexed, because write_cache reads
    // them from there.
    if (auto path = tl_index_cache_path(cache_key)) write_cache(*path, *indexed);
    FfiTlIndex out;
    out.index_id = std::move(indexed->index_id);
    out.video_id = std::move(indexed->video_id);
    out.cached = false;
    return out;
}

// Nothing is cached here, so a failed token lookup ends the call with that error before a client
// is built.
ve_core::expected<Seq<FfiMoment>, FfiError> tl_search(Str index_id, Str query) {
    auto token = auth::auth_access_token();
    if (!token.has_value()) return ve_core::unexpected(std::move(token.error()));
    auto client = client_for(std::move(*token));
    auto moments = finished(ve_core::runtime::engine_runtime().block_on(
        twelve_labs::search(client, std::move(index_id), std::move(query))));
    if (!moments.has_value()) return ve_core::unexpected(std::move(moments.error()));
    Seq<FfiMoment> out;
    out.reserve(moments->size());
    for (auto& m : *moments) {
        FfiMoment moment;
        moment.start = m.start;
        moment.end = m.end;
        moment.relevance = m.relevance;
        moment.description = std::move(m.description);
        out.push_back(std::move(moment));
    }
    return out;
}

ve_core::expected<Str, FfiError> tl_analyze(Str video_id, Str prompt, F64 minutes) {
    auto token = auth::auth_access_token();
    if (!token.has_value()) return ve_core::unexpected(std::move(token.error()));
    auto client = client_for(std::move(*token));
    return finished(ve_core::runtime::engine_runtime().block_on(
        twelve_labs::analyze(client, std::move(video_id), std::move(prompt), minutes)));
}

}  // namespace ve_ffi::video_understanding

namespace ve_ffi::testing {

// Keeps the override it replaces, so nested scopes work as long as they end in the reverse order
// of their creation. A null sleeper brings the default back for the scope.
ScopedVideoUnderstandingSleeper::ScopedVideoUnderstandingSleeper(std::shared_ptr<ve_core::Sleeper> sleeper) {
    std::lock_guard lock(video_understanding::sleeper_mutex);
    previous_ = std::exchange(video_understanding::sleeper_override, std::move(sleeper));
}

ScopedVideoUnderstandingSleeper::~ScopedVideoUnderstandingSleeper() {
    std::lock_guard lock(video_understanding::sleeper_mutex);
    video_understanding::sleeper_override = std::move(previous_);
}

}  // namespace ve_ffi::testing
