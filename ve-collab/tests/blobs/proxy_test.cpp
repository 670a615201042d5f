// Media shared as proxies made by the ffmpeg program: the program's arguments,
// fresh proxies, failures that fall back to the source, and what is never shared.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../sync/collab_session_support.hpp"
#include "blob_peers.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/proxy.hpp"
#include "ve_core/blake3.hpp"
#include "ve_core/log.hpp"
#include "ve_test/scoped_env.hpp"

namespace {

using namespace ve_collab_test;
using ve_collab::Bytes;
namespace fs = std::filesystem;

// Copies the characters as they are, without a terminating zero.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads in binary so that bytes compare exactly. A file that can't be opened gives an empty
// string, so a missing file shows up as a failed comparison and not as an exception.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives the lines without their newlines, and an empty list when the file does not exist.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A stand-in for ffmpeg: it records its arguments (one a line, "--" after each
// run) and writes "proxy of SOURCE" to its last argument; `extra` runs first.
fs::path fake_ffmpeg(const fs::path& dir, std::string_view extra = "") {
    // The log's path is written into the script, so the arguments land in `dir` next to it and
    // runs_recorded must be given the same folder. With "-i file:/x/clip.mkv" and a last argument
    // "file:/p/.t.mp4", the script writes "proxy of /x/clip.mkv" to /p/.t.mp4. An `extra` that
    // exits leaves neither a record nor an output.
    const fs::path script = dir / "ffmpeg";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << extra << "\n"
        << "log='" << (dir / "args").string() << "'\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
        << "printf -- '--\\n' >> \"$log\"\n"
        << "src=''; prev=''; last=''\n"
        << "for a in \"$@\"; do\n"
        << "  if [ \"$prev\" = '-i' ]; then src=\"${a#file:}\"; fi\n"
        << "  prev=\"$a\"; last=\"$a\"\n"
        << "done\n"
        << "printf 'proxy of %s' \"$src\" > \"${last#file:}\"\n";
    // Must come before the script is run: closing flushes the text, and Linux refuses to execute a
    // file that is still open for writing.
    out.close();
    // A new file has no execute permission, and without it the script could not be started.
    fs::permissions(script, fs::perms(0755));
    return script;
}

// Counts the "--" lines that end the runs. It gives 0 when the program never got as far as
// recording, since lines_of returns nothing for a missing file.
std::size_t runs_recorded(const fs::path& dir) {
    std::size_t n = 0;
    for (const std::string& line : lines_of(dir / "args")) n += line == "--";
    return n;
}

// Sets access and modification time alike, to the nanosecond. The ASSERT leaves only this helper:
// the test is marked as failed, but its caller carries on.
void set_mtime(const fs::path& p, const struct timespec& t) {
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The struct starts zeroed, so a failed stat gives time zero instead of an indeterminate value.
struct timespec mtime_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
}

// Sets just the folder, which puts proxies under the project instead of beside their source; the
// other settings keep their defaults.
std::shared_ptr<const ve_collab::ProxyConfig> host_config(const fs::path& project) {
    auto c = std::make_shared<ve_collab::ProxyConfig>();
    c->proxy_dir = project / ".proxies";
    return c;
}

// Returns a copy of the first file with this name. Where several files may share one name it can't
// tell them apart, and the test for that case looks them up by hash.
std::optional<ve_collab::SyncedFile> named(const ve_collab::BlobSync& sync, const std::string& name) {
    for (const auto& f : sync.files()) {
        if (f.name == name) return f;
    }
    return std::nullopt;
}

// Looks for a piece of text in the messages of any target and level; tests that care about those
// compare the records themselves.
bool any_logged(const ve_core::log::Capture& capture, std::string_view text) {
    for (const auto& r : capture.records()) {
        if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
}

// A failed run may never have created the folder, which counts as no hidden files. Temporary
// outputs have names that start with a dot, so a result of 0 means none was left behind.
std::size_t hidden_in(const fs::path& folder) { return fs::exists(folder) ? hidden_files(folder) : 0; }

TEST(Proxy, PathsAndVideoFiles) {
    ve_collab::ProxyConfig joiner;
    ve_collab::ProxyConfig host;
    host.proxy_dir = "/p/.proxies";
    ve_collab::ProxyConfig tall;
    tall.height = 720;
    tall.container = "mov";
    struct PathCase {
        const ve_collab::ProxyConfig* config;
        const char* source;
        const char* proxy;
    };
    // Without a proxy_dir the proxies go to .proxies beside the source, and a bare file name
    // counts as being in ".". Only the last extension is dropped, so take.two.webm keeps
    // "take.two"; height and container supply the "720p" and "mov". Paths compare by their parts,
    // without normalizing, so the leading "./" matters.
    const std::vector<PathCase> paths = {
        {&joiner, "/media/Clip.MOV", "/media/.proxies/Clip_proxy_480p.mp4"},
        {&host, "/a/b/clip.mkv", "/p/.proxies/clip_proxy_480p.mp4"},
        {&joiner, "/a/b/clip.mkv", "/a/b/.proxies/clip_proxy_480p.mp4"},
        {&joiner, "clip.mov", "./.proxies/clip_proxy_480p.mp4"},
        {&tall, "/m/take.two.webm", "/m/.proxies/take.two_proxy_720p.mov"},
    };
    for (const PathCase& c : paths) EXPECT_EQ(ve_collab::proxy_path_for(*c.config, c.source), fs::path(c.proxy)) << c.source;

    // The extension is compared without regard to case and belongs to the last path component:
    // "dir.mp4/x" has none. A name that is just ".mp4" is a stem without an extension, and
    // "a.mkv.txt" ends in txt.
    const std::map<std::string, bool> videos = {
        {"clip.MOV", true}, {"clip", false},       {"photo.png", false}, {"song.wav", false},
        {"x.webm", true},   {"a.MxF", true},       {".mp4", false},      {"a.mkv.txt", false},
        {"dir.mp4/x", false}};
    for (const auto& [path, video] : videos) EXPECT_EQ(ve_collab::is_video_path(path), video) << path;
}

TEST(Proxy, TheProgramGetsExactlyItsArgumentsAndTheProxyReplacesTheTargetWhole) {
    ve_test::TempDir tmp;
    ve_test::ScopedEnv ffmpeg("KESTROVA_FFMPEG", fake_ffmpeg(tmp.path()).string());
    const fs::path source = tmp.write("a/b/clip.mkv", "source bytes");
    const auto config = host_config(tmp.path() / "p");
    auto proxy = ve_collab::generate_proxy(*config, source);
    ASSERT_TRUE(proxy.has_value()) << proxy.error().text();
    EXPECT_EQ(*proxy, tmp.path() / "p/.proxies/clip_proxy_480p.mp4");

    // The program is handed the resolved path, so the expectation must resolve symbolic links too,
    // for instance those in the temporary folder's own path.
    const fs::path real_source = fs::canonical(source);
    const std::vector<std::string> args = lines_of(tmp.path() / "args");
    // Fifteen fixed arguments, the output path and the "--" the script adds. The ASSERT protects
    // the indexing below.
    ASSERT_EQ(args.size(), 17u);
    // A width of -2 tells ffmpeg to keep the aspect ratio and round to an even number, which the
    // usual 4:2:0 H.264 output needs: 1920x1080 becomes 854x480. With -y ffmpeg overwrites an
    // existing output without asking.
    const std::vector<std::string> expected = {"-i",   "file:" + real_source.string(), "-vf", "scale=-2:480", "-c:v",
                                               "libx264", "-b:v", "2M", "-c:a", "aac", "-b:a", "128k", "-preset",
                                               "fast", "-y"};
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 15), expected);
    // The program writes to a hidden name in the proxy's own folder, and the content is later
    // found under the final name, so a half-written file does not appear there. The .mp4 ending
    // has to stay, because ffmpeg picks the container from it.
    const std::string temporary = args[15];
    EXPECT_TRUE(temporary.starts_with("file:" + (tmp.path() / "p/.proxies").string() + "/.")) << temporary;
    EXPECT_TRUE(temporary.ends_with(".mp4")) << temporary;
    EXPECT_EQ(args[16], "--");
    EXPECT_EQ(file_text(*proxy), "proxy of " + real_source.string());
    EXPECT_EQ(hidden_in(proxy->parent_path()), 0u);

    struct Fresh {
        const char* what;
        long proxy_offset_ns;  // the proxy's time against the source's
        bool fresh;
    };
    // Equal times count as fresh; a proxy is stale once it is older than its source, here by a
    // millisecond.
    const std::vector<Fresh> cases = {{"the same time", 0, true}, {"newer", 1'000'000, true}, {"older", -1'000'000, false}};
    // Read once, since the loop changes the proxy's time and leaves the source's alone.
    const struct timespec base = mtime_of(source);
    for (const Fresh& c : cases) {
        struct timespec t = base;
        const long ns = t.tv_nsec + c.proxy_offset_ns;
        // Carries or borrows one second, which is enough because the offsets are far below a
        // second. 999,500,000 + 1,000,000 gives one second more and 500,000 ns; 400,000 -
        // 1,000,000 gives one second less and 999,400,000 ns. utimensat would reject nanoseconds
        // outside 0 to 999,999,999.
        t.tv_sec += ns >= 1'000'000'000 ? 1 : (ns < 0 ? -1 : 0);
        t.tv_nsec = (ns % 1'000'000'000 + 1'000'000'000) % 1'000'000'000;
        set_mtime(*proxy, t);
        EXPECT_EQ(ve_collab::proxy_is_fresh(*config, source), c.fresh) << c.what;
    }
}

TEST(Proxy, APeerReceivesTheProxyUnderTheSourcesName) {
    // Has to exist before the share runs, or the "Generated proxy" message would be missed.
    ve_core::log::Capture capture;
    ve_test::TempDir tmp;
    ve_test::ScopedEnv ffmpeg("KESTROVA_FFMPEG", fake_ffmpeg(tmp.path()).string());
    const fs::path source = tmp.write("media/clip.mkv", "full-size video");
    BlobPeer a = make_blob_host();
    BlobPeer b = make_blob_joiner(a);
    const auto config = host_config(tmp.path() / "p");
    run(ve_collab::share_media_task(source, a.blobs, config));
    const fs::path proxy = tmp.path() / "p/.proxies/clip_proxy_480p.mp4";
    EXPECT_TRUE(any_logged(capture, "Generated proxy: " + source.string() + " -> " + proxy.string()));

    ASSERT_TRUE(run(ve_collab::sync_from_peer(b.blobs, a.id())).has_value());
    // The peer sees the source's name with its .mkv ending, although the bytes are those of the
    // .mp4 proxy.
    auto received = named(*b.blobs, "clip.mkv");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(file_text(received->path), "proxy of " + fs::canonical(source).string());
    // One file means the full-size source was not offered next to its proxy.
    EXPECT_EQ(b.blobs->file_count(), 1u);

    // Shared again: the proxy is fresh and no second run is made.
    run(ve_collab::share_media_task(source, a.blobs, config));
    // The log covers both shares, so a count of 1 shows that the second one reused the proxy.
    EXPECT_EQ(runs_recorded(tmp.path()), 1u);
}

TEST(Proxy, FailuresFallBackToTheSourceOrAreLogged) {
    ve_test::TempDir tmp;
    struct Case {
        const char* what;
        std::string ffmpeg;  // the program's path
        bool source_exists;
        std::string warning;
        std::optional<std::string> register_failure;  // none: the source is shared
    };
    // fake_ffmpeg always names its script "ffmpeg", so two variants need separate folders or the
    // later would overwrite the earlier.
    const fs::path booming = tmp.mkdir("boom");
    // The first two cases have a source to fall back on. In the third the program works but the
    // source is missing, so registering the source fails as well and nothing is shared. The
    // failing script uses only commands built into the shell, which is why it still runs with the
    // empty search path set below.
    const std::vector<Case> cases = {
        {"no program on the search path", (tmp.path() / "no-such-ffmpeg").string(), true,
         "(Proxy generation failed: FFmpeg execution failed: ", std::nullopt},
        {"a failing program", fake_ffmpeg(booming, "echo boom >&2; exit 1").string(), true,
         "(Proxy generation failed: FFmpeg failed: boom); syncing original", std::nullopt},
        {"a missing source", fake_ffmpeg(tmp.mkdir("ok")).string(), false, "(Proxy generation failed: Source file not found: ",
         "IO error: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        ve_core::log::Capture capture;
        ve_test::ScopedEnv ffmpeg("KESTROVA_FFMPEG", c.ffmpeg);
        // A setting naming no file falls back to the search path, which holds none.
        ve_test::ScopedEnv search_path("PATH", tmp.mkdir("empty-path").string());
        // A new cache for each case, so that file_count starts from zero.
        ve_test::TempDir cache;
        auto sync = blob_sync_in(cache.path());
        // Each case gets its own folder (m0, m1, m2), because the default config puts .proxies
        // beside the source and leftovers of one case could hide a failure in the next.
        const fs::path dir = tmp.mkdir("m" + std::to_string(n++));
        const fs::path source = dir / "clip.mov";
        if (c.source_exists) write_file(source, text_bytes("original"));
        auto config = std::make_shared<const ve_collab::ProxyConfig>();
        run(ve_collab::share_media_task(source, sync, config));
        bool found = false;
        for (const auto& r : capture.records()) {
            // Beginning and end are matched separately, as the system's own error text or a path
            // may stand between them. In the "boom" case the expected text already covers the
            // whole message.
            if (r.target == "ve_collab::session" && r.level == spdlog::level::warn &&
                r.message.starts_with("collab: proxy generation failed for " + source.string() + " " + c.warning)) {
                found = r.message.ends_with("; syncing original");
            }
        }
        EXPECT_TRUE(found) << c.what;
        const fs::path proxies = dir / ".proxies";
        // Neither a finished proxy nor a temporary may remain; a leftover under the final name
        // could be taken for a fresh proxy on the next share.
        EXPECT_FALSE(fs::exists(proxies / "clip_proxy_480p.mp4")) << c.what;
        EXPECT_EQ(hidden_in(proxies), 0u) << c.what;
        if (c.register_failure) {
            EXPECT_TRUE(any_logged(capture, "collab: failed to register media " + source.string() + ": " +
                                                *c.register_failure))
                << c.what;
            EXPECT_EQ(sync->file_count(), 0u) << c.what;
        } else {
            auto shared = named(*sync, "clip.mov");
            ASSERT_TRUE(shared.has_value()) << c.what;
            // The fallback lists the source at its resolved path, and its content can also be read
            // in the blob folder under the hash written as hex.
            EXPECT_EQ(shared->path, fs::canonical(source)) << c.what;
            EXPECT_EQ(file_text(sync->blob_dir() / ve_collab::hex_string(shared->hash)), "original") << c.what;
        }
    }
}

TEST(Proxy, SourcesWithOneNameOnTheHostEachGetTheirOwnProxy) {
    ve_test::TempDir tmp;
    ve_test::ScopedEnv ffmpeg("KESTROVA_FFMPEG", fake_ffmpeg(tmp.path()).string());
    ve_test::TempDir cache;
    auto sync = blob_sync_in(cache.path());
    const auto config = host_config(tmp.path() / "project");
    const fs::path first = tmp.write("a/clip.mov", "first");
    const fs::path second = tmp.write("b/clip.mov", "second");
    for (const fs::path& source : {first, second}) {
        run(ve_collab::share_media_task(source, sync, config));
        // Both sources are called clip.mov and the config maps them to the same proxy path, so the
        // name can't tell them apart. The fake's output contains the source's path, so the two
        // proxies differ and their hashes are known in advance.
        auto shared = sync->file(ve_core::blake3("proxy of " + fs::canonical(source).string()));
        ASSERT_TRUE(shared.has_value()) << source;
        EXPECT_EQ(shared->name, "clip.mov");
        EXPECT_EQ(file_text(shared->path), "proxy of " + fs::canonical(source).string());
    }
    // One run for each source: the proxy made for the first must not pass as fresh for the second.
    EXPECT_EQ(runs_recorded(tmp.path()), 2u);
}

TEST(Proxy, OneSourceSharedTwiceAtOnceRunsTheProgramOnce) {
    ve_core::log::Capture capture;
    ve_test::TempDir tmp;
    // The sleep keeps the first run going while the second share arrives; without it the first
    // might finish early and the overlap would go untested.
    ve_test::ScopedEnv ffmpeg("KESTROVA_FFMPEG", fake_ffmpeg(tmp.path(), "sleep 0.3").string());
    ve_test::TempDir cache;
    auto sync = blob_sync_in(cache.path());
    const auto config = host_config(tmp.path() / "project");
    const fs::path source = tmp.write("a/clip.mp4", "video");
    ve_collab::share_media(sync, config, source);
    ve_collab::share_media(sync, config, source);
    // Both shares report a file added, even though they end up as one. Waiting for the two
    // messages matters, because counting the runs sooner could miss a late second run.
    ASSERT_TRUE(eventually([&] {
        std::size_t added = 0;
        for (const auto& r : capture.records()) added += r.message.starts_with("Added file for sync: ");
        return added == 2;
    }));
    EXPECT_EQ(runs_recorded(tmp.path()), 1u);
    // Both shares register the same proxy bytes, which make a single file.
    EXPECT_EQ(sync->file_count(), 1u);
}

TEST(Proxy, OnlyMediaFilesOfTheProjectAreShared) {
    ve_core::log::Capture capture;
    ve_test::TempDir tmp;
    ve_test::ScopedEnv ffmpeg("KESTROVA_FFMPEG", fake_ffmpeg(tmp.path()).string());
    const fs::path key = tmp.write("home/u/.ssh/id_ed25519", "secret");
    const fs::path hidden_video = tmp.write("home/u/.hidden/real.mp4", "hidden video");
    const fs::path fifo = tmp.mkdir("t") / "x.mp4";
    // Opening a FIFO for reading blocks until a writer comes, so sharing it would hang; its .mp4
    // name alone must not be enough.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = tmp.path() / "t/clip.mp4";
    // The link has an ordinary name in an ordinary folder, so refusing it depends on looking at
    // what it points to: a video inside a hidden folder.
    fs::create_symlink(hidden_video, link);
    const fs::path image = tmp.write("t/clip.png", "picture");
    const fs::path project = tmp.mkdir("project");
    const fs::path own_proxy = tmp.write("project/.proxies/old_proxy_480p.mp4", "made here");

    // The pool as a peer's update can write it.
    SessionLink link_to_project(project);
    // These must be refused: a key file, system files, an endless device, the FIFO, the link, an
    // empty path and a relative path that climbs out of its folder.
    const std::vector<std::string> planted = {key.string(), "/etc/passwd", "/dev/zero", fifo.string(), link.string(),
                                              "", "relative/../../etc/passwd"};
    link_to_project.edit([&](ve_core::Project& p) {
        int i = 0;
        for (const std::string& path : planted) {
            ve_core::MediaItem item = ve_core::MediaItem::make(path);
            // Distinct ids m0 to m6 are needed because emplace keeps an existing entry and would
            // drop a later one with the same id.
            item.id = "m" + std::to_string(i++);
            p.media_pool.emplace(item.id, item);
        }
        ve_core::MediaItem shared = ve_core::MediaItem::make(image.string());
        shared.id = "z-image";
        p.media_pool.emplace(shared.id, shared);
        // A path relative to the project. It lies in a hidden folder too, but in the project's own
        // .proxies, and is shared.
        ve_core::MediaItem proxy = ve_core::MediaItem::make(".proxies/old_proxy_480p.mp4");
        proxy.id = "z-proxy";
        p.media_pool.emplace(proxy.id, proxy);
    });
    ve_test::TempDir cache;
    auto sync = blob_sync_in(cache.path());
    ve_collab::share_project_media(sync, host_config(project), link_to_project, project);
    // Sharing goes on in the background, so the test polls until the two permitted files have
    // arrived.
    ASSERT_TRUE(eventually([&] { return sync->file_count() == 2; }));
    for (const std::string& path : planted) {
        EXPECT_TRUE(capture.contains("ve_collab::session", spdlog::level::warn,
                                     "collab: not sharing " + path + ": not a media file"))
            << path;
    }
    auto picture = named(*sync, "clip.png");
    ASSERT_TRUE(picture.has_value());
    // A picture is not a video, so its own bytes are shared and not the fake program's output.
    EXPECT_EQ(file_text(picture->path), "picture");
    EXPECT_TRUE(named(*sync, "old_proxy_480p.mp4").has_value());
    // The count may reach 2 while other items are still being handled; the pause gives a wrongly
    // shared file time to show up before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sync->file_count(), 2u);
    EXPECT_EQ(own_proxy, tmp.path() / "project/.proxies/old_proxy_480p.mp4");
}

TEST(Proxy, TheRealProgramMakesA480LineProxy) {
    // The test needs both programs: ffmpeg makes the source and the proxy, ffprobe measures the
    // result.
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "no ffmpeg installed";
    ve_test::TempDir tmp;
    ve_test::ScopedEnv ffmpeg("KESTROVA_FFMPEG", "/usr/bin/ffmpeg");
    const fs::path source = tmp.path() / "clip.mp4";
    // Makes two seconds of 1920x1080 test picture with a tone, so that both the video and the
    // audio arguments have something to work on.
    const std::string make = "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1920x1080:rate=25:duration=2 "
                             "-f lavfi -i sine=duration=2 -c:v libx264 -preset ultrafast -c:a aac -shortest '" +
                             source.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ve_collab::ProxyConfig config;
    auto proxy = ve_collab::generate_proxy(config, source);
    ASSERT_TRUE(proxy.has_value()) << proxy.error().text();
    const std::string probe = "/usr/bin/ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,height "
                              "-of csv=p=0 '" + proxy->string() + "'";
    FILE* out = ::popen(probe.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[128] = {};
    // The result is kept until after pclose, because an ASSERT at this point would return and
    // leave the pipe open.
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    ::pclose(out);
    ASSERT_TRUE(read);
    // fgets keeps the newline, so it is part of the expected text.
    EXPECT_EQ(std::string(line), "h264,480\n");
    EXPECT_TRUE(ve_collab::proxy_is_fresh(config, source));
}

}  // namespace
