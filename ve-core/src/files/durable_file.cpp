#include "ve_core/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ve_core/log.hpp"

namespace ve_core {
namespace {

using Clock = std::chrono::steady_clock;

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

ve_core::expected<void, DurableWriteError> write_file_durably(const std::filesystem::path& target,
                                                              const std::filesystem::path& temporary,
                                                              std::string_view bytes, mode_t mode,
                                                              DurableWriteTimings* timings) {
    DurableWriteTimings local;
    DurableWriteTimings& t = timings != nullptr ? *timings : local;

    int fd;
    do {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(DurableStep::Create, last_error());

    auto start = Clock::now();
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto code = last_error();
            close_quietly(fd);
            return failed(DurableStep::Write, code);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    auto written = Clock::now();
    t.write = written - start;

    if (sync_retrying(fd) != 0) {
        auto code = last_error();
        close_quietly(fd);
        return failed(DurableStep::Sync, code);
    }
    // A failed close after a successful sync can still report a lost write (NFS).
    if (::close(fd) != 0 && errno != EINTR) return failed(DurableStep::Sync, last_error());
    auto synced = Clock::now();
    t.file_sync = synced - written;

    if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(DurableStep::Rename, last_error());
    auto renamed = Clock::now();
    t.rename = renamed - synced;

    // The rename itself is only durable once the folder entry is on disk.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || sync_retrying(dir) != 0) {
        auto code = last_error();
        ve_core::log::logger("ve_core::files")
            .warn("folder sync after replacing a file failed: {} (os error {})", code.message(), code.value());
    }
    if (dir >= 0) ::close(dir);
    t.folder_sync = Clock::now() - renamed;
    return {};
}

}  // namespace ve_core
