#pragma once
// What a finished export's container headers say of it: how long it lasts and
// which streams it holds. Read in the engine, so that checking an output
// costs a few small reads instead of starting ffmpeg again. Only the
// containers the exports write are known (MP4/MOV family, Matroska/WebM,
// WAV, FLAC, PNG, JPEG, WebP); anything else is reported as unknown for the
// caller to read another way. The file is outside input: every size field is
// checked against the bytes that are there before it is followed, nothing is
// allocated from one, and a malformed or cut-short file gives an error value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"

namespace ve_tools::export_ops {

// Where the bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when those bytes cannot all be read.
    virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// An open file, read with pread; its size is taken once when it is opened.
class FileSource final : public ByteSource {
public:
    static ve_core::expected<FileSource, std::string> open(const std::filesystem::path& path);
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    FileSource(const FileSource&) = delete;
    ~FileSource() override;
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

enum class StreamKind { Video, Audio, Other };

struct ContainerStream {
    StreamKind kind = StreamKind::Other;
    std::string codec;  // the container's own tag: "avc1", "mp4a", "V_VP9", "pcm", "png"
    friend bool operator==(const ContainerStream&, const ContainerStream&) = default;
};

struct ContainerSummary {
    std::string format;              // "mp4", "matroska", "wav", "flac", "png", "jpeg", "webp"
    std::optional<double> duration;  // seconds; none for a still or when the headers give none
    std::vector<ContainerStream> streams;
    bool has(StreamKind kind) const;
};

struct ContainerError {
    enum class Kind {
        Unknown,    // not a container this reader knows
        Malformed,  // detail: what is wrong, as the end of a sentence ("it is cut short")
        Unreadable, // detail: the system's error text
    };
    Kind kind = Kind::Unknown;
    std::string detail;
    friend bool operator==(const ContainerError&, const ContainerError&) = default;
};

ve_core::expected<ContainerSummary, ContainerError> read_container_headers(const ByteSource& source);
ve_core::expected<ContainerSummary, ContainerError> read_container_headers(const std::filesystem::path& file);

}  // namespace ve_tools::export_ops
