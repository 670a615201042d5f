/*
 * Decides which paths an export may read and write, and owns the files it makes on the way.
 * check_output_path settles the target, TemporaryOutput creates a hidden file beside it, and
 * commit renames that file over the target, so a failed export leaves an existing file as it was.
 * WorkFolder holds private helper files such as a long filter graph. Both put the process id in
 * their names, which lets remove_stale_export_files clear leftovers of processes that have ended.
 * Failures come back as an ExportPathError, whose text() gives the message.
 */
#include "ve_tools/export_ops/export_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ve_core/file_mode.hpp"
#include "ve_core/orphaned_temporaries.hpp"
#include "ve_core/os_error.hpp"

namespace ve_tools::export_ops {
namespace {

namespace fs = std::filesystem;
using Kind = ExportPathError::Kind;

ve_core::unexpected<ExportPathError> refuse(Kind kind, std::string detail = {}) {
    return ve_core::unexpected(ExportPathError{kind, std::move(detail)});
}

std::string errno_text(int err) { return ve_core::os_error_text(std::error_code(err, std::generic_category())); }

// "scheme:" before any "/": a URL or a protocol, never a local file.
bool names_a_scheme(std::string_view path) {
    const auto colon = path.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (path.substr(0, colon).find('/') != std::string_view::npos) return false;
    if (std::isalpha(static_cast<unsigned char>(path[0])) == 0) return false;
    for (const char c : path.substr(1, colon - 1)) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII can have.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Expects a lower-case extension with its dot. extension_list repeats these names for the error
// message, so change both together.
bool allowed_extension(const std::string& ext, ExportKind kind) {
    static constexpr std::array<std::string_view, 5> video = {".mp4", ".mov", ".m4v", ".mkv", ".webm"};
    static constexpr std::array<std::string_view, 7> audio = {".m4a", ".aac", ".mp3", ".flac",
                                                             ".wav", ".opus", ".ogg"};
    static constexpr std::array<std::string_view, 6> frame = {".png", ".jpg", ".jpeg", ".webp", ".tif", ".tiff"};
    const auto in = [&ext](const auto& list) {
        for (const auto e : list) {
            if (ext == e) return true;
        }
        return false;
    };
    switch (kind) {
        case ExportKind::Video: return in(video);
        case ExportKind::Audio: return in(audio);
        case ExportKind::Frame: return in(frame);
    }
    return false;
}

int sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // The error is saved before close, which could overwrite errno.
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

}  // namespace

std::string ExportPathError::text() const {
    switch (kind) {
        case Kind::NotLocal: return "Output path must be a local file path";
        case Kind::NotAbsolute: return "Output path must be absolute";
        case Kind::BadExtension: return fmt::format("Output file must end in one of: {}", detail);
        case Kind::FolderMissing: return "Output folder does not exist";
        case Kind::NotRegularFile: return "Output path is not a regular file";
        case Kind::MediaNotAbsolute: return fmt::format("Media {} has a relative path and the project has no folder", detail);
        case Kind::CreateFailed: return fmt::format("Could not create the output file: {}", detail);
        case Kind::SaveFailed: return fmt::format("Could not save the exported file: {}", detail);
        case Kind::WorkFolderFailed: return fmt::format("Could not create a private work folder: {}", detail);
        case Kind::SourceMissing: return fmt::format("Media file not found: {}", detail);
        case Kind::SourceUnreadable: return fmt::format("Media file cannot be read: {}", detail);
    }
    return "Output path error";
}

std::string_view extension_list(ExportKind kind) {
    switch (kind) {
        case ExportKind::Video: return ".mp4, .mov, .m4v, .mkv, .webm";
        case ExportKind::Audio: return ".m4a, .aac, .mp3, .flac, .wav, .opus, .ogg";
        case ExportKind::Frame: return ".png, .jpg, .jpeg, .webp, .tif, .tiff";
    }
    return {};
}

// Returns the absolute path to be replaced or created. A relative path is joined to the project
// folder, which must itself be absolute. The file need not exist, but its folder must.
PathResult<fs::path> check_output_path(std::string_view output_path, const std::optional<std::string>& project_folder,
                                       ExportKind kind) {
    if (output_path.empty() || names_a_scheme(output_path)) return refuse(Kind::NotLocal);
    fs::path path(output_path);
    if (!path.is_absolute()) {
        if (!project_folder || !fs::path(*project_folder).is_absolute()) return refuse(Kind::NotAbsolute);
        path = fs::path(*project_folder) / path;
    }
    if (!allowed_extension(lower(path.extension().string()), kind)) {
        return refuse(Kind::BadExtension, std::string(extension_list(kind)));
    }
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as the folder.
    if (::stat(path.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse(Kind::FolderMissing);
    // lstat looks at the name itself, so a link is noticed and handled apart from a plain file. If
    // nothing has that name, the path is returned as it is.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Written through the link: the file it points to is replaced.
            struct stat target {};
            if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return refuse(Kind::NotRegularFile);
            std::error_code ec;
            // Without this the final rename would replace the link itself and leave the file it
            // points to untouched.
            auto resolved = fs::canonical(path, ec);
            if (ec) return refuse(Kind::NotRegularFile);
            return resolved;
        }
        if (!S_ISREG(st.st_mode)) return refuse(Kind::NotRegularFile);
    }
    return path;
}

PathResult<std::string> media_input_argument(std::string_view media_path, std::string_view media_id,
                                             const std::optional<std::string>& project_folder) {
    fs::path path(media_path);
    if (!path.is_absolute()) {
        if (!project_folder || !fs::path(*project_folder).is_absolute()) {
            return refuse(Kind::MediaNotAbsolute, std::string(media_id));
        }
        path = fs::path(*project_folder) / path;
    }
    // The prefix selects ffmpeg's local file protocol explicitly.
    return "file:" + path.native();
}

PathResult<TemporaryOutput> TemporaryOutput::create(const fs::path& target) {
    const std::string ext = target.extension().native();
    // The file sits in the target's own folder because rename cannot cross file systems. The
    // extension is repeated at the end so ffmpeg can still tell the format from the name.
    std::string pattern = (target.parent_path() / fmt::format(".{}{}{}-XXXXXX{}", target.filename().native(),
                                                              temporary_output_mark, ::getpid(), ext))
                              .native();
    // mkstemps replaces the six X characters in place and needs the length of what follows them: 4
    // for ".mp3". It also creates the file, so the name is taken from then on.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
    if (fd < 0) return refuse(Kind::CreateFailed, errno_text(errno));
    ::close(fd);
    return TemporaryOutput(fs::path(pattern), target);
}

// The moved-from object ends up with an empty path and done_ set, so its destructor cannot delete
// the file the new object owns.
TemporaryOutput::TemporaryOutput(TemporaryOutput&& other) noexcept
    : path_(std::exchange(other.path_, {})), target_(std::move(other.target_)), done_(std::exchange(other.done_, true)) {}

TemporaryOutput::~TemporaryOutput() {
    // Without a successful commit the file is deleted, which covers every early return in the
    // exports.
    if (!done_ && !path_.empty()) ::unlink(path_.c_str());
}

// Asks the kernel to start writing the data out without waiting for it, which leaves less for the
// fsync in commit. Errors are ignored because commit does the full sync anyway.
void TemporaryOutput::start_writeback() const noexcept {
    if (done_ || path_.empty()) return;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

// The order matters: mode and contents are settled and synced before the rename, so the target's
// name never points to a half-written file. On failure done_ stays false and the destructor
// removes the temporary.
PathResult<void> TemporaryOutput::commit() {
    if (done_) return refuse(Kind::SaveFailed, "already saved");
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(Kind::SaveFailed, errno_text(errno));
    // mkstemps creates files only their owner can use, so the mode the finished file should have
    // is set explicitly.
    const mode_t mode = ve_core::replacement_mode(target_);
    int err = 0;
    if (::fchmod(fd, mode) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    if (err != 0) return refuse(Kind::SaveFailed, errno_text(err));
    if (::rename(path_.c_str(), target_.c_str()) != 0) return refuse(Kind::SaveFailed, errno_text(errno));
    done_ = true;
    // The new name is in place; a folder that cannot be synced changes nothing
    // the user can see now.
    sync_folder(target_.parent_path());
    return {};
}

PathResult<WorkFolder> WorkFolder::create() {
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    if (ec) return refuse(Kind::WorkFolderFailed, ve_core::os_error_text(ec));
    // The process id right after the prefix is what remove_stale_export_files reads back. mkdtemp
    // makes the folder accessible to its owner only.
    std::string pattern = (base / fmt::format("{}{}-XXXXXX", work_folder_prefix, ::getpid())).native();
    if (::mkdtemp(pattern.data()) == nullptr) return refuse(Kind::WorkFolderFailed, errno_text(errno));
    return WorkFolder(fs::path(pattern));
}

WorkFolder::~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Cleans two places: temporary outputs in the given folder, and work folders in the system's
// temporary folder. If the latter cannot be found, the first count is still returned.
std::size_t remove_stale_export_files(const fs::path& output_folder) {
    std::size_t removed = ve_core::remove_orphaned_temporaries(output_folder, temporary_output_mark);
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    if (ec) return removed;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().native();
        if (name.rfind(work_folder_prefix, 0) != 0) continue;
        const auto pid = ve_core::owner_pid_in_name(name, work_folder_prefix.size());
        struct stat st {};
        // A folder is removed only if its name holds a process id, that process is gone, and it is
        // a real folder owned by this user. lstat keeps a link from passing as a folder.
        if (!pid || !ve_core::owner_process_gone(*pid) || ::lstat(entry.path().c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        std::error_code ignored;
        if (fs::remove_all(entry.path(), ignored) > 0) ++removed;
    }
    return removed;
}

PathResult<void> check_source_file(std::string_view path) {
    struct stat st {};
    const std::string file(path);
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(Kind::SourceMissing, file);
    if (::access(file.c_str(), R_OK) != 0) return refuse(Kind::SourceUnreadable, file);
    return {};
}

PathResult<void> check_input_files(const std::vector<std::string>& args) {
    // Stops one short of the end because each "-i" is read together with the argument after it.
    // Inputs without the file prefix are passed over.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-i" || args[i + 1].rfind(file_scheme, 0) != 0) continue;
        if (auto ok = check_source_file(std::string_view(args[i + 1]).substr(file_scheme.size())); !ok) return ok;
    }
    return {};
}

PathResult<void> write_private_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes this fail if the name already exists, even as a link, so nothing is
    // overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return refuse(Kind::CreateFailed, errno_text(errno));
    // write may take only part of the data, so the loop drops what was written and goes on; an
    // interrupted call is retried. A result of 0 is reported as EIO, since retrying could loop
    // forever.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return refuse(Kind::CreateFailed, errno_text(err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return refuse(Kind::CreateFailed, errno_text(errno));
    return {};
}

}  // namespace ve_tools::export_ops
