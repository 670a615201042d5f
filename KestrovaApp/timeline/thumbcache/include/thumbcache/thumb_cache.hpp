#pragma once
// The on-disk cache of what the editor derived from a media file: its thumbnail strip
// and its waveform levels, under a key of the file's path, size and modification time.
// No state in memory; every operation may run on any thread and reports no errors
// (a failure reads as "nothing cached" or is dropped).
//
// Layout below the cache folder `dir()`:
//   <key>/000.jpg, 001.jpg, ...   the thumbnails, in time order
//   <key>.wave                    the levels as little-endian 32-bit floats, no header
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::timeline {

class ThumbCache {
public:
    // <cache root>/thumbs, created (owner-only) when missing; none without a home folder.
    static std::optional<std::filesystem::path> dir();

    // "<path>|<size>|<mtime>" with the modification time in seconds written as the
    // shortest decimal that reads back as the same double, always with a fraction.
    static std::string keyText(std::string_view path, std::int64_t size, double mtime);
    // The SHA-256 of a key text as 64 lower-case hexadecimal digits.
    static std::string digest(std::string_view keyText);
    // The key of the file at `path` (compared as bytes, never canonicalised); none
    // when its attributes cannot be read.
    static std::optional<std::string> key(const std::string& path);

    static std::optional<std::filesystem::path> waveURL(const std::string& path);

    // Every cached thumbnail in name order; none when nothing could be read.
    static std::optional<std::vector<QImage>> load(const std::string& path);
    // The first cached thumbnail only.
    static std::optional<QImage> loadPoster(const std::string& path);
    // Stores the strip as JPEG (quality 70); null images are skipped with their number.
    static void save(const std::string& path, const std::vector<QImage>& images);

    static void saveWave(const std::string& path, std::span<const float> levels);
    // None when there is no key, no file, or fewer than four bytes; trailing bytes
    // beyond the last whole value are ignored.
    static std::optional<std::vector<float>> loadWave(const std::string& path);

    // The longest waveform the editor ever makes; a larger cache file is not read.
    static constexpr std::size_t max_wave_values = 2'400'000;
};

}  // namespace kestrova::timeline
