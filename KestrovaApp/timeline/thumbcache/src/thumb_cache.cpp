/*
 * Turns a media file's current path, size and modification time into a key, and stores or finds
 * its thumbnails and waveform under that key in the cache folder. Loads and saves stat the media
 * file afresh, so a changed file leads to another key and its earlier entries are no longer found.
 * Writes go to a temporary name followed by a rename, while reads check type and size before
 * taking any bytes. The methods share nothing but the file system, and failures end as an empty
 * optional or a dropped save.
 */
#include "thumbcache/thumb_cache.hpp"

#include "ve_core/key_number_text.hpp"
#include "ve_core/paths.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::timeline {
namespace {

namespace fs = std::filesystem;

// Thumbnail files are small; anything larger is not ours.
constexpr off_t max_thumbnail_bytes = 8 * 1024 * 1024;
// The strip never holds more than 140 images; names run 000 to 999.
constexpr std::size_t max_thumbnail_files = 1000;

// Loops because write may accept only part of the data. An interrupted call is repeated with the
// same pointer and size; another error gives up and leaves the partial file for the caller to
// remove.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes beside the target and renames into place, so a reader sees the old file or
// the whole new one, never a torn one.
void write_atomically(const fs::path& target, const char* data, std::size_t size) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // For 000.jpg the name is .000.jpg.tmp- plus six characters, so its extension is not .jpg and
    // list_thumbnails passes over one left by an interrupted run.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    bool ok = write_all(fd, data, size);
    // Close stands first in the expression so the descriptor is released even after a failed
    // write; an error reported only at close also prevents the rename.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

// The bytes of a regular file of at most `limit` bytes, opened without blocking.
std::optional<QByteArray> read_small_file(const fs::path& file, off_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type check below then
    // turns it away.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Checked on the open descriptor, so type and size belong to the very file being read even if
    // its name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype have = 0;
    while (have < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + have, static_cast<std::size_t>(bytes.size() - have));
        if (n < 0 && errno == EINTR) continue;
        // Reaching the end early means the file shrank after fstat. The truncate below then cuts
        // off the uninitialised tail.
        if (n <= 0) break;
        have += n;
    }
    ::close(fd);
    bytes.truncate(have);
    return bytes;
}

std::optional<QImage> decode_jpeg_file(const fs::path& file) {
    auto bytes = read_small_file(file, max_thumbnail_bytes);
    if (!bytes) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*bytes, "JPG") || image.isNull()) return std::nullopt;
    return image;
}

// The ".jpg" entries of a key's folder, in plain name order.
std::optional<std::vector<fs::path>> list_thumbnails(const std::string& path) {
    auto key = ThumbCache::key(path);
    if (!key) return std::nullopt;
    auto root = ThumbCache::dir();
    if (!root) return std::nullopt;
    std::error_code error;
    fs::directory_iterator it(*root / *key, error);
    if (error) return std::nullopt;
    std::vector<fs::path> files;
    // An error while iterating ends the listing but keeps the entries found so far.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& entry = it->path();
        if (entry.extension() == ".jpg" && files.size() < max_thumbnail_files) files.push_back(entry);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

std::optional<QByteArray> encode_jpeg(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", 70) || bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

// Padding to three digits makes name order equal time order up to 999: 2 gives 002.jpg, which
// sorts before 010.jpg.
std::string thumbnail_name(std::size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03zu.jpg", i);
    return name;
}

}  // namespace

std::optional<fs::path> ThumbCache::dir() {
    auto root = ve_core::paths::cache_dir();
    if (!root) return std::nullopt;
    fs::path thumbs = *root / "thumbs";
    ve_core::paths::make_private_dirs(thumbs);  // a failure shows later as nothing cached
    return thumbs;
}

std::string ThumbCache::keyText(std::string_view path, std::int64_t size, double mtime) {
    std::string text(path);
    text += '|';
    text += std::to_string(size);
    text += '|';
    ve_core::append_key_number(text, mtime);
    return text;
}

std::string ThumbCache::digest(std::string_view keyText) {
    QByteArray hash = QCryptographicHash::hash(QByteArrayView(keyText.data(), static_cast<qsizetype>(keyText.size())),
                                               QCryptographicHash::Sha256);
    return hash.toHex().toStdString();
}

std::optional<std::string> ThumbCache::key(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Nanoseconds become the fraction, so 250000000 adds 0.25. stat follows symbolic links: size
    // and time are the target's, while the key text keeps the path as given.
    double mtime = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return digest(keyText(path, static_cast<std::int64_t>(info.st_size), mtime));
}

std::optional<fs::path> ThumbCache::waveURL(const std::string& path) {
    auto k = key(path);
    if (!k) return std::nullopt;
    auto root = dir();
    if (!root) return std::nullopt;
    return *root / (*k + ".wave");
}

std::optional<std::vector<QImage>> ThumbCache::load(const std::string& path) {
    auto files = list_thumbnails(path);
    if (!files) return std::nullopt;
    std::vector<QImage> images;
    for (const auto& file : *files) {
        // A file that does not decode is left out, so a position in the result need not match the
        // number in the file name.
        if (auto image = decode_jpeg_file(file)) images.push_back(std::move(*image));
    }
    if (images.empty()) return std::nullopt;
    return images;
}

std::optional<QImage> ThumbCache::loadPoster(const std::string& path) {
    auto files = list_thumbnails(path);
    if (!files || files->empty()) return std::nullopt;
    // If the first file does not decode there is no poster; later ones are not tried.
    return decode_jpeg_file(files->front());
}

void ThumbCache::save(const std::string& path, const std::vector<QImage>& images) {
    if (images.empty()) return;
    auto k = key(path);
    if (!k) return;
    auto root = dir();
    if (!root) return;
    const fs::path folder = *root / *k;
    std::error_code error;
    if (!fs::exists(folder, error)) {
        // A fresh strip is filled in a private folder and renamed into place whole.
        std::string temp = (*root / (".strip-" + *k + "-XXXXXX")).string();
        if (::mkdtemp(temp.data()) != nullptr) {
            for (std::size_t i = 0; i < images.size(); ++i) {
                if (auto bytes = encode_jpeg(images[i])) {
                    write_atomically(fs::path(temp) / thumbnail_name(i), bytes->constData(),
                                     static_cast<std::size_t>(bytes->size()));
                }
            }
            // Rename fails if another writer has put a filled folder there in the meantime. The
            // private folder is then removed and the images go in one by one below.
            if (::rename(temp.c_str(), folder.c_str()) == 0) return;
            fs::remove_all(temp, error);
        }
    }
    // The folder is there already: file by file, each replaced atomically.
    ve_core::paths::make_private_dirs(folder);
    // Higher-numbered files of an earlier, longer strip stay: saving one image over two replaces
    // 000.jpg and keeps 001.jpg.
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (auto bytes = encode_jpeg(images[i])) {
            write_atomically(folder / thumbnail_name(i), bytes->constData(), static_cast<std::size_t>(bytes->size()));
        }
    }
}

void ThumbCache::saveWave(const std::string& path, std::span<const float> levels) {
    if (levels.empty()) return;
    auto target = waveURL(path);
    if (!target) return;
    std::string bytes(levels.size() * 4, '\0');
    for (std::size_t i = 0; i < levels.size(); ++i) {
        auto bits = std::bit_cast<std::uint32_t>(levels[i]);
        // Shifting out the lowest byte first fixes the file's byte order whatever the machine's
        // own: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
        for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((bits >> (8 * b)) & 0xff);
    }
    write_atomically(*target, bytes.data(), bytes.size());
}

std::optional<std::vector<float>> ThumbCache::loadWave(const std::string& path) {
    auto file = waveURL(path);
    if (!file) return std::nullopt;
    // The extra 3 admits a longest waveform with an incomplete value behind it: 9,600,003 bytes
    // pass, 9,600,004 do not.
    auto bytes = read_small_file(*file, static_cast<off_t>(max_wave_values * 4 + 3));
    // Fewer than four bytes hold no value: treated as absent, like an empty file, so a
    // damaged cache file never pins "no waveform" on a media file.
    if (!bytes || bytes->size() < 4) return std::nullopt;
    // Integer division drops the incomplete value at the end, so 10 bytes give 2 levels.
    std::vector<float> levels(static_cast<std::size_t>(bytes->size()) / 4);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes->constData());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(raw[i * 4 + static_cast<std::size_t>(b)]) << (8 * b);
        levels[i] = std::bit_cast<float>(bits);
    }
    return levels;
}

}  // namespace kestrova::timeline
