/*
 * Stores each blob as a file named by the hex of its hash. A BlobWriter streams bytes into a
 * temporary file in the blob folder and hashes them on the way; commit syncs that file and renames
 * it to the hash name, so the blob appears there in one step. The order of calls is create, then
 * writes, then one commit. A writer that is destroyed early, or whose commit fails, deletes its
 * temporary.
 */
#include "ve_collab/blob_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ve_collab/hex_text.hpp"
#include "ve_core/orphaned_temporaries.hpp"
#include "ve_core/random_bytes.hpp"

namespace ve_collab {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// ".blob.kestrova-{pid}-{random}": a later run removes what a killed process left.
std::filesystem::path temporary_name(const std::filesystem::path& dir) {
    std::array<std::uint8_t, 8> random{};
    if (!ve_core::random_bytes(random)) {
        // The name only has to be unused; the exclusive create checks that.
        static std::atomic<std::uint64_t> counter{0};
        // Each fallback call in this process gets its own number, laid out lowest byte first: 258
        // becomes 02 01 followed by six zero bytes.
        const std::uint64_t n = counter.fetch_add(1);
        for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    return dir / fmt::format(".blob{}{}-{}", ve_core::owned_temporary_mark, ::getpid(), hex_string(random));
}

// Syncing a file doesn't make its new name durable, so the folder is synced too. Failure is
// ignored because the rename has already succeeded by then.
void sync_folder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::filesystem::path blob_path(const std::filesystem::path& blob_dir, const BlobHash& hash) {
    return blob_dir / hex_string(hash);
}

// Compares type and size only and doesn't read the content. lstat doesn't follow links, so a
// symbolic link under the blob's name counts as absent, like a folder would.
bool has_blob(const std::filesystem::path& blob_dir, const BlobHash& hash, std::uint64_t size) {
    struct stat st{};
    if (::lstat(blob_path(blob_dir, hash).c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

ve_core::expected<BlobWriter, CollabError> BlobWriter::create(const std::filesystem::path& blob_dir) {
    // A taken name is the one error worth another try, since the next attempt picks a new name;
    // other errors return at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::filesystem::path temporary = temporary_name(blob_dir);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return BlobWriter(blob_dir, std::move(temporary), fd);
        if (errno != EEXIST) return ve_core::unexpected(CollabError::io(last_error()));
    }
    return ve_core::unexpected(CollabError::io(std::make_error_code(std::errc::file_exists)));
}

// The source is left with no descriptor and an empty path, so its destructor can't close or delete
// what the new writer now owns.
BlobWriter::BlobWriter(BlobWriter&& other) noexcept
    : dir_(std::move(other.dir_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      hasher_(other.hasher_),
      size_(other.size_) {}

BlobWriter::~BlobWriter() { abandon(); }

// May run more than once: each field is reset as it is released, and after a successful commit
// neither is left to release.
void BlobWriter::abandon() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) {
        (void)::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

ve_core::expected<void, CollabError> BlobWriter::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return ve_core::unexpected(CollabError::io(std::make_error_code(std::errc::bad_file_descriptor)));
    hasher_.update(bytes);
    std::size_t done = 0;
    // The system may take fewer bytes than offered. If 4 of 10 are taken, the next round offers
    // the remaining 6.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ve_core::unexpected(CollabError::io(last_error()));
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += bytes.size();
    return {};
}

ve_core::expected<BlobHash, CollabError> BlobWriter::commit(const std::optional<BlobHash>& expected) {
    if (fd_ < 0) return ve_core::unexpected(CollabError::io(std::make_error_code(std::errc::bad_file_descriptor)));
    const BlobHash digest = hasher_.finalize();
    // Checked before the rename, so mismatched content never gets a blob name.
    if (expected && *expected != digest) {
        abandon();
        return ve_core::unexpected(CollabError::blob_transfer(std::string(hash_mismatch_text)));
    }
    // If the sync fails, the descriptor is still open and abandon closes it. If close fails, fd_
    // is already -1, so it isn't closed twice.
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
        // Saved first, because the calls inside abandon can overwrite errno.
        const auto error = last_error();
        abandon();
        return ve_core::unexpected(CollabError::io(error));
    }
    // Replaces an existing file of the same hash. Both names are in one folder, so the rename
    // doesn't have to cross file systems, which it can't do.
    if (::rename(temporary_.c_str(), blob_path(dir_, digest).c_str()) != 0) {
        const auto error = last_error();
        abandon();
        return ve_core::unexpected(CollabError::io(error));
    }
    temporary_.clear();
    sync_folder(dir_);
    return digest;
}

}  // namespace ve_collab
