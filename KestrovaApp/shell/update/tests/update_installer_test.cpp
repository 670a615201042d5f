/*
 * Runs a real UpdateInstaller against a scripted local HTTP server and a throwaway install tree,
 * then checks the phases it reports, the files it leaves and the callbacks it makes. The Install
 * fixture owns the server, the tree and the recorders, and options() connects them to the
 * installer through lambdas that point back at the fixture. A typical test scripts a reply for the
 * archive, builds an installer, hands it a signed offer and pumps the Qt event loop with waitFor
 * until quitting is asked for or the phase is Failed. The last two tests need no fixture and cover
 * the values exchanged with QML.
 */
#include "shell/update/update_installer.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "release_fixture.hpp"
#include "shell/update/release_marker.hpp"
#include "shell/update/update_checker.hpp"
#include "ve_core/log.hpp"
#include "ve_core/url_opener.hpp"
#include "ve_test/scoped_env.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_test_http/fake_server.hpp"

namespace kestrova::shell::update {
namespace {

using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;
using namespace std::chrono_literals;

using test::platform;

// Moves on by a fixed step each time it is read: the download reads it once per piece.
class SteppingClock final : public ve_core::SteadyClock {
public:
    // The interface makes this const, so the state it advances is mutable. The lock keeps each 50
    // ms step whole if reads come from different threads.
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        now_ += 50ms;
        return now_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::chrono::steady_clock::time_point now_{};
};

// Tests the condition before the limit, so one that already holds returns true without handling
// any event. Otherwise it handles events in slices of at most 10 ms. A condition that is never
// true turns this into a pump of fixed length, which tests use to let late signals arrive.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Everything an install touches, recorded: the server, the installed tree, the
// opener, the quit path and the restart.
class Install : public ::testing::Test {
public:
    void SetUp() override {
        root = test::makeInstallTree(tmp.path(), platform);
        updates = tmp.path() / "cache" / "updates";
        // The handler gets a view, so it stores a copy of the text, and it reports success so that
        // the installer takes the page as opened.
        opener = std::make_unique<ve_core::ScopedUrlOpener>([this](std::string_view url) {
            opened.emplace_back(url);
            return ve_core::expected<void, std::string>();
        });
    }

    // The lambdas hold the fixture's address, so an installer must be destroyed before the
    // fixture; here each is local to a test. They read root, writable and updates when called, so
    // a test may change those after this returns, while the key, platform and swap are settled
    // now.
    InstallerOptions options() {
        InstallerOptions o;
        o.base = [this] { return server.base_url(); };
        o.platform = platform;
        o.key = test::testKey().publicKey;
        o.executable = [this] { return root / "bin" / "kestrova"; };
        // The flag can only take permission away: when it is true, userMayWrite still decides.
        o.writable = [this](const std::filesystem::path& p) { return writable && userMayWrite(p); };
        o.updates = [this] { return std::optional(updates); };
        o.clock = &clock;
        o.quit = [this] { ++quits; };
        o.restart = [this](const std::string& program) { restarts.push_back(program); };
        o.swap = SwapOperations::system();
        return o;
    }

    // The URL names 0.3.0 whatever version is passed, because that is the path the tests script on
    // the server.
    AppUpdate offer(const std::string& archive, const std::string& version = "0.3.0") {
        return test::signedUpdate(archive, version, platform, server.base_url() + "/files/kestrova-0.3.0.tar.zst");
    }

    std::string releaseArchive(std::size_t programBytes = 64) {
        return test::buildArchive(test::releaseEntries("0.3.0", platform, programBytes));
    }

    // Lists what a finished or failed install should have removed: strange names beside the tree
    // and anything in the updates folder. Set-aside old trees are skipped because a successful
    // swap keeps one.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& n : test::namesIn(root.parent_path())) {
            if (n != "kestrova" && !n.starts_with(".kestrova-old-")) out.push_back(n);
        }
        for (const auto& n : test::namesIn(updates)) out.push_back(n);
        return out;
    }

    // Counts by path prefix, so requests for anything outside /files/ do not disturb the number.
    std::size_t archiveRequests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path.starts_with("/files/") ? 1 : 0;
        return n;
    }

    ve_test::TempDir tmp;
    FakeServer server;
    SteppingClock clock;
    std::filesystem::path root;
    std::filesystem::path updates;
    std::vector<std::string> opened;
    // Declared after the list its handler fills, so it is destroyed first and the handler cannot
    // write to a dead vector.
    std::unique_ptr<ve_core::ScopedUrlOpener> opener;
    bool writable = true;
    int quits = 0;
    std::vector<std::string> restarts;
};

TEST_F(Install, DownloadsChecksSwapsAndAsksToQuitAndRestart) {
    const std::string archive = releaseArchive(5 << 20);
    ScriptedReply reply = ScriptedReply::text(200, archive);
    reply.piece_size = 64 * 1024;
    server.script("GET", "/files/kestrova-0.3.0.tar.zst", reply);
    UpdateInstaller installer(options());
    std::vector<Phase> phases;
    QObject::connect(&installer, &UpdateInstaller::phaseChanged, [&] { phases.push_back(installer.phase()); });

    const AppUpdate u = offer(archive);
    installer.installUpdate(u);
    // No event has been handled since the call, so the installer must enter Downloading inside
    // installUpdate itself.
    ASSERT_EQ(installer.phase().kind, Phase::Kind::Downloading);
    EXPECT_EQ(installer.phase().fraction, 0.0);
    installer.installUpdate(u);  // a click during the download does nothing
    ASSERT_TRUE(waitFor([&] { return quits > 0; }));
    // Pumps a little longer so that a second quit, restart or phase change would show in the
    // checks below. The result is ignored because it is false by design.
    waitFor([] { return false; }, 200ms);

    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases.front(), (Phase{Phase::Kind::Downloading, 0, {}}));
    EXPECT_EQ(phases.back().kind, Phase::Kind::Installing);
    double last = 0;
    std::size_t fractions = 0;
    // Skips the opening zero and the closing Installing; what lies between must be Downloading
    // with strictly rising fractions.
    for (std::size_t i = 1; i + 1 < phases.size(); ++i) {
        ASSERT_EQ(phases[i].kind, Phase::Kind::Downloading);
        EXPECT_GT(phases[i].fraction, last);
        last = phases[i].fraction;
        ++fractions;
    }
    // The archive spans about 80 pieces at 0.05 s each: at most one fraction per 0.15 s.
    EXPECT_GE(fractions, 3u);
    // For an archive of exactly 5 MiB this is 80 + 1 = 81 pieces, 81 * 50 = 4050 ms on the
    // stepping clock, 4050 / 150 = 27 intervals, and so at most 28 fractions.
    EXPECT_LE(fractions, (archive.size() / (64 * 1024) + 1) * 50 / 150 + 1);

    EXPECT_EQ(readMarker(root)->version, "0.3.0");
    // The mask keeps the setuid, setgid and sticky bits too, so any of them being set would fail
    // the comparison with 0755.
    EXPECT_EQ(std::filesystem::status(root / "bin" / "kestrova").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    std::vector<std::string> old;
    for (const auto& n : test::namesIn(root.parent_path())) {
        if (n.starts_with(".kestrova-old-")) old.push_back(n);
    }
    // The replaced tree is kept whole beside the new one, with its own marker and program, rather
    // than deleted.
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(readMarker(root.parent_path() / old[0])->version, "0.2.0");
    EXPECT_EQ(test::readFile(root.parent_path() / old[0] / "bin" / "kestrova"), "old program 0.2.0");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(quits, 1);
    // The restart uses the installed path, which holds the new program once the swap is done.
    EXPECT_EQ(restarts, std::vector<std::string>{(root / "bin" / "kestrova").string()});
    EXPECT_TRUE(opened.empty());
    // One request in all shows that the second installUpdate above started no second download.
    EXPECT_EQ(archiveRequests(), 1u);
}

// A chunked reply announces no total length, so there is nothing to measure progress against. The
// exact list of two phases also shows that no repeated zero is signalled.
TEST_F(Install, ChunkedReplyStaysAtZeroUntilInstalling) {
    const std::string archive = releaseArchive(1 << 20);
    ScriptedReply reply = ScriptedReply::text(200, archive);
    reply.chunked = true;
    reply.piece_size = 32 * 1024;
    server.script("GET", "/files/kestrova-0.3.0.tar.zst", reply);
    UpdateInstaller installer(options());
    std::vector<Phase> phases;
    QObject::connect(&installer, &UpdateInstaller::phaseChanged, [&] { phases.push_back(installer.phase()); });
    installer.installUpdate(offer(archive));
    ASSERT_TRUE(waitFor([&] { return quits > 0; }));
    EXPECT_EQ(phases, (std::vector<Phase>{{Phase::Kind::Downloading, 0, {}}, {Phase::Kind::Installing, 0, {}}}));
    EXPECT_EQ(readMarker(root)->version, "0.3.0");
}

TEST_F(Install, TwoRenamesInstallTheSameTreeWhenTheExchangeIsRefused) {
    const std::string archive = releaseArchive();
    server.script("GET", "/files/kestrova-0.3.0.tar.zst", ScriptedReply::text(200, archive));
    auto o = options();
    // EINVAL is what Linux answers when a file system does not support an atomic exchange, so the
    // installer has to fall back to plain renames.
    o.swap.exchange = [](const auto&, const auto&) { return EINVAL; };
    UpdateInstaller installer(o);
    installer.installUpdate(offer(archive));
    ASSERT_TRUE(waitFor([&] { return quits > 0; }));
    EXPECT_EQ(readMarker(root)->version, "0.3.0");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, AFailedSwapRestoresTheTreeAndFails) {
    const std::string archive = releaseArchive();
    server.script("GET", "/files/kestrova-0.3.0.tar.zst", ScriptedReply::text(200, archive));
    const auto before = test::treeHash(root);
    auto o = options();
    o.swap.exchange = [](const auto&, const auto&) { return EINVAL; };
    auto real = o.swap.rename;
    auto calls = std::make_shared<int>(0);
    // Only the second rename fails; the first and any later one are real, which lets the installer
    // move the old tree back. The count sits behind a shared pointer so that copies of this
    // function share it.
    o.swap.rename = [real, calls](const auto& a, const auto& b) { return ++*calls == 2 ? EIO : real(a, b); };
    UpdateInstaller installer(o);
    installer.installUpdate(offer(archive));
    ASSERT_TRUE(waitFor([&] { return installer.phase().kind == Phase::Kind::Failed; }));
    EXPECT_EQ(installer.phase().message, "could not replace the program folder: Input/output error (os error 5)");
    // The hash was taken before the installer existed, so equality means the tree came back with
    // nothing changed that the hash covers.
    EXPECT_EQ(test::treeHash(root), before);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(opened, std::vector<std::string>{server.base_url() + "/download"});
    EXPECT_EQ(quits, 0);
}

// One broken transfer: how to turn the good archive into a reply, and the message the installer
// must end with. The offer is always signed for the undamaged archive, so only the reply is at
// fault.
struct DownloadFailure {
    const char* name;
    std::function<ScriptedReply(const std::string& archive)> reply;
    std::string message;
};

TEST_F(Install, DownloadFailuresEndInFailedAndLeaveTheTreeAlone) {
    const std::string archive = releaseArchive(256 * 1024);
    const std::vector<DownloadFailure> cases = {
        {"404", [](const std::string&) { return ScriptedReply::text(404, "gone"); },
         "update download failed: HTTP 404 Not Found"},
        {"flipped byte",
         [](std::string a) {
             // Flips a single bit and keeps the length, so a size check passes and only the
             // checksum can catch it.
             a[a.size() / 2] = static_cast<char>(a[a.size() / 2] ^ 0x20);
             return ScriptedReply::text(200, a);
         },
         "update archive checksum mismatch"},
        {"closed half way",
         [](const std::string& a) {
             auto r = ScriptedReply::text(200, a);
             r.close_after = a.size() / 2;
             return r;
         },
         "update archive size mismatch"},
        {"length one too many",
         [](const std::string& a) {
             auto r = ScriptedReply::text(200, a);
             r.declared_length = a.size() + 1;
             return r;
         },
         "update archive size mismatch"},
        {"chunked and too long",
         [](const std::string& a) {
             // Without an announced length, the four extra bytes can be noticed only by counting
             // what arrives.
             auto r = ScriptedReply::text(200, a + "tail");
             r.chunked = true;
             r.piece_size = 8192;
             return r;
         },
         "update archive size mismatch"},
    };
    const auto before = test::treeHash(root);
    // The cases share one fixture, so the list of opened pages is cleared and the reply scripted
    // anew each time. Each case needs its own installer because Failed is final: a later
    // installUpdate on the same one does nothing.
    for (const auto& c : cases) {
        opened.clear();
        server.script("GET", "/files/kestrova-0.3.0.tar.zst", c.reply(archive));
        UpdateInstaller installer(options());
        ve_core::log::Capture capture;
        installer.installUpdate(offer(archive));
        ASSERT_TRUE(waitFor([&] { return installer.phase().kind == Phase::Kind::Failed; })) << c.name;
        EXPECT_EQ(installer.phase().message, c.message) << c.name;
        EXPECT_EQ(test::treeHash(root), before) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
        EXPECT_EQ(opened, std::vector<std::string>{server.base_url() + "/download"}) << c.name;
        // Each failure must be logged as one warning, neither silently dropped nor repeated at
        // several levels of the code.
        std::size_t warnings = 0;
        for (const auto& r : capture.records()) {
            if (r.target == "kestrova::update" && r.level == spdlog::level::warn) ++warnings;
        }
        EXPECT_EQ(warnings, 1u) << c.name;
        // The server's request list grows over all cases, so the second click is measured against
        // the count just before it and not against one.
        const auto requests = archiveRequests();
        installer.installUpdate(offer(archive));  // a second click does nothing
        EXPECT_EQ(installer.phase().kind, Phase::Kind::Failed);
        EXPECT_EQ(archiveRequests(), requests) << c.name;
        EXPECT_EQ(opened.size(), 1u) << c.name;
    }
    EXPECT_EQ(quits, 0);
}

TEST_F(Install, RefusedArchiveFailsWithTheEntry) {
    auto entries = test::releaseEntries("0.3.0", platform);
    // This entry climbs out of the archive's top folder. It follows the valid entries, so the
    // leftovers check also covers whatever was unpacked before the refusal.
    entries.push_back({"kestrova/../evil", test::EntryType::File, "x", 0644, {}});
    const std::string archive = test::buildArchive(entries);
    server.script("GET", "/files/kestrova-0.3.0.tar.zst", ScriptedReply::text(200, archive));
    UpdateInstaller installer(options());
    installer.installUpdate(offer(archive));
    ASSERT_TRUE(waitFor([&] { return installer.phase().kind == Phase::Kind::Failed; }));
    EXPECT_TRUE(installer.phase().message.starts_with("update archive rejected: kestrova/../evil: "));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "evil"));
    EXPECT_TRUE(leftovers().empty());
}

// The archive is intact and matches its offer; only the signing key differs from the one in
// options(), so the signature check alone must stop the install.
TEST_F(Install, AnOfferSignedByAnotherKeyIsNeverUnpacked) {
    const std::string archive = releaseArchive();
    server.script("GET", "/files/kestrova-0.3.0.tar.zst", ScriptedReply::text(200, archive));
    UpdateInstaller installer(options());
    installer.installUpdate(test::signedUpdate(archive, "0.3.0", platform,
                                               server.base_url() + "/files/kestrova-0.3.0.tar.zst", test::otherKey()));
    ASSERT_TRUE(waitFor([&] { return installer.phase().kind == Phase::Kind::Failed; }));
    EXPECT_EQ(installer.phase().message, "update signature does not verify");
    EXPECT_TRUE(leftovers().empty());
}

// One reason for not updating in place; arrange may change the fixture, the options or both before
// the installer is built.
struct PageCase {
    const char* name;
    std::function<void(Install&, InstallerOptions&)> arrange;
};

// The checks follow installUpdate with no event handling between, so the decision must fall inside
// the call: the phase stays Idle, the page opens and no archive is requested.
TEST_F(Install, WhereTheProgramCannotReplaceItselfTheDownloadPageOpens) {
    const std::vector<PageCase> cases = {
        {"no marker", [](Install& t, InstallerOptions&) { std::filesystem::remove(t.root / "share/kestrova/release.json"); }},
        {"parent not writable", [](Install& t, InstallerOptions&) { t.writable = false; }},
        {"no key built in", [](Install&, InstallerOptions& o) { o.key.reset(); }},
        {"marker of another platform",
         [](Install& t, InstallerOptions&) {
             std::ofstream(t.root / "share/kestrova/release.json", std::ios::trunc) << writeMarker("0.2.0", "linux-aarch64");
         }},
        {"not under bin/kestrova",
         [](Install& t, InstallerOptions& o) { o.executable = [&t] { return t.root / "kestrova"; }; }},
    };
    const std::string archive = releaseArchive();
    for (const auto& c : cases) {
        // Earlier cases remove or overwrite the marker and clear the writable flag, so both are
        // restored before the next one.
        root = test::makeInstallTree(tmp.path(), platform);
        writable = true;
        opened.clear();
        auto o = options();
        c.arrange(*this, o);
        UpdateInstaller installer(o);
        installer.installUpdate(offer(archive));
        EXPECT_EQ(installer.phase().kind, Phase::Kind::Idle) << c.name;
        EXPECT_EQ(opened, std::vector<std::string>{server.base_url() + "/download"}) << c.name;
        EXPECT_EQ(archiveRequests(), 0u) << c.name;
    }
}

TEST_F(Install, QuittingDuringAHeldDownloadStopsItAndLeavesNoFile) {
    const std::string archive = releaseArchive(1 << 20);
    ScriptedReply reply = ScriptedReply::text(200, archive);
    // The reply stops after 200 KiB of a program of 1 MiB, so the download is still running when
    // stop() is called.
    reply.hold_after = 200 * 1024;
    server.script("GET", "/files/kestrova-0.3.0.tar.zst", reply);
    UpdateInstaller installer(options());
    installer.installUpdate(offer(archive));
    // A name in the updates folder shows that the download has created its file, so the later
    // check for an empty folder means something.
    ASSERT_TRUE(waitFor([&] { return !test::namesIn(updates).empty(); }));
    std::this_thread::sleep_for(200ms);
    const auto began = std::chrono::steady_clock::now();
    installer.stop();
    // The server holds the rest for good: a stop that waited for it would never end.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    // Checked without pumping events, so stop() must have removed the partial file by the time it
    // returns.
    EXPECT_TRUE(test::namesIn(updates).empty());
    EXPECT_TRUE(leftovers().empty());
    // Gives a late failure the chance to arrive; a deliberate stop must not open the download
    // page.
    waitFor([] { return false; }, 100ms);
    EXPECT_TRUE(opened.empty());
}

// Uses options with no callbacks set, so building the installer and reading its phase must work
// without them.
TEST(UpdateInstallerValue, PhaseAsQmlSeesIt) {
    InstallerOptions o;
    UpdateInstaller installer(o);
    EXPECT_EQ(installer.phaseValue().value(QStringLiteral("kind")).toString(), QStringLiteral("idle"));
    installer.install(QVariant());  // nothing offered: nothing happens
    EXPECT_EQ(installer.phase().kind, Phase::Kind::Idle);
}

TEST(UpdateVariant, RoundTripsThroughQml) {
    AppUpdate u = test::signedUpdate("bytes", "0.3.0", platform, "https://example.com/a");
    // Set after signing, since this test checks only that the fields survive the conversion, not
    // that the signature verifies.
    u.notes = "Faster <b>export</b>";
    u.mandatory = true;
    EXPECT_EQ(updateFromVariant(updateToVariant(u)), u);
    EXPECT_FALSE(updateFromVariant(QVariant()).has_value());
    // A version alone is not enough for an update, so an incomplete map gives none rather than a
    // partly filled value.
    EXPECT_FALSE(updateFromVariant(QVariantMap{{QStringLiteral("version"), QStringLiteral("1")}}).has_value());
}

}  // namespace
}  // namespace kestrova::shell::update
