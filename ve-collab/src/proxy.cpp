/*
 * Shares media files with the other participants, replacing videos by smaller proxies made with
 * ffmpeg. share_project_media checks each project item with shareable_media_path and starts one
 * background task per file. The task resolves links, waits for its turn on the proxy file, reuses
 * a fresh proxy or makes a new one, and registers the result with BlobSync. If no proxy can be
 * made, the original is registered instead. File checks and ffmpeg run on the blocking pool, so
 * the coroutines do not stall.
 */
#include "ve_collab/proxy.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "ve_collab/async_queue.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/log.hpp"
#include "ve_core/media_extensions.hpp"
#include "ve_core/path_component.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/utf8.hpp"
#include "ve_tools/export_ops/export_paths.hpp"
#include "ve_tools/export_ops/ffmpeg_locate.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"

namespace ve_collab {
namespace {

namespace fs = std::filesystem;
namespace ops = ve_tools::export_ops;

spdlog::logger& proxy_log() { return ve_core::log::logger("ve_collab::proxy"); }
spdlog::logger& session_log() { return ve_core::log::logger("ve_collab::session"); }

// An exit failure is marked so that its standard error can be summarised: the
// whole of it can run to a megabyte of banner and progress lines.
constexpr char exit_mark = '\x1e';
// The third text starts with the mark that run_failure_text looks for; the two must stay in step.
constexpr ops::RunTexts proxy_run_texts{"FFmpeg execution failed: {}", "FFmpeg execution failed: {}", "\x1e{}",
                                        std::nullopt, std::nullopt};

// Text without the mark is already a short message and is returned unchanged. Otherwise the mark
// is cut off and only the tail of the error output is kept.
std::string run_failure_text(const std::string& text) {
    if (text.empty() || text.front() != exit_mark) return text;
    return "FFmpeg failed: " + ops::stderr_tail(std::string_view(text).substr(1));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Changes A to Z only, so the result does not depend on the locale and bytes of UTF-8 text
    // stay as they are.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The extension of the last component, lower-cased; dot files have none.
std::string extension_of(const fs::path& path) {
    const std::string_view last = ve_core::last_path_component(path.native());
    // The last dot counts: "a.b.MOV" gives "mov", while ".mov" and "clip" give an empty string.
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(last.substr(dot + 1));
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Gives the absolute path with all links followed, or nothing if it does not exist or cannot be
// reached.
std::optional<fs::path> resolved(const fs::path& path) {
    // The C call would stop at a zero byte and resolve a different, shorter path.
    if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
    // With a null buffer realpath allocates the result itself, so it has to be freed here.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    fs::path out(real);
    ::free(real);
    return out;
}

bool is_plain_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty file gives an empty string; nothing means that it could not be opened or read.
std::optional<std::string> read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    return text;
}

// One ffmpeg run per proxy file at a time in this process: a second share of the
// same source waits, then finds the proxy fresh.
class ProxyJobs {
public:
    using Place = AsyncQueue<char>;
    // Returns the same queue to everybody who asks for the same proxy while someone still holds
    // it. The map keeps weak references only, so a queue goes away with its last user.
    std::shared_ptr<Place> place_for(const fs::path& proxy) {
        std::lock_guard lock(mutex_);
        // Clears out entries of finished jobs, which would otherwise pile up over a long session.
        std::erase_if(places_, [](const auto& entry) { return entry.second.expired(); });
        std::weak_ptr<Place>& slot = places_[proxy];
        std::shared_ptr<Place> place = slot.lock();
        if (!place) {
            // One slot makes the queue a lock that a coroutine can wait for: pushing takes the
            // place and popping gives it back.
            place = std::make_shared<Place>(1);
            slot = place;
        }
        return place;
    }

private:
    std::mutex mutex_;
    std::map<fs::path, std::weak_ptr<Place>> places_;
};

ProxyJobs& proxy_jobs() {
    static ProxyJobs jobs;
    return jobs;
}

// Gives back a place taken in the proxy's queue when released or destroyed.
class JobHold {
public:
    // A null place is allowed and holds nothing.
    explicit JobHold(std::shared_ptr<ProxyJobs::Place> place) : place_(std::move(place)) {}
    // A copy would pop the queue twice and could give away a place that another task has taken by
    // then.
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;
    ~JobHold() { release(); }
    void release() {
        // The pointer is cleared before the pop, so an early release followed by the destructor
        // gives the place back once.
        if (place_) std::exchange(place_, nullptr)->try_pop();
    }

private:
    std::shared_ptr<ProxyJobs::Place> place_;
};

// Runs fn on the blocking pool and turns an exception into an empty result. When fn itself returns
// an optional or an expected, callers have two levels to check: whether it ran, and what it found.
template <class F>
auto on_blocking_pool(F fn) -> asio::awaitable<std::optional<std::invoke_result_t<F>>> {
    try {
        co_return co_await ve_core::runtime::run_blocking(ve_core::runtime::engine_runtime(), std::move(fn));
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

asio::awaitable<ve_core::expected<BlobHash, CollabError>> register_file(const std::shared_ptr<BlobSync>& sync,
                                                                       const fs::path& path, const std::string& name,
                                                                       const std::vector<std::string>& media_ids) {
    co_return co_await add_file_for_sync(sync, path, name, media_ids);
}

}  // namespace

// With height 720 and container mp4, clip.mov becomes clip_proxy_720p.mp4, in the configured
// folder or else in a proxy folder beside the source. The source's extension and folder are not
// part of the name, so different sources can get the same proxy path.
fs::path proxy_path_for(const ProxyConfig& config, const fs::path& source) {
    fs::path folder;
    if (config.proxy_dir) {
        folder = *config.proxy_dir;
    } else {
        const fs::path parent = source.parent_path();
        folder = (parent.empty() ? fs::path(".") : parent) / proxy_folder_name;
    }
    const std::string stem = ve_core::utf8::lossy(source.stem().native());
    return folder / fmt::format("{}_proxy_{}p.{}", stem, config.height, config.container);
}

bool is_video_path(const fs::path& path) { return listed(ve_core::video_extensions, extension_of(path)); }

// The suffix is added to the whole name, so proxies that differ only in extension keep separate
// records.
fs::path proxy_source_record(const fs::path& proxy) { return fs::path(proxy.native() + ".source"); }

// A proxy is fresh when it is a regular file, is not older than the source, and its record names
// the same real source path. A missing or unreadable record counts as not fresh, which costs one
// more ffmpeg run.
bool proxy_is_fresh(const ProxyConfig& config, const fs::path& source) {
    const fs::path proxy = proxy_path_for(config, source);
    struct stat proxy_st{};
    struct stat source_st{};
    // lstat does not follow links, so a link in the proxy's place is not accepted as a proxy.
    if (::lstat(proxy.c_str(), &proxy_st) != 0 || !S_ISREG(proxy_st.st_mode)) return false;
    if (::stat(source.c_str(), &source_st) != 0) return false;
    // Whole nanoseconds in 128 bits, as seconds times a thousand million can exceed 64 bits for
    // extreme file times.
    const auto ns = [](const struct timespec& t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    // Equal times count as fresh.
    if (ns(proxy_st.st_mtim) < ns(source_st.st_mtim)) return false;
    // The proxy names in one folder can collide (/a/clip.mov and /b/clip.mov on
    // the host): a proxy counts only for the source it was made from.
    const auto real = resolved(source);
    const auto recorded = read_small_file(proxy_source_record(proxy));
    return real && recorded && *recorded == real->native();
}

// Blocks for the whole ffmpeg run, so it belongs on the blocking pool. Two calls for the same
// proxy must not overlap; share_media_task sees to that with the proxy's queue.
ve_core::expected<fs::path, CollabError> generate_proxy(const ProxyConfig& config, const fs::path& source) {
    struct stat st{};
    const auto real = resolved(source);
    if (::stat(source.c_str(), &st) != 0 || !real) {
        return ve_core::unexpected(CollabError::proxy(fmt::format("Source file not found: {}", source.string())));
    }
    // Built from source as given, just as in proxy_is_fresh, so both must be called with the same
    // path to agree on the file.
    const fs::path proxy = proxy_path_for(config, source);
    std::error_code ec;
    fs::create_directories(proxy.parent_path(), ec);
    if (ec) return ve_core::unexpected(CollabError::io(ec));
    // ffmpeg writes to a temporary output, and commit comes only after a successful run, so a
    // failed run does not replace an earlier proxy.
    auto output = ops::TemporaryOutput::create(proxy);
    if (!output.has_value()) return ve_core::unexpected(CollabError::io(output.error().text()));
    auto input = ops::media_input_argument(real->native(), "", std::nullopt);
    if (!input.has_value()) return ve_core::unexpected(CollabError::proxy(input.error().text()));
    // The width -2 keeps the aspect ratio and rounds to an even number: 1000x700 at height 480
    // becomes 686x480. With -y ffmpeg writes over an existing output and does not stop to ask.
    ops::FfmpegCommand command{ops::find_ffmpeg(),
                               {"-i", *input, "-vf", fmt::format("scale=-2:{}", config.height), "-c:v", config.codec,
                                "-b:v", config.video_bitrate, "-c:a", "aac", "-b:a", "128k", "-preset", "fast", "-y",
                                output->argument()}};
    auto ran = ops::run_collected(command, proxy_run_texts);
    if (!ran.has_value()) return ve_core::unexpected(CollabError::proxy(run_failure_text(ran.error().text)));
    if (auto committed = output->commit(); !committed.has_value()) {
        return ve_core::unexpected(CollabError::io(committed.error().text()));
    }
    // Written after the proxy: a crash between the two leaves a proxy that is
    // simply made again.
    auto recorded = ve_core::write_file_durably(proxy_source_record(proxy), real->native(), 0600);
    if (!recorded.has_value()) {
        return ve_core::unexpected(CollabError::io(recorded.error().code));
    }
    return proxy;
}

// Decides whether a path named by a project may be shared, and returns its real path. It must
// exist, be a regular file with a known media extension, and have no hidden part apart from the
// project's proxy folder.
std::optional<fs::path> shareable_media_path(std::string_view item_path, const fs::path& project_folder) {
    if (item_path.empty() || item_path.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path path(item_path);
    if (!path.is_absolute()) {
        // A relative item has no fixed meaning without an absolute project folder; it would depend
        // on the working directory.
        if (!project_folder.is_absolute()) return std::nullopt;
        path = project_folder / path;
    }
    // Links are followed before the other checks, so these judge the file that would be read. A
    // link named clip.mov that leads to a text file is refused.
    const auto real = resolved(path);
    if (!real || !is_plain_file(*real)) return std::nullopt;
    const std::string ext = extension_of(*real);
    if (!listed(ve_core::video_extensions, ext) && !listed(ve_core::audio_extensions, ext) &&
        !listed(ve_core::image_extensions, ext)) {
        return std::nullopt;
    }
    // Hidden folders hold keys and settings, never media; the project's own proxy
    // folder is the one exception.
    std::optional<fs::path> own_proxies;
    // If the project folder does not resolve, there is no exception and every hidden part is
    // refused.
    if (const auto folder = resolved(project_folder)) own_proxies = *folder / proxy_folder_name;
    fs::path walked;
    for (const fs::path& part : *real) {
        walked /= part;
        const std::string& text = part.native();
        // The whole path walked so far is compared, not just the name, so a proxy folder of
        // another project gets no exception. The loop includes the file name, so hidden files are
        // refused too.
        if (text.size() > 1 && text[0] == '.' && !(own_proxies && walked == *own_proxies)) return std::nullopt;
    }
    return real;
}

asio::awaitable<void> share_media_task(fs::path path, std::shared_ptr<BlobSync> blob_sync,
                                       std::shared_ptr<const ProxyConfig> config, std::optional<std::string> name,
                                       std::vector<std::string> media_ids) {
    // Taken from the path as given, before links are followed, so that peers see the name the user
    // knows.
    const std::string display = name ? *name : ve_core::utf8::lossy(ve_core::last_path_component(path.native()));
    // ffmpeg and the blob copy read the file itself, never a link to elsewhere.
    // Lambdas that own memory are named first: a temporary inside a co_await
    // expression is not safe with every compiler.
    auto resolve = [path] { return resolved(path); };
    auto real = co_await on_blocking_pool(std::move(resolve));
    fs::path source = path;
    // If the path cannot be resolved, source stays as given and the failure shows up in the steps
    // below.
    if (real && *real) {
        const fs::path target = **real;
        auto check = [target] { return is_plain_file(target); };
        auto regular = co_await on_blocking_pool(std::move(check));
        if (!regular || !*regular) {
            session_log().warn("collab: not sharing {}: not a regular file", path.string());
            co_return;
        }
        source = target;
    }

    // A starting value only; each branch below replaces it.
    ve_core::expected<BlobHash, CollabError> registered = ve_core::unexpected(CollabError::io("not registered"));
    if (!is_video_path(path)) {
        registered = co_await register_file(blob_sync, source, display, media_ids);
    } else {
        // Named from the resolved source, so shares of one file through different links meet in
        // the same queue.
        const fs::path proxy = proxy_path_for(*config, source);
        std::shared_ptr<ProxyJobs::Place> place = proxy_jobs().place_for(proxy);
        // Waits here while another task works on the same proxy.
        const bool taken = co_await place->push(0);
        // If the place was not obtained, the task goes on without one, and the hold must not pop
        // what belongs to somebody else.
        JobHold hold(taken ? std::move(place) : nullptr);
        // Checked after the place is taken, so that a task that waited sees the proxy just made by
        // the one before it.
        auto is_fresh = [config, source] { return proxy_is_fresh(*config, source); };
        auto fresh = co_await on_blocking_pool(std::move(is_fresh));
        if (fresh && *fresh) {
            // Released before registering, since waiting tasks only need the proxy to be finished.
            hold.release();
            registered = co_await register_file(blob_sync, proxy, display, media_ids);
        } else {
            auto generate = [config, source] { return generate_proxy(*config, source); };
            auto made = co_await on_blocking_pool(std::move(generate));
            // An empty result means that generation threw; it becomes an ordinary error so that
            // the fallback below covers it too.
            if (!made) made.emplace(ve_core::unexpected(CollabError::proxy("background task failed")));
            hold.release();
            if (made->has_value()) {
                proxy_log().info("Generated proxy: {} -> {}", path.string(), (*made)->string());
                registered = co_await register_file(blob_sync, **made, display, media_ids);
            } else {
                session_log().warn("collab: proxy generation failed for {} ({}); syncing original", path.string(),
                                   made->error().text());
                registered = co_await register_file(blob_sync, source, display, media_ids);
            }
        }
    }
    if (!registered.has_value()) {
        session_log().warn("collab: failed to register media {}: {}", path.string(), registered.error().text());
    }
}

// Returns at once. The caller is not told of a failure, which goes to the session log.
void share_media(const std::shared_ptr<BlobSync>& blob_sync, const std::shared_ptr<const ProxyConfig>& config,
                 fs::path path, std::optional<std::string> name, std::vector<std::string> media_ids) {
    ve_core::runtime::engine_runtime().spawn(
        "collab media share",
        share_media_task(std::move(path), blob_sync, config, std::move(name), std::move(media_ids)));
}

void share_project_media(const std::shared_ptr<BlobSync>& blob_sync, const std::shared_ptr<const ProxyConfig>& config,
                         ProjectLink& project, const fs::path& project_folder) {
    auto items = project.media_items();
    if (!items.has_value()) {
        session_log().warn("collab: cannot read the project's media: {}", items.error());
        return;
    }
    for (const ve_core::MediaItem& item : *items) {
        auto source = shareable_media_path(item.path, project_folder);
        if (!source) {
            session_log().warn("collab: not sharing {}: not a media file", item.path);
            // One item that cannot be shared does not hold back the others.
            continue;
        }
        // Shared under the name of the file the project names, from the checked file.
        share_media(blob_sync, config, *source, ve_core::utf8::lossy(ve_core::last_path_component(item.path)),
                    {item.id});
    }
}

}  // namespace ve_collab
