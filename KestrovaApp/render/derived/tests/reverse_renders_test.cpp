/*
 * Follows reversed copies from the start of a render to the removal of their folder. Counted wraps
 * ReverseRenders with counters, so the tests can tell a shared or cached copy from a second
 * render. Preview requests go through SessionDerivedMedia, which answers at once and leaves the
 * start to the main thread; export requests return only with a copy or an error. The later tests
 * end the session during a render, or while a copy is still held, and check who keeps the folder
 * alive. Since much of this happens on other threads, results are awaited with waitFor().
 */
#include "support/derived_fixtures.hpp"

#include "render/derived/reverse_renders.hpp"
#include "render/derived/session_derived_media.hpp"

#include "ve_core/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <sys/stat.h>

namespace kestrova::render::testing {
namespace {

namespace fx = mediakit::fixtures;
namespace fs = std::filesystem;

// Renders with counters of their starts, rebuilds and state changes.
struct Counted {
    // Only this counter is atomic. The two plain ones depend on their callbacks running on the
    // thread of the test.
    std::atomic<int> starts{0};
    int rebuilds = 0;
    int renderingChanges = 0;
    std::unique_ptr<ReverseRenders> renders;

    explicit Counted(std::string root, std::int64_t budget = 256LL * 1024 * 1024) {
        ReverseRendersOptions o;
        o.folderRoot = std::move(root);
        o.budgetBytes = budget;
        // The callbacks capture this, so a Counted has to stay where it was made for as long as
        // its renders live.
        o.onRenderStarted = [this](const std::string&) { ++starts; };
        renders = std::make_unique<ReverseRenders>([this] { ++rebuilds; }, o);
        // Without a context object the lambda runs directly on whichever thread emits the signal.
        QObject::connect(renders.get(), &ReverseRenders::reverseRenderingChanged, [this] { ++renderingChanges; });
    }
};

// A folder that is missing or cannot be read gives an empty list, because the error goes into ec
// and is not thrown.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    return out;
}

TEST(ReverseRendersTest, OnePreviewRenderPerKeyThenCachedAndOneRebuild) {
    Sources& s = Sources::shared();
    ASSERT_EQ(s.error, "");
    fx::TempDir root;
    Counted c(root.path().string());
    MediaItem item = mediaAt(s.minute);
    TimelineClip a = reversedClip(item, 5, 2, 1, 0, 0);
    TimelineClip b = reversedClip(item, 5, 2, 1, 30, 1);  // elsewhere, same range
    const std::string key = reverseKey(*a);

    c.renders->startReverseRender(*a, item);
    c.renders->startReverseRender(*b, item);
    // Read without waiting: both calls have returned, and the second must have found the key
    // already rendering.
    EXPECT_EQ(c.starts, 1);
    EXPECT_TRUE(c.renders->isKeyRendering(QString::fromStdString(key)));
    EXPECT_EQ(c.renderingChanges, 1);
    ASSERT_TRUE(waitFor([&] { return c.rebuilds > 0; }));
    EXPECT_FALSE(c.renders->isKeyRendering(QString::fromStdString(key)));
    // One change when the key began to render and one when it ended; the second clip added none.
    EXPECT_EQ(c.renderingChanges, 2);
    auto cached = c.renders->cached(key);
    ASSERT_TRUE(cached.has_value());
    // A third request finds the copy in the cache. The events are run so that a rebuild it queued
    // by mistake would show in the count.
    c.renders->startReverseRender(*a, item);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(c.rebuilds, 1);

    // Only the copy sits in the private folder, owner-only, under the chosen root.
    const fs::path folder = fs::path(cached->path).parent_path();
    EXPECT_EQ(folder.parent_path(), root.path());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("kestrova-render-......")));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode carries as well.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto files = names(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex("rev-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mov")))
        << files[0];
    // The cached value is itself a handle that keeps the copy and its folder, so it has to go
    // before the folder can.
    cached.reset();
    c.renders.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(ReverseRendersTest, TheFolderGoesUnderTmpdirByDefault) {
    fx::TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv() may not survive the setenv() below.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    auto folder = RenderFolder::create();
    // Put back before the first assertion, since a failing ASSERT returns at once and would leave
    // the changed variable to later tests.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ((*folder)->path().parent_path(), tmp.path());
    const fs::path where = (*folder)->path();
    folder->reset();
    EXPECT_FALSE(fs::exists(where));
}

TEST(ReverseRendersTest, AFailedRenderIsLoggedAndNotRestartedUntilTheSourceChanges) {
    Sources& s = Sources::shared();
    fx::TempDir dir;
    // A root that does not exist: the render folder cannot be made.
    Counted c(dir.file("gone/away"));
    const std::string source = dir.file("clip.mp4");
    // A private copy of the shared video, because its modification time is changed further down.
    fs::copy_file(s.minute, source);
    MediaItem item = mediaAt(source);
    TimelineClip clip = reversedClip(item, 1, 1);
    const QString key = QString::fromStdString(reverseKey(*clip));
    ve_core::log::Capture capture;

    c.renders->startReverseRender(*clip, item);
    EXPECT_TRUE(c.renders->isKeyRendering(key));
    ASSERT_TRUE(waitFor([&] { return !c.renders->isKeyRendering(key); }));
    // Nothing new can be shown after a failure, so no rebuild is asked for.
    EXPECT_EQ(c.rebuilds, 0);
    EXPECT_TRUE(c.renders->reverseFailed().contains(key));
    int lines = 0;
    for (const auto& r : capture.records()) {
        if (r.message.rfind("[preview] reverse render failed: ", 0) == 0) ++lines;
    }
    EXPECT_EQ(lines, 1);

    SessionDerivedMedia derived(c.renders->state());
    // Each build asks for the same clip again. Running the events gives a deferred start its
    // chance, so the count of one proves that the failure is remembered.
    for (int build = 0; build < 3; ++build) {
        auto placed = derived.reversedSource(clip, item, false);
        ASSERT_TRUE(placed.has_value());
        EXPECT_FALSE(placed->has_value());  // forwards
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(c.starts, 1);

    // Only the modification time moves, not the content; that alone must make the failed source
    // worth another try.
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
    ASSERT_TRUE(derived.reversedSource(clip, item, false).has_value());
    ASSERT_TRUE(waitFor([&] { return c.starts == 2; }));
    // The folder root is still missing, so this attempt fails too. It is waited out so that it is
    // not under way when the locals go.
    ASSERT_TRUE(waitFor([&] { return !c.renders->isKeyRendering(key); }));
}

TEST(ReverseRendersTest, PreviewBuildsPlayForwardsAndStartTheRenderOnTheMainThread) {
    Sources& s = Sources::shared();
    fx::TempDir root;
    Counted c(root.path().string());
    SessionDerivedMedia derived(c.renders->state());
    MediaItem item = mediaAt(s.minute);
    TimelineClip clip = reversedClip(item, 20, 1);
    auto placed = derived.reversedSource(clip, item, false);
    ASSERT_TRUE(placed.has_value());
    EXPECT_FALSE(placed->has_value());
    EXPECT_EQ(c.starts, 0);  // not yet: the start waits for the main thread
    // The copy is ready once the rebuild is counted, so the same request below now gets a file
    // where it got none before.
    ASSERT_TRUE(waitFor([&] { return c.rebuilds == 1; }));
    EXPECT_EQ(c.starts, 1);
    auto again = derived.reversedSource(clip, item, false);
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ((*again)->path, c.renders->cached(reverseKey(*clip))->path);
}

TEST(ReverseRendersTest, ExportWaitsForTheCopyJoiningARenderUnderWay) {
    Sources& s = Sources::shared();
    fx::TempDir root;
    Counted c(root.path().string());
    SessionDerivedMedia derived(c.renders->state());
    MediaItem item = mediaAt(s.minute);

    TimelineClip fresh = reversedClip(item, 1, 1);
    auto exported = derived.reversedSource(fresh, item, true);
    ASSERT_TRUE(exported.has_value() && exported->has_value());
    // The export returned with the copy in hand, and one start was enough for it.
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ((*exported)->path, c.renders->cached(reverseKey(*fresh))->path);
    EXPECT_EQ(fx::probe((*exported)->path).packets, 30);

    // Eight seconds give 240 frames, a render long enough for the export to find it under way and
    // join it. The count of starts stays at two.
    TimelineClip joined = reversedClip(item, 30, 8);
    c.renders->startReverseRender(*joined, item);
    ASSERT_EQ(c.starts, 2);
    auto waited = derived.reversedSource(joined, item, true);
    ASSERT_TRUE(waited.has_value() && waited->has_value());
    EXPECT_EQ(c.starts, 2);
    EXPECT_EQ(fx::probe((*waited)->path).packets, 240);
    // The render begun for the preview still owes its rebuild, even though an export has taken the
    // copy.
    ASSERT_TRUE(waitFor([&] { return c.rebuilds == 1; }));
}

TEST(ReverseRendersTest, AnExportOfAnUnrenderableClipFailsWithItsName) {
    fx::TempDir dir;
    fx::Sound sound;
    ASSERT_EQ(fx::write_sound(dir.file("clip.mp4"), sound), "");
    Counted c(dir.path().string());
    SessionDerivedMedia derived(c.renders->state());
    MediaItem item = mediaAt(dir.file("clip.mp4"));
    TimelineClip clip = reversedClip(item, 0, 1);
    auto exported = derived.reversedSource(clip, item, true);
    ASSERT_FALSE(exported.has_value());
    const std::string prefix = "Couldn't render the reversed copy of \u201cclip.mp4\u201d: ";
    EXPECT_EQ(exported.error().message.rfind(prefix, 0), 0u) << exported.error().message;
    // Longer than the prefix, so some reason must follow the colon.
    EXPECT_GT(exported.error().message.size(), prefix.size());
    EXPECT_EQ(c.starts, 2);  // tried twice
    // What is an error for an export is none for a preview: the same clip simply plays forwards.
    auto preview = derived.reversedSource(clip, item, false);
    ASSERT_TRUE(preview.has_value());
    EXPECT_FALSE(preview->has_value());
}

TEST(ReverseRendersTest, EndingTheSessionCancelsRendersAndRemovesTheFolder) {
    Sources& s = Sources::shared();
    fx::TempDir root;
    // The real renderer, watched: what it returned and whether it saw the cancel.
    std::atomic<bool> returned{false};
    std::atomic<bool> wroteFile{false};
    std::atomic<bool> sawCancel{false};
    std::string target;
    ReverseRendersOptions o;
    o.folderRoot = root.path().string();
    o.budgetBytes = 4LL * 1024 * 1024;
    // The wrapper runs the real renderer on the render's thread and writes to locals of this test,
    // which is why the test waits for returned before it reads them.
    o.renderFile = [&](const std::string& source, double in, double consumed, const std::string& to,
                       const ReverseRenderOptions& options) {
        target = to;
        auto r = renderReversedFile(source, in, consumed, to, options);
        sawCancel = options.cancel != nullptr && options.cancel->load();
        wroteFile = r.has_value() && r->has_value();
        // Set last, so that whoever sees it true also sees target, sawCancel and wroteFile as they
        // were written before it.
        returned = true;
        return r;
    };
    int rebuilds = 0;
    auto renders = std::make_unique<ReverseRenders>([&] { ++rebuilds; }, o);
    MediaItem item = mediaAt(s.minute);
    // A whole minute of video, so the render is still busy when the session ends.
    TimelineClip clip = reversedClip(item, 0, 60);
    renders->startReverseRender(*clip, item);
    // The folder appearing under the root shows that the render has got as far as making it; only
    // then is there something to cancel.
    ASSERT_TRUE(waitFor([&] { return !names(root.path()).empty(); }));
    const fs::path folder = root.path() / names(root.path()).at(0);
    renders.reset();
    // Cancelled, not finished: the render stops between frames and leaves no copy.
    ASSERT_TRUE(waitFor([&] { return returned.load(); }, 120'000));
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(wroteFile);
    EXPECT_FALSE(fs::exists(target));
    // The folder may outlast the renders object for as long as the render thread holds on to it,
    // so its removal is awaited.
    ASSERT_TRUE(waitFor([&] { return !fs::exists(folder); }, 30'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 0);
}

// The session's end does not wait for a render under way: a render held open until
// after the end sees the cancel and is let go by the test alone.
TEST(ReverseRendersTest, EndingTheSessionDoesNotWaitForARenderUnderWay) {
    Sources& s = Sources::shared();
    fx::TempDir root;
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    bool released = false;
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> releasedByTest{false};
    std::atomic<bool> returned{false};
    ReverseRendersOptions o;
    o.folderRoot = root.path().string();
    o.renderFile = [&](const std::string&, double, double, const std::string&, const ReverseRenderOptions& options)
        -> ve_core::expected<std::optional<std::string>, ReverseRenderError> {
        std::unique_lock lock(m);
        started = true;
        cv.notify_all();
        // A generous guard so a waiting end fails the test instead of hanging it.
        releasedByTest = cv.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
        sawCancel = options.cancel != nullptr && options.cancel->load();
        returned = true;
        return std::optional<std::string>{};
    };
    auto renders = std::make_unique<ReverseRenders>([] {}, o);
    MediaItem item = mediaAt(s.minute);
    TimelineClip clip = reversedClip(item, 0, 60);
    renders->startReverseRender(*clip, item);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return started;
    }));
    renders.reset();
    // Had reset() waited for the render, it could have come back only after the guard ran out, and
    // returned would be true by now.
    EXPECT_FALSE(returned);  // the render is still held open by the test
    {
        std::lock_guard lock(m);
        // Changed under the mutex, so the render cannot miss it between testing the flag and going
        // to sleep.
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(waitFor([&] { return returned.load(); }));
    EXPECT_TRUE(releasedByTest);
    EXPECT_TRUE(sawCancel);
}

TEST(ReverseRendersTest, AnExportHoldingTheFolderKeepsItUntilItEnds) {
    Sources& s = Sources::shared();
    fx::TempDir root;
    Counted c(root.path().string());
    MediaItem item = mediaAt(s.minute);
    TimelineClip clip = reversedClip(item, 3, 1);
    // Three owners now keep the folder: the renders, the handle taken below and this file. They
    // are dropped one at a time, and the copy must survive all but the last.
    auto file = c.renders->renderForExport(*clip, item);
    ASSERT_TRUE(file.has_value()) << file.error();
    auto held = c.renders->folderHandle();
    ASSERT_NE(held, nullptr);
    c.renders.reset();
    EXPECT_TRUE(fs::exists(file->path));
    held.reset();
    EXPECT_TRUE(fs::exists(file->path));  // the export's own copy of the file handle
    // Worked out before the file value is replaced, because its path goes with it.
    const fs::path folder = held ? held->path() : fs::path(file->path).parent_path();
    // Assigning an error destroys the value held before, and with it the last handle on the
    // folder.
    file = ve_core::unexpected(std::string("done"));
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace kestrova::render::testing

namespace kestrova::render::testing {
namespace {

// Stands in for the editor session: what attach() needs of it.
class FakeSession : public QObject {
public:
    // Called when a copy is ready, in place of a real preview rebuild; the test waits for the
    // count to reach one.
    void rebuildPreview() { ++rebuilds; }
    int rebuilds = 0;
};

TEST(ReverseRendersTest, AttachedRendersLiveAndDieWithTheirSession) {
    Sources& s = Sources::shared();
    fx::TempDir root;
    auto session = std::make_unique<FakeSession>();
    ReverseRendersOptions o;
    o.folderRoot = root.path().string();
    // The session owns the renders as its Qt child, so nothing is deleted here. The QPointer turns
    // null by itself when the session takes the child down with it.
    QPointer<ReverseRenders> renders = ReverseRenders::attach(*session, o);
    ASSERT_NE(renders, nullptr);
    EXPECT_EQ(renders->parent(), session.get());
    MediaItem item = mediaAt(s.minute);
    renders->startReverseRender(*reversedClip(item, 4, 1), item);
    ASSERT_TRUE(waitFor([&] { return session->rebuilds == 1; }));
    session.reset();
    EXPECT_TRUE(renders.isNull());
    // The render's own thread lets go of its copy after it has told the main thread,
    // so the folder goes when that thread is done, not necessarily by now.
    EXPECT_TRUE(waitFor([&] { return names(root.path()).empty(); })) << names(root.path()).size();
}

}  // namespace
}  // namespace kestrova::render::testing
