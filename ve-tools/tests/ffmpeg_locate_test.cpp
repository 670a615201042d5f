// Finding the ffmpeg program: the setting, beside the executable, the
// libraries folder, then the search path.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ve_core/log.hpp"
#include "ve_test/scoped_env.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_tools/export_ops/ffmpeg_locate.hpp"

namespace ve_tools::export_ops {
namespace {

namespace fs = std::filesystem;

// <root>/app/bin/kestrova is the executable; <root>/app/Libraries is beside bin.
struct Layout {
    // Must stay the first member: members initialise in declaration order, and bin and then exe
    // are built from it.
    ve_test::TempDir dir;
    fs::path bin = dir.mkdir("app/bin");
    fs::path exe = bin / "kestrova";
    // Only the path of exe is passed; no test creates that file, so the lookup has to work from
    // its location alone.
    FfmpegLookup lookup(std::optional<std::string> setting = std::nullopt) const { return {setting, exe}; }
};

TEST(FindFfmpeg, SettingNamingAFileWinsAsGiven) {
    Layout l;
    const auto plain_file = l.dir.write("tools/not-executable", "x");
    l.dir.write("app/bin/ffmpeg", "x");
    EXPECT_EQ(find_ffmpeg(l.lookup(plain_file.string())), plain_file.string());
}

TEST(FindFfmpeg, SettingThatNamesNothingIsReportedOnce) {
    ve_test::TempDir dir;
    const auto missing = (dir.path() / "no-ffmpeg-here").string();
    ve_test::ScopedEnv env("KESTROVA_FFMPEG", missing);
    // Must exist before the first lookup, or the single warning would be missed.
    ve_core::log::Capture capture;
    const auto first = find_ffmpeg();
    EXPECT_NE(first, missing);
    // The fallback depends on the machine, so the calls are compared with each other rather than
    // with a fixed path.
    EXPECT_EQ(find_ffmpeg(), first);
    std::size_t warnings = 0;
    for (const auto& r : capture.records()) {
        if (r.level == spdlog::level::warn && r.message.find(missing) != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(capture.contains("ve_tools::export_ops", spdlog::level::warn,
                                 "KESTROVA_FFMPEG names no file: '" + missing + "'; using '" + first + "'"));
}

TEST(FindFfmpeg, UnusableSettingsFallThrough) {
    Layout l;
    const auto beside = l.dir.write("app/bin/ffmpeg", "x");
    // In order: a directory, a path that doesn't exist, bytes that are not valid UTF-8 (0xFF never
    // occurs in it), and a setting that is present but empty, unlike nullopt.
    for (const std::string& setting : {l.dir.path().string(), (l.dir.path() / "missing").string(),
                                      std::string("\x61\xFF"), std::string()}) {
        EXPECT_EQ(find_ffmpeg(l.lookup(setting)), beside.string()) << setting;
    }
}

TEST(FindFfmpeg, LinksCountOnlyWhenTheyReachAFile) {
    Layout l;
    const auto target = l.dir.write("elsewhere/ffmpeg-real", "x");
    // This link resolves, but to a directory, so the lookup must pass over it and end at the bare
    // name.
    fs::create_directory_symlink(l.dir.path(), l.bin / "ffmpeg");
    EXPECT_EQ(find_ffmpeg(l.lookup()), "ffmpeg");
    // Removes the link itself, not the directory it points to; create_symlink would fail while the
    // name is taken.
    fs::remove(l.bin / "ffmpeg");
    fs::create_symlink(target, l.bin / "ffmpeg");
    // The result is the link's own path, not the target it resolves to.
    EXPECT_EQ(find_ffmpeg(l.lookup()), (l.bin / "ffmpeg").string());
}

TEST(FindFfmpeg, LibrariesFolderThenTheBareName) {
    Layout l;
    EXPECT_EQ(find_ffmpeg(l.lookup()), "ffmpeg");
    EXPECT_EQ(find_ffmpeg(FfmpegLookup{}), "ffmpeg");
    // Written after the bare-name checks, since its presence changes the answer: from
    // app/bin/kestrova the lookup goes up to app, then into Libraries.
    const auto libs = l.dir.write("app/Libraries/ffmpeg", "x");
    EXPECT_EQ(find_ffmpeg(l.lookup()), libs.string());
}

}  // namespace
}  // namespace ve_tools::export_ops
