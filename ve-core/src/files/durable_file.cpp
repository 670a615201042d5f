#include "ve_core/durable_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ve_core/fs/open_folder.hpp"
#include "ve_core/log.hpp"
#include "ve_core/random_bytes.hpp"

namespace ve_core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_stem_bytes = 96;
constexpr std::size_t random_chars = 12;
constexpr std::string_view temporary_suffix = ".tmp";
// "." + random + ".tmp" after the stem.
constexpr std::size_t tail_bytes = 1 + random_chars + temporary_suffix.size();

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

ve_core::unexpected<DurableWriteError> failed(DurableStep step, std::error_code code) {
    return ve_core::unexpected(DurableWriteError{step, code});
}

int sync_retrying(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

void close_quietly(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

bool is_name_char(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string random_part() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t raw[random_chars];
    if (!random_bytes(raw)) {
        // O_EXCL keeps names unique even so; this only has to differ between tries.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t v = counter.fetch_add(1) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                          static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        for (auto& b : raw) {
            b = static_cast<std::uint8_t>(v);
            v = v * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string out;
    out.reserve(random_chars);
    for (std::uint8_t b : raw) out += alphabet[b % 36];
    return out;
}

std::error_code write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

void warn_folder_sync(std::error_code code) {
    ve_core::log::logger("ve_core::files")
        .warn("folder sync after replacing a file failed: {} (os error {})", code.message(), code.value());
}

// The rename itself is only durable once the folder entry is on disk.
void sync_folder(const std::filesystem::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || sync_retrying(dir) != 0) warn_folder_sync(last_error());
    if (dir >= 0) ::close(dir);
}

void sync_folder_at(int dir) {
    if (sync_retrying(dir) != 0) warn_folder_sync(last_error());
}

// The folder of `target`, opened as the caller named it (links followed: the
// caller chose the path).
ve_core::expected<ve_core::fs::OpenFolder, std::error_code> open_folder_of(const std::filesystem::path& target) {
    int fd;
    do {
        fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ve_core::unexpected(last_error());
    return ve_core::fs::OpenFolder(fd);
}

// The stem a temporary name was made from, or empty when it is none.
std::string_view stem_of_temporary(std::string_view name) noexcept {
    if (!is_durable_temporary_name(name)) return {};
    return name.substr(1, name.size() - 1 - tail_bytes);
}

bool older_than(const struct stat& info, std::chrono::seconds age) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - info.st_mtim.tv_sec > age.count();
}

int lock_retrying(int fd, int how) {
    int rc;
    do {
        rc = ::flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Calls `visit(dir_fd, name)` for each temporary of this scheme in the open folder.
template <class Visit>
std::error_code for_each_temporary(int folder_fd, Visit visit) {
    // The stream takes a descriptor of its own; the caller's keeps its place.
    const int own = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return last_error();
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        auto code = last_error();
        ::close(own);
        return code;
    }
    ::rewinddir(dir);
    std::error_code first;
    const int dfd = ::dirfd(dir);
    while (struct dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.empty() || name.front() != '.' || !is_durable_temporary_name(name)) continue;
        if (auto code = visit(dfd, e->d_name); code && !first) first = code;
    }
    ::closedir(dir);
    return first;
}

// Removes the temporaries in `folder` whose writer is gone. A live writer holds a
// lock on its temporary from before it writes until after the rename; where locks
// are not supported, only age tells.
void remove_abandoned(int folder_fd) {
    (void)for_each_temporary(folder_fd, [](int dfd, const char* name) {
        int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::error_code{};
        struct stat info {};
        bool gone = false;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            if (lock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
                gone = true;
            } else if (errno != EWOULDBLOCK) {
                gone = older_than(info, stale_temporary_age);
            }
        }
        // Unlinked while the lock is held: a writer that created the name and is
        // waiting for its lock then finds its file unlinked and starts again.
        if (gone) ::unlinkat(dfd, name, 0);
        ::close(fd);
        return std::error_code{};
    });
}

}  // namespace

std::string_view durable_step_name(DurableStep step) noexcept {
    switch (step) {
        case DurableStep::Create: return "create";
        case DurableStep::Write: return "write";
        case DurableStep::Sync: return "sync";
        case DurableStep::Rename: return "rename";
    }
    return "write";
}

std::string_view durable_name_stem(std::string_view target_name) noexcept {
    return target_name.substr(0, std::min(target_name.size(), max_stem_bytes));
}

bool is_durable_temporary_name(std::string_view name) noexcept {
    if (name.size() < 2 + tail_bytes || name.front() != '.' || !name.ends_with(temporary_suffix)) return false;
    const std::string_view tail = name.substr(name.size() - tail_bytes);
    if (tail.front() != '.') return false;
    for (char c : tail.substr(1, random_chars)) {
        if (!is_name_char(c)) return false;
    }
    return true;
}

std::error_code remove_durable_temporaries(const std::filesystem::path& target) {
    const std::string stem(durable_name_stem(target.filename().native()));
    auto folder = open_folder_of(target);
    if (!folder.has_value()) {
        return folder.error() == std::errc::no_such_file_or_directory ? std::error_code{} : folder.error();
    }
    auto code = for_each_temporary(folder->fd(), [&](int dfd, const char* name) {
        if (stem_of_temporary(name) != stem || ::unlinkat(dfd, name, 0) == 0 || errno == ENOENT) {
            return std::error_code{};
        }
        return last_error();
    });
    return code == std::errc::no_such_file_or_directory ? std::error_code{} : code;
}

namespace {

bool remove_if_stale(int dfd, const char* name) noexcept {
    const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                       older_than(info, stale_temporary_age);
    ::close(fd);
    return stale && ::unlinkat(dfd, name, 0) == 0;
}

}  // namespace

bool remove_stale_leftover(const std::filesystem::path& file) noexcept {
    const int dfd = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    const bool removed = remove_if_stale(dfd, file.filename().c_str());
    ::close(dfd);
    return removed;
}

bool remove_stale_leftover_at(const ve_core::fs::OpenFolder& folder, std::string_view name) noexcept {
    try {
        return remove_if_stale(folder.fd(), std::string(name).c_str());
    } catch (...) {
        return false;
    }
}

std::size_t remove_stale_leftovers_at(const ve_core::fs::OpenFolder& folder, bool (*matches)(std::string_view name)) {
    const int own = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return 0;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return 0;
    }
    ::rewinddir(dir);
    std::size_t removed = 0;
    const int dfd = ::dirfd(dir);
    while (struct dirent* e = ::readdir(dir)) {
        if (matches(e->d_name) && remove_if_stale(dfd, e->d_name)) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::size_t remove_stale_leftovers(const std::filesystem::path& folder, bool (*matches)(std::string_view name)) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return remove_stale_leftovers_at(ve_core::fs::OpenFolder(fd), matches);
}

namespace {

// Puts the finished temporary in place of `name`: replacing what is there, or
// only where nothing is (EEXIST otherwise), so that of two creators one fails.
int finish_at(int dfd, const char* temporary, const char* name, ExistingTarget existing) {
    if (existing == ExistingTarget::Replace) return ::renameat(dfd, temporary, dfd, name);
    if (::renameat2(dfd, temporary, dfd, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot rename without replacing can still make a second
    // name exclusively.
    if (::linkat(dfd, temporary, dfd, name, 0) != 0) return -1;
    ::unlinkat(dfd, temporary, 0);
    return 0;
}

}  // namespace

ve_core::expected<void, DurableWriteError> write_file_durably_at(const ve_core::fs::OpenFolder& folder, std::string_view name,
                                                                 std::string_view bytes, mode_t mode,
                                                                 ExistingTarget existing,
                                                                 DurableWriteTimings* timings) {
    DurableWriteTimings local;
    DurableWriteTimings& t = timings != nullptr ? *timings : local;
    const int dfd = folder.fd();
    const std::string target(name);

    remove_abandoned(dfd);

    const std::string prefix = "." + std::string(durable_name_stem(name)) + ".";
    std::string temporary;
    int fd = -1;
    std::error_code create_error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = prefix + random_part() + std::string(temporary_suffix);
        do {
            fd = ::openat(dfd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            create_error = last_error();
            break;
        }
        // The lock tells a sweeping writer that this temporary is alive. One that
        // swept it before the lock was taken has unlinked it: start again.
        struct stat info {};
        if (lock_retrying(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return failed(DurableStep::Create, create_error);
    // Keeps the lock past the close whose result reports a lost write.
    const int holder = ::dup(fd);
    auto discard = [&](DurableStep step, std::error_code code) {
        ::unlinkat(dfd, temporary.c_str(), 0);
        if (holder >= 0) ::close(holder);
        return failed(step, code);
    };

    auto start = Clock::now();
    if (auto code = write_all(fd, bytes)) {
        close_quietly(fd);
        return discard(DurableStep::Write, code);
    }
    auto written = Clock::now();
    t.write = written - start;

    if (sync_retrying(fd) != 0) {
        auto code = last_error();
        close_quietly(fd);
        return discard(DurableStep::Sync, code);
    }
    // A failed close after a successful sync can still report a lost write (NFS).
    if (::close(fd) != 0 && errno != EINTR) return discard(DurableStep::Sync, last_error());
    auto synced = Clock::now();
    t.file_sync = synced - written;

    if (finish_at(dfd, temporary.c_str(), target.c_str(), existing) != 0) {
        return discard(DurableStep::Rename, last_error());
    }
    if (holder >= 0) ::close(holder);
    auto renamed = Clock::now();
    t.rename = renamed - synced;

    sync_folder_at(dfd);
    t.folder_sync = Clock::now() - renamed;
    return {};
}

ve_core::expected<void, DurableWriteError> write_file_durably(const std::filesystem::path& target,
                                                              std::string_view bytes, mode_t mode,
                                                              DurableWriteTimings* timings) {
    auto folder = open_folder_of(target);
    if (!folder.has_value()) return failed(DurableStep::Create, folder.error());
    return write_file_durably_at(*folder, target.filename().native(), bytes, mode, ExistingTarget::Replace,
                                 timings);
}

ve_core::expected<void, DurableWriteError> write_file_through(const std::filesystem::path& target,
                                                              const std::filesystem::path& temporary,
                                                              std::string_view bytes, mode_t mode) {
    // A file already at the temporary's name is unlinked, never opened: it may be a
    // second name of some other file, which a truncating open would overwrite.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return failed(DurableStep::Create, last_error());
    int fd;
    do {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(DurableStep::Create, last_error());
    if (auto code = write_all(fd, bytes)) {
        close_quietly(fd);
        return failed(DurableStep::Write, code);
    }
    if (sync_retrying(fd) != 0) {
        auto code = last_error();
        close_quietly(fd);
        return failed(DurableStep::Sync, code);
    }
    if (::close(fd) != 0 && errno != EINTR) return failed(DurableStep::Sync, last_error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(DurableStep::Rename, last_error());
    sync_folder(folder_of(target));
    return {};
}

}  // namespace ve_core
