/*
 * Exercises the cache against a real temporary folder: key texts and digests, the folder's
 * location, thumbnail strips and waveform files. The fixture redirects XDG_CACHE_HOME before a
 * test body runs and creates a small media file, since keys need a file that can be read with
 * stat. Tests then go through the public functions and also inspect or plant files directly on
 * disk, using the key to find them. Environment changes are undone by scope, in reverse order of
 * creation.
 */
#include "thumbcache/thumb_cache.hpp"

#include <gtest/gtest.h>

#include <QColor>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::timeline {
namespace {

namespace fs = std::filesystem;

// Sets or, for a null value, unsets an environment variable and puts the earlier state back on
// destruction. The name is kept as a pointer and must outlive the object; the string literals
// passed here do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string because the pointer from getenv may become invalid once setenv
        // changes the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set before, in which case the destructor unsets it rather
    // than leaving an empty value.
    std::optional<std::string> old_;
};

// Points the cache at a fresh folder and provides a media file to key on.
class ThumbCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "thumbcache-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        cache_env.emplace("XDG_CACHE_HOME", (root / "cache").c_str());
        media = (root / "clip.mov").string();
        write(media, "pretend movie");
    }
    void TearDown() override {
        cache_env.reset();
        fs::remove_all(root);
    }
    static void write(const fs::path& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static QImage solid(QColor colour, int w = 16, int h = 9) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }
    fs::path thumbs() const { return root / "cache" / "kestrova" / "thumbs"; }

    fs::path root;
    std::string media;
    // Optional because the value depends on root, which is known only in SetUp; TearDown resets it
    // to restore the variable before the folder goes.
    std::optional<ScopedEnv> cache_env;
};

TEST(ThumbCacheKey, KeyTextAndDigestVectors) {
    struct Case {
        double mtime;
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {1700000000.0, "/Users/a/clip.mov|1024|1700000000.0",
         "dfb62c0fdd0a4e4729b42180f88429fd535aca1484b5e8b01e816334cff77140"},
        {1700000000.25, "/Users/a/clip.mov|1024|1700000000.25",
         "c6b3f9ba478ee3c78de90639aaeff163529d856ea791334588ab59265d975798"},
    };
    for (const auto& c : cases) {
        std::string text = ThumbCache::keyText("/Users/a/clip.mov", 1024, c.mtime);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(ThumbCache::digest(text), c.key);
    }
    // A whole number still gets a fraction, and a tiny one is written out without an exponent.
    EXPECT_EQ(ThumbCache::keyText("/a", 0, 0.0), "/a|0|0.0");
    EXPECT_EQ(ThumbCache::keyText("/a", 1, 1.5e-7), "/a|1|0.00000015");
}

TEST_F(ThumbCacheTest, RealFileKeyUsesPathSizeAndWholeSecondTime) {
    // The first entry is the access time and the second the modification time, which is the one
    // that enters the key.
    timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, media.c_str(), times, 0), 0);
    auto key = ThumbCache::key(media);
    ASSERT_TRUE(key.has_value());
    // 13 is the length in bytes of "pretend movie", written by SetUp.
    EXPECT_EQ(*key, ThumbCache::digest(media + "|13|1700000000.0"));
    EXPECT_FALSE(ThumbCache::key((root / "missing.mov").string()).has_value());
}

TEST_F(ThumbCacheTest, FolderFollowsXdgCacheHomeElseHome) {
    EXPECT_EQ(ThumbCache::dir(), thumbs());
    struct stat info {};
    ASSERT_EQ(::stat(thumbs().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ScopedEnv home("HOME", (root / "home").c_str());
    // Unset and relative values must both fall back to the folder below HOME.
    for (const char* value : {static_cast<const char*>(nullptr), "relative"}) {
        ScopedEnv cache("XDG_CACHE_HOME", value);
        EXPECT_EQ(ThumbCache::dir(), root / "home" / ".cache" / "kestrova" / "thumbs");
    }
}

TEST_F(ThumbCacheTest, MissingFileHasNothingAndStoresNothing) {
    const std::string missing = (root / "gone.mov").string();
    EXPECT_FALSE(ThumbCache::load(missing).has_value());
    EXPECT_FALSE(ThumbCache::loadPoster(missing).has_value());
    EXPECT_FALSE(ThumbCache::loadWave(missing).has_value());
    EXPECT_FALSE(ThumbCache::waveURL(missing).has_value());
    ThumbCache::save(missing, {solid(Qt::red)});
    const float levels[] = {1.0f};
    ThumbCache::saveWave(missing, levels);
    // The calls above stop at the missing key before they reach dir(), so this call is what
    // creates the folder that the next line examines.
    ASSERT_TRUE(ThumbCache::dir().has_value());
    EXPECT_TRUE(fs::is_empty(thumbs()));
}

TEST_F(ThumbCacheTest, StripSkipsNullImagesAndIgnoresForeignFiles) {
    // The null image in the middle uses up number 001 without a file, leaving 000.jpg and 002.jpg.
    ThumbCache::save(media, {solid(Qt::red), QImage(), solid(Qt::blue)});
    auto key = ThumbCache::key(media);
    ASSERT_TRUE(key.has_value());
    const fs::path folder = thumbs() / *key;
    EXPECT_TRUE(fs::exists(folder / "000.jpg"));
    EXPECT_FALSE(fs::exists(folder / "001.jpg"));
    EXPECT_TRUE(fs::exists(folder / "002.jpg"));
    // Three near misses: the extension match is case-sensitive, and the last extension of
    // 001.jpg.part is .part.
    fs::copy_file(folder / "002.jpg", folder / "000.JPG");
    write(folder / "notes.txt", "hello");
    write(folder / "001.jpg.part", "x");

    auto strip = ThumbCache::load(media);
    ASSERT_TRUE(strip.has_value());
    ASSERT_EQ(strip->size(), 2u);
    // JPEG is lossy, so colours are compared with a threshold at a central pixel instead of
    // exactly.
    EXPECT_GT(QColor((*strip)[0].pixel(8, 4)).red(), 200);
    EXPECT_GT(QColor((*strip)[1].pixel(8, 4)).blue(), 200);
    auto poster = ThumbCache::loadPoster(media);
    ASSERT_TRUE(poster.has_value());
    EXPECT_EQ(poster->size(), QSize(16, 9));
    EXPECT_GT(QColor(poster->pixel(8, 4)).red(), 200);
    // Nothing but the strip itself is left behind by the writer.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(thumbs())) {
        (void)e;
        ++entries;
    }
    // A leftover .strip- folder would count as a second entry beside the key's folder.
    EXPECT_EQ(entries, 1);
}

TEST_F(ThumbCacheTest, SavingIntoAnExistingFolderReplacesFileByFile) {
    ThumbCache::save(media, {solid(Qt::red), solid(Qt::red)});
    // The shorter second strip overwrites 000.jpg only, so the result is green followed by the old
    // red.
    ThumbCache::save(media, {solid(Qt::green)});
    auto strip = ThumbCache::load(media);
    ASSERT_TRUE(strip.has_value());
    ASSERT_EQ(strip->size(), 2u);
    EXPECT_GT(QColor((*strip)[0].pixel(8, 4)).green(), 200);
    EXPECT_GT(QColor((*strip)[1].pixel(8, 4)).red(), 200);
}

TEST_F(ThumbCacheTest, WaveFileIsRawLittleEndianFloats) {
    const float levels[] = {1.0f, 0.5f};
    ThumbCache::saveWave(media, levels);
    auto file = ThumbCache::waveURL(media);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->parent_path(), thumbs());
    // The explicit length of 8 is needed because the text contains zero bytes, at which a plain
    // literal conversion would stop.
    EXPECT_EQ(read(*file), std::string("\x00\x00\x80\x3F\x00\x00\x00\x3F", 8));
    ThumbCache::saveWave(media, {});
    EXPECT_EQ(read(*file).size(), 8u) << "an empty list leaves the file alone";
    auto back = ThumbCache::loadWave(media);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, (std::vector<float>{1.0f, 0.5f}));
}

TEST_F(ThumbCacheTest, WaveFileSizes) {
    auto file = ThumbCache::waveURL(media);
    ASSERT_TRUE(file.has_value());
    struct Case {
        std::size_t bytes;
        std::optional<std::size_t> values;
    };
    // Up to 3 bytes hold no whole value and read as absent; 10 bytes hold two values, with 2 bytes
    // ignored.
    const Case cases[] = {{0, std::nullopt}, {1, std::nullopt}, {3, std::nullopt}, {4, 1}, {10, 2}, {12, 3}};
    for (const auto& c : cases) {
        write(*file, std::string(c.bytes, '\0'));
        auto levels = ThumbCache::loadWave(media);
        ASSERT_EQ(levels.has_value(), c.values.has_value()) << c.bytes;
        if (levels) {
            EXPECT_EQ(levels->size(), *c.values) << c.bytes;
        }
    }
    // One value over the limit, 9,600,004 bytes, is just past the largest size loadWave accepts.
    // Growing the file by resize avoids building that much data in memory.
    fs::resize_file(*file, (ThumbCache::max_wave_values + 1) * 4);
    EXPECT_FALSE(ThumbCache::loadWave(media).has_value()) << "larger than any waveform the editor makes";
}

TEST_F(ThumbCacheTest, TouchingTheFileOrphansItsEntries) {
    const float levels[] = {0.25f};
    ThumbCache::saveWave(media, levels);
    ThumbCache::save(media, {solid(Qt::red)});
    auto old_key = ThumbCache::key(media);
    ASSERT_TRUE(old_key.has_value());
    // Only the time changes, while path and size stay the same, so the new key comes from the
    // modification time alone.
    timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, media.c_str(), times, 0), 0);
    EXPECT_NE(ThumbCache::key(media), old_key);
    EXPECT_FALSE(ThumbCache::load(media).has_value());
    EXPECT_FALSE(ThumbCache::loadPoster(media).has_value());
    EXPECT_FALSE(ThumbCache::loadWave(media).has_value());
    // The old entries remain on disk under the old key; they are merely no longer looked up.
    EXPECT_TRUE(fs::exists(thumbs() / *old_key / "000.jpg"));
    EXPECT_TRUE(fs::exists(thumbs() / (*old_key + ".wave")));
}

}  // namespace
}  // namespace kestrova::timeline
