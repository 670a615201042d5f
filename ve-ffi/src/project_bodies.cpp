#include "ve_ffi/project_bodies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "ve_core/debug_string.hpp"
#include "ve_core/log.hpp"
#include "ve_core/os_error.hpp"
#include "ve_core/product_version.hpp"
#include "ve_core/project.hpp"
#include "ve_core/track_index.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"
#include "ve_core/fs/confined_root.hpp"
#include "ve_ffi/project_error_conversion.hpp"
#include "ve_ffi/project_folder.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_ffi/timeline_conversion.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_project/settings/recent_projects.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/storage/manifest_file.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/repository.hpp"
#include "ve_project/vesk_codec/reader.hpp"

namespace ve_ffi::project_bodies {
namespace {

namespace fs = std::filesystem;
using ve_core::unexpected;

FfiError os_failure(int error_number) {
    return FfiError::io(ve_core::os_error_text(std::error_code(error_number, std::generic_category())));
}

// Loads, changes and saves the recent list under its file lock. A list that cannot
// be read is started afresh, as loading it would have given nothing.
ve_project::ProjectResult<void> change_recent_projects(const std::function<void(ve_project::RecentProjects&)>& change) {
    auto updated = ve_project::update_recent_projects([&](ve_project::RecentProjects& list) {
        change(list);
        return true;
    });
    if (updated.has_value() || ve_project::load_recent_projects().has_value()) return updated;
    ve_project::RecentProjects fresh;
    change(fresh);
    return ve_project::save_recent_projects(fresh);
}

// Makes the first free folder of "<name>", "<name> 2", "<name> 3", ... Making it is
// the test of being free, so two creators never share a folder.
ve_core::expected<fs::path, FfiError> claim_folder(const fs::path& root, const std::string& name) {
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = n == 1 ? root / name : root / fmt::format("{} {}", name, n);
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return unexpected(os_failure(errno));
    }
}

ve_core::expected<std::string, FfiError> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unexpected(os_failure(errno));
    std::string out;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error_number = errno;
            ::close(fd);
            return unexpected(os_failure(error_number));
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::uint32_t count_u32(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Lanes beyond the last one the editor has read as the last one, as timelines do.
std::uint32_t lane(std::uint64_t track_index) {
    return static_cast<std::uint32_t>(std::min(track_index, ve_core::max_track_index));
}

std::string media_name_or_clip(const ve_core::Project& project, std::string_view media_id) {
    const ve_core::MediaItem* item = project.media(media_id);
    return item != nullptr ? item->name : std::string("clip");
}

// Whole seconds, the fraction dropped (towards zero).
std::int64_t whole_seconds(const ve_core::json::Timestamp& t) {
    return t.seconds < 0 && t.nanoseconds > 0 ? t.seconds + 1 : t.seconds;
}

// When the folder's working document was last written: its last saved edit. The
// epoch when there is none yet.
ve_core::json::Timestamp last_edit(const std::string& folder) {
    const std::string file = (fs::path(folder) / "project.vesk").native();
    struct stat info {};
    if (file.find('\0') != std::string::npos || ::stat(file.c_str(), &info) != 0) return {};
    return ve_core::json::Timestamp{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                    static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// A new project's first sequence takes the user's defaults for new projects, each
// where it is a value a timeline can hold; the built-in value otherwise.
void apply_new_project_defaults(ve_core::Sequence& s, const ve_project::UserSettings& settings) {
    const double rate = settings.default_frame_rate;
    if (std::isfinite(rate) && rate > 0 && rate <= 240) s.frame_rate = rate;
    const auto [width, height] = settings.default_resolution;
    if (width >= 16 && width <= 8192 && height >= 16 && height <= 8192) s.resolution = {width, height};
}

// The working document of a new project, written at once so that the project is
// made with the defaults in force when it was created. Settings that cannot be
// read give the built-in defaults, as the settings window shows them.
ve_core::expected<void, FfiError> write_first_document(const fs::path& folder) {
    auto opened = ve_project::load_project_vesk(folder);
    if (!opened.has_value()) return unexpected(FfiError::io(std::move(opened.error().message)));
    auto settings = ve_project::load_settings();
    ve_core::Project project = std::move(opened->project);
    for (ve_core::Sequence& s : project.sequences) {
        apply_new_project_defaults(s, settings.has_value() ? *settings : ve_project::UserSettings::defaults());
    }
    auto saved = opened->session->save_project(project);
    if (!saved.has_value()) return unexpected(FfiError::io(std::move(saved.error().message)));
    return {};
}

}  // namespace

Str engine_version() { return Str(ve_core::product_version()); }

FfiSequence sample_sequence() {
    FfiSequence s;
    s.name = "Sample Demo";
    s.duration = 13.0;
    s.video_tracks = 1;
    s.audio_tracks = 1;
    s.clips = {
        FfiClip{"Intro", "video", 0, 0.0, 3.0},
        FfiClip{"Feature", "video", 0, 3.0, 6.0},
        FfiClip{"CTA", "video", 0, 9.0, 4.0},
        FfiClip{"Voiceover", "audio", 0, 0.0, 13.0},
    };
    return s;
}

Seq<FfiProjectRef> list_projects() {
    auto list = ve_project::load_recent_projects();
    if (!list.has_value()) return {};
    // An entry is as recent as its last opening or its last saved edit, whichever is
    // later; ties keep the list's order.
    struct Listed {
        const ve_project::RecentProject* entry;
        ve_core::json::Timestamp latest;
    };
    std::vector<Listed> listed;
    for (const ve_project::RecentProject* p : list->existing()) {
        listed.push_back(Listed{p, std::max(p->last_opened, last_edit(p->path))});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.latest > b.latest; });
    Seq<FfiProjectRef> out;
    for (const Listed& l : listed) {
        out.push_back(FfiProjectRef{l.entry->name, ve_core::utf8::lossy(l.entry->path), whole_seconds(l.latest)});
    }
    return out;
}

void note_opened(const std::filesystem::path& folder) {
    std::string name;
    if (auto manifest = ve_project::read_manifest(folder); manifest.has_value() && !manifest->name.empty()) {
        name = std::move(manifest->name);
    } else {
        name = ve_project::project_name_for_folder(folder);
    }
    auto listed = change_recent_projects([&](ve_project::RecentProjects& list) { list.opened(folder, name); });
    if (!listed.has_value()) {
        ve_core::log::logger("ve_ffi").warn("the opening of {} is not in the recent list: {}",
                                            ve_core::debug_quote(folder.native()), listed.error().text());
    }
}

std::string project_folder_name(std::string_view name) {
    const std::string valid = ve_core::utf8::lossy(name);
    std::string kept;
    for (std::size_t pos = 0; pos < valid.size();) {
        const std::size_t start = pos;
        const char32_t c = ve_core::utf8::decode_at(valid, pos);
        if (c == U' ' || c == U'-' || c == U'_' || ve_core::unicode::is_letter_or_digit(c)) {
            kept.append(valid, start, pos - start);
        } else {
            kept.push_back('_');
        }
    }
    // A file name holds at most 255 bytes: room is left for " " and a counter.
    constexpr std::size_t max_bytes = 255 - 1 - std::numeric_limits<std::uint64_t>::digits10 - 1;
    std::string folder(ve_core::unicode::trim(ve_core::utf8_prefix(kept, max_bytes)));
    if (folder.empty()) folder = "Untitled";
    return folder;
}

ve_core::expected<FfiProjectRef, FfiError> create_project_in(std::string_view name,
                                                             const ve_core::paths::SystemLookup& system,
                                                             const ve_core::paths::FileReader& read_file) {
    auto root = ve_core::paths::projects_dir(system, read_file);
    if (!root) return unexpected(FfiError::io("HOME not set"));
    std::error_code ec;
    fs::create_directories(*root, ec);
    if (ec) return unexpected(FfiError::io(ve_core::os_error_text(ec)));

    auto folder = claim_folder(*root, project_folder_name(name));
    if (!folder.has_value()) return unexpected(folder.error());
    auto store = ve_project::ProjectStore::create(*folder, name);
    if (!store.has_value()) return unexpected(io_error(store.error()));
    if (auto written = write_first_document(*folder); !written.has_value()) return unexpected(written.error());

    auto listed = change_recent_projects(
        [&](ve_project::RecentProjects& list) { list.add(*folder, std::string(name)); });
    if (!listed.has_value()) return unexpected(io_error(listed.error()));
    return FfiProjectRef{std::string(name), folder->string(), 0};
}

ve_core::expected<FfiProjectRef, FfiError> create_project(Str name) {
    return create_project_in(name, ve_core::paths::SystemLookup::process(), ve_core::paths::process_file_reader());
}

ve_core::expected<void, FfiError> rename_project(Str path, Str new_name) {
    auto folder = checked_project_path(path);
    if (!folder.has_value()) return unexpected(folder.error());
    // Only a project is renamed: its store must be there. The manifest itself is
    // read under its lock below, never before it.
    if (auto repository = ve_project::read_head(*folder); !repository.has_value()) {
        return unexpected(io_error(repository.error()));
    }

    // Under the folder's manifest lock the new manifest is written before the old
    // ones go: two renames at once take turns, and a failed write leaves the
    // manifest there was.
    auto renamed = ve_project::update_manifest(*folder, [&](ve_project::ProjectManifest& manifest) {
        manifest.name = new_name;
        return true;
    });
    if (!renamed.has_value()) return unexpected(io_error(renamed.error()));

    auto listed = change_recent_projects([&](ve_project::RecentProjects& list) { list.rename(*folder, new_name); });
    if (!listed.has_value()) return unexpected(io_error(listed.error()));
    return {};
}

ve_core::expected<void, FfiError> delete_project(Str path) {
    auto checked = checked_project_path(path);
    if (!checked.has_value()) return unexpected(checked.error());
    // "<project>/." and "<link>/" name the entry itself, never what a link leads to.
    auto entry = project_entry(path);
    if (!entry.has_value()) return unexpected(entry.error());
    const fs::path named = entry->path();
    struct stat info {};
    if (::lstat(named.c_str(), &info) != 0) return unexpected(os_failure(errno));
    const bool link = S_ISLNK(info.st_mode);
    // A stale recent entry may name any folder: only a project is ever removed, and
    // a link only when it leads to one.
    std::error_code ec;
    const fs::path folder = link ? fs::canonical(named, ec) : named;
    if ((!link && !S_ISDIR(info.st_mode)) || ec || !is_project_folder(folder)) {
        return unexpected(FfiError::io(fmt::format("Not a project folder: {}", path)));
    }
    // The user's own folders are refused whatever they hold (a link, by its own
    // path and by where it leads).
    if (auto user = user_folder_within(named)) {
        return unexpected(FfiError::io(fmt::format("Refusing to delete {}: it is or holds the user folder {}", path,
                                                   ve_core::utf8::lossy(user->native()))));
    }
    auto parent = ve_core::fs::ConfinedRoot::open(entry->parent);
    if (!parent) return unexpected(os_failure(ENOENT));
    {
        // The folder's sessions are closed first: a write under way lands before the
        // folder goes, nothing they queued is written afterwards, and no write makes
        // the folder again.
        drop_sessions(path);
        drop_sessions(named.native());
        if (auto removed = parent->remove_entry(entry->name)) {
            return unexpected(FfiError::io(ve_core::os_error_text(removed)));
        }
    }
    auto listed = change_recent_projects([&](ve_project::RecentProjects& list) {
        list.remove(fs::path(std::string(path)));
        list.remove(named);
    });
    if (!listed.has_value()) return unexpected(io_error(listed.error()));
    return {};
}

ve_core::expected<FfiSequence, FfiError> load_project(Str path) {
    auto file = checked_project_path(path);
    if (!file.has_value()) return unexpected(file.error());
    auto bytes = read_whole_file(path);
    if (!bytes.has_value()) return unexpected(bytes.error());
    auto project = ve_core::Project::from_json_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!project.has_value()) return unexpected(FfiError::parse(project.error().text()));

    FfiSequence out;
    if (project->active_sequence_index >= project->sequences.size()) {
        out.name = "Empty";
        return out;
    }
    const ve_core::Sequence& s = project->sequences[static_cast<std::size_t>(project->active_sequence_index)];
    out.name = s.name;
    out.duration = s.duration();
    out.video_tracks = count_u32(s.video_tracks.size());
    out.audio_tracks = count_u32(s.audio_tracks.size());
    out.clips.reserve(s.video_clips.size() + s.audio_clips.size());
    for (const auto& c : s.video_clips) {
        out.clips.push_back(FfiClip{media_name_or_clip(*project, c.media_id), "video", lane(c.track_index),
                                    c.timeline_start, c.timeline_duration});
    }
    for (const auto& c : s.audio_clips) {
        out.clips.push_back(FfiClip{media_name_or_clip(*project, c.media_id), "audio", lane(c.track_index),
                                    c.timeline_start, c.timeline_duration});
    }
    return out;
}

Opt<Str> project_preview_media(Str project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder.has_value()) return std::nullopt;
    auto project = ve_project::read_project_vesk_file(*folder / "project.vesk");
    if (!project.has_value()) return std::nullopt;
    for (const auto& [id, item] : project->media_pool) {
        if (item.is_still || media_kind_word(item.path, item.is_still) != "audio") return ve_core::utf8::lossy(item.path);
    }
    return std::nullopt;
}

}  // namespace ve_ffi::project_bodies
