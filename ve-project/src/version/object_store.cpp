#include "ve_project/version/object_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../files/project_files.hpp"
#include "ve_core/blake3.hpp"
#include "ve_core/durable_file.hpp"

namespace ve_project {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The temporary name older versions wrote an object through: ".tmp_" and the
// eight hex digits after the object's folder name.
bool old_object_temporary(std::string_view name) {
    constexpr std::string_view prefix = ".tmp_";
    if (name.size() != prefix.size() + 8 || !name.starts_with(prefix)) return false;
    return name.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether a regular file of exactly `size` bytes is at `path`.
bool holds_object_of_size(const std::filesystem::path& path, std::size_t size) noexcept {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == size;
}

// Reads an open object to its end and checks it against `hash`.
ProjectResult<std::vector<std::uint8_t>> read_open_object(int fd, const ObjectHash& hash) {
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
    }
    // Each piece is hashed right after it is read, while it is still in cache.
    // Past the size the file had when opened, reads go through a small buffer,
    // so the common end of file costs no growth of the whole object.
    constexpr std::size_t piece = 256 * 1024;
    ve_core::Blake3 hasher;
    std::size_t used = 0;
    std::uint8_t spill[16384];
    for (;;) {
        bool direct = used < bytes.size();
        std::uint8_t* into = direct ? bytes.data() + used : spill;
        std::size_t want = direct ? std::min(piece, bytes.size() - used) : sizeof spill;
        ssize_t n = ::read(fd, into, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ve_core::unexpected(ProjectError::io(last_error()));
        }
        if (n == 0) break;
        if (!direct) bytes.insert(bytes.end(), spill, spill + n);
        hasher.update(std::span(bytes.data() + used, static_cast<std::size_t>(n)));
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    if (hasher.finalize() != hash) {
        return ve_core::unexpected(ProjectError::invalid_format("Object hash mismatch - data corruption detected"));
    }
    return bytes;
}

}  // namespace

std::filesystem::path object_path(const std::filesystem::path& objects, const ObjectHash& hash) {
    std::string hex = hash_to_hex(hash);
    return objects / hex.substr(0, 2) / hex.substr(2);
}

ProjectResult<ObjectHash> write_object(const std::filesystem::path& objects, std::string_view bytes) {
    return write_object(objects, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

ProjectResult<ObjectHash> write_object(const std::filesystem::path& objects, std::span<const std::uint8_t> bytes) {
    ObjectHash hash = ve_core::blake3(bytes);
    std::string hex = hash_to_hex(hash);
    std::filesystem::path folder = objects / hex.substr(0, 2);
    std::filesystem::path target = folder / hex.substr(2);
    if (holds_object_of_size(target, bytes.size())) return hash;

    // The fan-out folder is reached without a link leading out of the project, and
    // its new entry is synced into its parent before the object is renamed into it.
    auto opened = files::store_folder(folder, true);
    if (!opened.has_value()) return ve_core::unexpected(opened.error());
    ve_core::remove_stale_leftovers_at(*opened, old_object_temporary);
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto written = ve_core::write_file_durably_at(*opened, target.filename().native(), data, 0666);
    if (!written.has_value()) {
        // Another writer of the same object may have put it there meanwhile.
        if (holds_object_of_size(target, bytes.size())) return hash;
        return ve_core::unexpected(ProjectError::io(written.error().code));
    }
    return hash;
}

ProjectResult<std::vector<std::uint8_t>> read_object(const std::filesystem::path& objects, const ObjectHash& hash) {
    std::filesystem::path path = object_path(objects, hash);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        auto code = last_error();
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return ve_core::unexpected(ProjectError::not_found(path));
        return ve_core::unexpected(ProjectError::io(code));
    }
    ProjectResult<std::vector<std::uint8_t>> read = ve_core::unexpected(ProjectError::io({}));
    try {
        read = read_open_object(fd, hash);
    } catch (const std::bad_alloc&) {
        // A file far larger than any object: damage, or one put there by hand.
        read = ve_core::unexpected(ProjectError::io(std::make_error_code(std::errc::not_enough_memory)));
    } catch (const std::length_error&) {
        read = ve_core::unexpected(ProjectError::io(std::make_error_code(std::errc::not_enough_memory)));
    }
    ::close(fd);
    return read;
}

}  // namespace ve_project
