#pragma once
// Blob files: each named by the 64 hexadecimal digits of its content's BLAKE3
// digest and written whole or not at all. Every write goes to a private
// temporary in the blob folder, is hashed as it is written, synced, and takes
// its hash's name only once the digest is known (and matches what was asked
// for), so whatever lies under a hash's name was verified. All calls block:
// tasks run them on the runtime's blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "ve_collab/collab_error.hpp"
#include "ve_collab/manifest_entry.hpp"
#include "ve_core/blake3.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab {

// `blob_dir` joined with the hash's 64 lower-case hexadecimal digits.
std::filesystem::path blob_path(const std::filesystem::path& blob_dir, const BlobHash& hash);

// Whether the blob is present: a regular file (not a link) of `size` bytes under
// its name. Only verified content is ever renamed there, so present means verified.
bool has_blob(const std::filesystem::path& blob_dir, const BlobHash& hash, std::uint64_t size);

// The text a download fails with when its bytes do not hash to what was asked for.
inline constexpr std::string_view hash_mismatch_text = "Hash mismatch — corrupted transfer";

class BlobWriter {
public:
    // An empty writer, only for results; every call on it fails.
    BlobWriter() = default;
    // A new temporary file in `blob_dir` (created exclusively, never through a
    // link, mode 0600).
    static ve_core::expected<BlobWriter, CollabError> create(const std::filesystem::path& blob_dir);
    BlobWriter(BlobWriter&& other) noexcept;
    BlobWriter& operator=(BlobWriter&&) = delete;
    BlobWriter(const BlobWriter&) = delete;
    // Removes the temporary unless it was committed.
    ~BlobWriter();

    ve_core::expected<void, CollabError> write(std::span<const std::uint8_t> bytes);
    std::uint64_t size() const noexcept { return size_; }
    const std::filesystem::path& temporary() const noexcept { return temporary_; }

    // Syncs the file and renames it to its digest's name, replacing whatever lay
    // there. With `expected` given, a different digest removes the temporary and
    // fails with `hash_mismatch_text`.
    ve_core::expected<BlobHash, CollabError> commit(const std::optional<BlobHash>& expected);
    // Removes the temporary now.
    void abandon() noexcept;

private:
    BlobWriter(std::filesystem::path dir, std::filesystem::path temporary, int fd)
        : dir_(std::move(dir)), temporary_(std::move(temporary)), fd_(fd) {}
    std::filesystem::path dir_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    ve_core::Blake3 hasher_;
    std::uint64_t size_ = 0;
};

}  // namespace ve_collab
