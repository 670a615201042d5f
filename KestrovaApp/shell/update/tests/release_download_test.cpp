/*
 * Runs downloadRelease() against a scripted local server and checks the file it leaves, its
 * progress reports and its errors. Most tests sign a generated payload, script a reply for it and
 * download it into a temporary folder. Bad replies alter the bytes or the length while the signed
 * update stays the same, so the download has to notice the difference. A stepping clock makes the
 * limit on progress reports testable without waiting, while the cancel test uses real time.
 */
#include "shell/update/release_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "release_fixture.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_test_http/fake_server.hpp"

namespace kestrova::shell::update {
namespace {

using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;
using namespace std::chrono_literals;

using test::platform;

// Moves on by a fixed step each time it is read: one read per written piece.
class SteppingClock final : public ve_core::SteadyClock {
public:
    explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
    // now() is const in the base class, so the time it moves on is mutable, and the mutex lets
    // other threads read it meanwhile.
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        now_ += step_;
        return now_;
    }
    // Without moving on.
    std::chrono::steady_clock::time_point current() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

private:
    std::chrono::milliseconds step_;
    mutable std::mutex mutex_;
    mutable std::chrono::steady_clock::time_point now_{};
};

// Gives the same bytes on each run: 7, 138, 18 and so on. The pattern repeats after 251 bytes,
// which does not divide the piece sizes used here, so neighbouring pieces differ.
std::string payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

ScriptedReply archiveReply(const std::string& bytes) {
    ScriptedReply r = ScriptedReply::text(200, bytes);
    r.content_type = "application/zstd";
    return r;
}

TEST(ReleaseDownload, WritesTheCheckedArchivePrivatelyAndReportsThrottledProgress) {
    FakeServer server;
    ve_test::TempDir tmp;
    // 5 MiB in pieces of 64 KiB makes 80 pieces, the number the report limit below is based on.
    const std::string bytes = payload(5 << 20);
    ScriptedReply reply = archiveReply(bytes);
    reply.piece_size = 64 * 1024;
    server.script("GET", "/a.tar.zst", reply);
    const AppUpdate u = test::signedUpdate(bytes, "0.3.0", platform, server.base_url() + "/a.tar.zst");

    SteppingClock clock(50ms);
    std::vector<std::pair<double, std::chrono::steady_clock::time_point>> reports;
    DownloadSettings settings;
    settings.clock = &clock;
    // Uses current(), since a call to now() would move the clock on and upset the spacing being
    // measured.
    settings.progress = [&](double f) { reports.emplace_back(f, clock.current()); };
    // Neither folder exists yet, so the download has to create them, and the permissions checked
    // below are those it sets.
    const auto folder = tmp.path() / "cache" / "updates";
    auto file = downloadRelease(u, folder, settings);
    ASSERT_TRUE(file.has_value()) << file.error().text();
    EXPECT_EQ(test::readFile(*file), bytes);
    EXPECT_TRUE(file->filename().string().starts_with("kestrova-update-"));
    EXPECT_TRUE(file->filename().string().ends_with(".tar.zst"));
    // Only the owner may enter the folder or read the file. The mask limits the comparison to the
    // ordinary permission bits.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms(0700));
    EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));

    // Makes sure there is enough to compare; with no reports the loop below would pass without
    // checking anything.
    ASSERT_GE(reports.size(), 5u);
    // 80 pieces at 0.05 s each: a report at most every 0.15 s, rising.
    EXPECT_LE(reports.size(), 80u * 50 / 150 + 1);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].first, reports[i - 1].first);
        // The clock moves in steps of 50 ms, so a gap above 150 ms is really at least 200 ms.
        EXPECT_GT(reports[i].second - reports[i - 1].second, 150ms);
    }
    EXPECT_LE(reports.back().first, 1.0);
}

TEST(ReleaseDownload, ChunkedReplyWithoutLengthReportsNothingAndSucceeds) {
    FakeServer server;
    ve_test::TempDir tmp;
    const std::string bytes = payload(300 * 1024);
    ScriptedReply reply = archiveReply(bytes);
    // A chunked reply states no total length up front. The signed size is known all the same, but
    // this test expects no fraction to be reported from it.
    reply.chunked = true;
    reply.piece_size = 16 * 1024;
    server.script("GET", "/a", reply);
    const AppUpdate u = test::signedUpdate(bytes, "0.3.0", platform, server.base_url() + "/a");
    int reports = 0;
    DownloadSettings settings;
    settings.progress = [&](double) { ++reports; };
    auto file = downloadRelease(u, tmp.path(), settings);
    ASSERT_TRUE(file.has_value()) << file.error().text();
    EXPECT_EQ(reports, 0);
}

// One bad reply, the exact error text it must give, and a name that tells which case failed.
struct FailureCase {
    const char* name;
    ScriptedReply reply;
    std::string expected;
};

TEST(ReleaseDownload, EveryBadReplyFailsAndLeavesNothing) {
    const std::string bytes = payload(200 * 1024);
    std::string flipped = bytes;
    // Flipping one bit keeps the length the same, so the checksum is the check that has to catch
    // it.
    flipped[1000] = static_cast<char>(flipped[1000] ^ 1);
    std::vector<FailureCase> cases;
    cases.push_back({"404", ScriptedReply::text(404, "missing"), "update download failed: HTTP 404 Not Found"});
    cases.push_back({"one flipped byte", archiveReply(flipped), "update archive checksum mismatch"});
    {
        ScriptedReply r = archiveReply(bytes);
        // The connection ends after 102400 of 204800 bytes, which must be reported as a wrong size
        // and not as a checksum error.
        r.close_after = bytes.size() / 2;
        cases.push_back({"close after half", r, "update archive size mismatch"});
    }
    {
        ScriptedReply r = archiveReply(bytes);
        // Every byte of the payload is right here; the stated length alone differs from the signed
        // size.
        r.declared_length = bytes.size() + 1;
        cases.push_back({"length one too many", r, "update archive size mismatch"});
    }
    {
        // Without a stated length the excess shows only while the body arrives, so the bytes have
        // to be counted as they come.
        ScriptedReply r = archiveReply(bytes + "more bytes than promised");
        r.chunked = true;
        r.piece_size = 4096;
        cases.push_back({"chunked and too long", r, "update archive size mismatch"});
    }
    {
        // One byte short and with no stated length, so this can be noticed only when the body has
        // ended.
        ScriptedReply r = archiveReply(bytes.substr(0, bytes.size() - 1));
        r.chunked = true;
        cases.push_back({"chunked and short", r, "update archive size mismatch"});
    }
    // A new server and folder for each case, so a file left by one case cannot be blamed on
    // another.
    for (const auto& c : cases) {
        FakeServer server;
        ve_test::TempDir tmp;
        server.script("GET", "/a", c.reply);
        const AppUpdate u = test::signedUpdate(bytes, "0.3.0", platform, server.base_url() + "/a");
        DownloadSettings settings;
        auto file = downloadRelease(u, tmp.path() / "updates", settings);
        ASSERT_FALSE(file.has_value()) << c.name;
        EXPECT_EQ(file.error().text(), c.expected) << c.name;
        // No partial file may stay behind, whichever check refused the reply.
        EXPECT_TRUE(test::namesIn(tmp.path() / "updates").empty()) << c.name;
    }
}

TEST(ReleaseDownload, LengthMismatchStopsBeforeAnyBodyByteIsKept) {
    FakeServer server;
    ve_test::TempDir tmp;
    const std::string bytes = payload(1 << 20);
    ScriptedReply r = archiveReply(bytes);
    // The reply states 1048577 bytes while the signed size is 1048576, so it can be refused from
    // the header alone.
    r.declared_length = bytes.size() + 1;
    server.script("GET", "/a", r);
    AppUpdate u = test::signedUpdate(bytes, "0.3.0", platform, server.base_url() + "/a");
    int progress = 0;
    DownloadSettings settings;
    settings.progress = [&](double) { ++progress; };
    auto file = downloadRelease(u, tmp.path(), settings);
    ASSERT_FALSE(file.has_value());
    // Progress is the sign that body bytes were taken in, so there must be none.
    EXPECT_EQ(progress, 0);
}

TEST(ReleaseDownload, CancelStopsAHeldTransferWithinASecond) {
    FakeServer server;
    ve_test::TempDir tmp;
    const std::string bytes = payload(1 << 20);
    ScriptedReply r = archiveReply(bytes);
    // The reply is held after 100 KiB of 1 MiB, so the download cannot finish by itself and has to
    // be ended by the flag.
    r.hold_after = 100 * 1024;
    server.script("GET", "/a", r);
    const AppUpdate u = test::signedUpdate(bytes, "0.3.0", platform, server.base_url() + "/a");
    std::atomic<bool> cancel{false};
    DownloadSettings settings;
    settings.cancel = &cancel;
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        // Taken just before the flag is set, so the measured time covers the whole reaction to it.
        stoppedAt = std::chrono::steady_clock::now();
        cancel = true;
    });
    auto file = downloadRelease(u, tmp.path(), settings);
    const auto ended = std::chrono::steady_clock::now();
    // Joined before the first ASSERT, which may leave the test early and would then destroy a
    // joinable thread. It also makes stoppedAt ready to read here.
    canceller.join();
    ASSERT_FALSE(file.has_value());
    ASSERT_TRUE(stoppedAt.has_value());
    EXPECT_LT(ended - *stoppedAt, 1s);
    EXPECT_TRUE(test::namesIn(tmp.path()).empty());
}

}  // namespace
}  // namespace kestrova::shell::update
