/*
 * Drives a whole EditorController through settings, sharing, leaving, loading, saving and marker
 * renames, against fakes that record the engine calls. A typical test opens the editor, clears the
 * recorded calls with fake::reset(), scripts replies with answer() or fail(), acts, then checks
 * both the visible state and the calls made. Deferred work has to be flushed before the checks:
 * settle() for saves, drain() for the conversation worker and the hand-driven clock for timed
 * work. ReviewHost is shared by the whole process, so tests that change it put it back to rest.
 */
#include "assistant/engine_conversation.hpp"
#include "editor_test_support.hpp"
#include "versions/review_host.hpp"

namespace kestrova::timeline::testing {
namespace {

using editor_model::EditorTab;
using versions::ReviewHost;
using Actions = EditorTest;

ffi::FfiAuthStatus signedInStatus(bool on) {
    ffi::FfiAuthStatus s;
    s.signed_in = on;
    s.email = on ? "ada@example.com" : "";
    return s;
}

TEST_F(Actions, OpeningTheSettingsCallsNothingClosingThemRereadsAndRestoresTheChat) {
    auto& e = open();
    fake::reset();
    e.openSettings();
    EXPECT_TRUE(e.core()->showSettings());
    EXPECT_TRUE(operationsCalled().empty());

    // Scripted only now, after the settings are open, because closing them is what reads the
    // sign-in status and the preferences.
    answer("auth_status", signedInStatus(true));
    auto prefs = ffi::default_settings();
    prefs.track_height = "tall";
    answer("settings_get", prefs);
    // The import is made to fail on purpose: the checks below still expect the user to be signed
    // in and the new track height applied.
    fail("brain_import_conversation", ffi::FfiError::Io("no session"));
    assistantHooks->snapshot = "S";
    e.core()->setShowSettings(false);
    // The import waits its turn on the engine's conversation worker, never here.
    assistant::EngineConversation::shared().drain();
    // The order matters too: the import comes last, once the status read has shown a change from
    // signed out to signed in.
    EXPECT_EQ(operationsCalled(),
              (std::vector<std::string>{"auth_status", "settings_get", "brain_import_conversation"}));
    const auto imports = callsOf("brain_import_conversation");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(textArgs(imports[0]), std::vector<std::string>{"S"});
    EXPECT_EQ(imports[0].thread, "kestrova.brain");
    EXPECT_TRUE(e.core()->signedIn());
    // The exact double that 58 * 1.4 yields. EXPECT_EQ compares without tolerance, so writing 81.2
    // here would fail.
    EXPECT_EQ(e.layout()->trackH(), 81.19999999999999);

    // Already signed in: no second import.
    fake::reset();
    // The reset also dropped the scripted replies, so the signed-in status is given again; the
    // editor itself still remembers the first sign-in.
    answer("auth_status", signedInStatus(true));
    e.openSettings();
    e.core()->setShowSettings(false);
    assistant::EngineConversation::shared().drain();
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"auth_status", "settings_get"}));
}

// Same sign-in as above but with no snapshot set on the assistant hooks, so there is nothing to
// import.
TEST_F(Actions, WithoutACurrentChatSigningInImportsNothing) {
    auto& e = open();
    fake::reset();
    answer("auth_status", signedInStatus(true));
    e.openSettings();
    e.core()->setShowSettings(false);
    // Without the drain, an import still waiting on the worker would go uncounted and the zero
    // would prove nothing.
    assistant::EngineConversation::shared().drain();
    EXPECT_EQ(countCalls("brain_import_conversation"), 0);
}

TEST_F(Actions, ShareAndExportFollowTheCompositionAndTheReviewHost) {
    struct Case {
        const char* name;
        bool composition;
        ReviewHost::State host;
        bool hostSharesThisProject;
        bool expectTabReview;
        int expectExports;
        bool expectExportSheet;
    };
    // Three rules in one table. Sharing opens the review tab when something is built, or when the
    // host is already live for this very project. An export starts only when something is built
    // and the host is idle, so exporting, live and failed all give 0. The export sheet depends on
    // the composition alone.
    const Case cases[] = {
        {"nothing built", false, ReviewHost::State::idle, false, false, 0, false},
        {"nothing built, live for this project", false, ReviewHost::State::live, true, true, 0, false},
        {"nothing built, live for another project", false, ReviewHost::State::live, false, false, 0, false},
        {"built and idle", true, ReviewHost::State::idle, false, true, 1, true},
        {"built and exporting", true, ReviewHost::State::exporting, false, true, 0, true},
        {"built and live", true, ReviewHost::State::live, true, true, 0, true},
        {"built after a failure", true, ReviewHost::State::failed, false, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the editor opens, so it starts out facing this host state. The path "/x"
        // stands for some other project.
        ReviewHost::shared().setState(c.host, QStringLiteral("detail"),
                                      c.hostSharesThisProject ? QString::fromLatin1(projectPath) : QStringLiteral("/x"));
        // The hooks object outlives each case's editor, so exports from the previous row would
        // otherwise be counted again.
        versionsHooks->exports.clear();
        auto& e = open(threeClips(), c.composition);
        EXPECT_EQ(e.core()->hasComposition(), c.composition);
        e.share();
        EXPECT_EQ(e.core()->tab() == EditorTab::review, c.expectTabReview);
        EXPECT_EQ(static_cast<int>(versionsHooks->exports.size()), c.expectExports);
        if (c.expectExports > 0) {
            EXPECT_FALSE(versionsHooks->exports[0]);
        }
        e.openExport();
        EXPECT_EQ(e.exportUi()->showExportSheet(), c.expectExportSheet);
        // Ends this case's editor before the next row changes the shared host; the reference e is
        // dead from here on.
        editor.reset();
    }
    // The last row leaves the host failed, which later tests would inherit.
    ReviewHost::shared().setState(ReviewHost::State::idle);
}

TEST_F(Actions, TheShareButtonHandsTheCutToTheReviewController) {
    // The application's own hooks: the request reaches this editor's review controller.
    auto p = parts();
    // Replaced before the controller is built, which is why this test assembles the editor by hand
    // instead of calling open().
    p.versions = std::make_shared<versions::VersionsHooks>();
    editor = std::make_unique<EditorController>(
        EditorArgs{QStringLiteral("Trip"), QString::fromLatin1(projectPath), threeClips(), [] {}}, std::move(p));
    auto& e = *editor;
    e.shown();
    // Runs the work due at once; the loop then completes builds until none is pending, as
    // finishing one may queue another.
    clock->advance(0);
    while (!builder->pending.empty()) builder->complete(0, true);
    settle();
    ASSERT_NE(e.reviewObject(), nullptr);
    e.session().setPlaying(true);
    e.share();
    EXPECT_EQ(e.core()->tab(), EditorTab::review);
    // Playback stops before the cut is built for the review proxy.
    EXPECT_FALSE(e.session().isPlaying());
    // The editor goes first, then the shared host is stopped so that nothing started by share()
    // carries over into another test.
    editor.reset();
    ReviewHost::shared().stop();
}

TEST_F(Actions, TheGearAndThePillOpenTheirOverlays) {
    auto& e = open();
    e.reopenDemoDirector();
    EXPECT_TRUE(e.demosUi()->showDemoDirector());
    EXPECT_TRUE(e.shortcutsBlocked());
    e.demosUi()->setShowDemoDirector(false);
    EXPECT_FALSE(e.shortcutsBlocked());
    e.openSettings();
    EXPECT_TRUE(e.core()->showSettings());
    EXPECT_TRUE(e.shortcutsBlocked());
    // With an overlay open the key is refused, and the tool stays on select.
    EXPECT_FALSE(e.runShortcut(QStringLiteral("b")));
    EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("select"));
}

TEST_F(Actions, HomeSavesTwiceStoresTheLayoutAndTheChatAndEndsCollaborationOnce) {
    auto& e = open();
    const auto file = editor_model::ViewStateStore::file(projectPath);
    ASSERT_TRUE(file.has_value());
    // Removed so that finding the file at the end proves this exit wrote it.
    std::filesystem::remove(*file);
    fake::reset();
    e.goHome();  // the route's back action leaves the editor
    EXPECT_EQ(backs, 1);
    e.leave();
    e.leave();
    settle();
    const auto saved = savedTimelines();
    // Going home and leaving twice still gives two identical saves, not three, and a single
    // collab_stop.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], saved[1]);
    EXPECT_EQ(saved[0].clips.size(), 3u);
    EXPECT_EQ(countCalls("collab_stop"), 1);
    EXPECT_TRUE(std::filesystem::exists(*file));
    EXPECT_EQ(assistantHooks->persists, 1);
    // Zero means the chat was stored before collaboration was stopped.
    EXPECT_EQ(assistantHooks->collabStopsBeforePersist, 0);
}

TEST_F(Actions, LeavingWithADebouncedSavePendingMakesNoLaterSave) {
    auto& e = open();
    fake::reset();
    e.model().splitAtPlayhead(1.0);  // an edit: a save is now 600 ms away
    e.goHome();
    e.leave();
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 2);
    // Far beyond the 600 ms delay, so a debounced save that was still armed would have fired and
    // raised the count to 3.
    clock->advance(10'000);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 2);
    EXPECT_EQ(savedTimelines().back().clips.size(), 4u) << "the split is in the save";
}

TEST_F(Actions, ALoadFailureIsShownUntilARetryLoads) {
    fail("load_timeline", ffi::FfiError::Io("disk gone"));
    auto& e = open(std::nullopt);
    EXPECT_FALSE(e.core()->loaded());
    EXPECT_EQ(e.core()->loadError(), QStringLiteral("disk gone"));
    // Replaces the scripted failure, so the retry succeeds and clears the error text.
    answer("load_timeline", threeClips());
    e.retryLoad();
    EXPECT_TRUE(e.core()->loaded());
    EXPECT_EQ(e.core()->loadError(), QString());
    EXPECT_EQ(e.model().clips().size(), 3);
}

TEST_F(Actions, AReadThatFailedBeforeTheEditorIsShownWithoutASecondRead) {
    fail("load_timeline", ffi::FfiError::Io("disk gone"));
    make(std::nullopt);
    // Has to come before shown(): with the failure already known, showing the editor reports it
    // and makes no load call. Only the retry reads, taking the count from 0 to 1.
    editor->session().setPreloadFailure(QStringLiteral("disk gone"));
    editor->shown();
    clock->advance(0);
    while (!builder->pending.empty()) builder->complete(0, false);
    settle();
    EXPECT_EQ(countCalls("load_timeline"), 0);
    EXPECT_FALSE(editor->core()->loaded());
    EXPECT_EQ(editor->core()->loadError(), QStringLiteral("disk gone"));
    answer("load_timeline", threeClips());
    editor->retryLoad();
    EXPECT_EQ(countCalls("load_timeline"), 1);
    EXPECT_TRUE(editor->core()->loaded());
    EXPECT_EQ(editor->core()->loadError(), QString());
}

TEST_F(Actions, ASaveFailureIsShownUntilASaveSucceeds) {
    auto& e = open();
    fail("save_timeline", ffi::FfiError::Io("read-only folder"));
    e.session().saveNow();
    settle();
    // A save error appears in its full form, with the kind and quotes, unlike a load error, which
    // shows just the message.
    EXPECT_EQ(e.core()->saveError(), QStringLiteral("Io(\"read-only folder\")"));
    // Drops the scripted failure, so the next save goes through.
    fake::reset();
    e.session().saveNow();
    settle();
    EXPECT_EQ(e.core()->saveError(), QString());
}

TEST_F(Actions, RenamingAMarkerTakesTheTextAsTypedAndSaves) {
    auto& e = open();
    fake::reset();
    e.startRenamingMarker(QString::fromLatin1(markerId));
    EXPECT_EQ(e.timelineUi()->renameMarkerField(), QStringLiteral("cut"));
    EXPECT_TRUE(e.timelineUi()->markerEditing().has_value());
    // An empty name is accepted as typed, neither refused nor swapped for the old one.
    e.timelineUi()->setRenameMarkerField(QString());
    e.saveMarkerRename();
    settle();
    EXPECT_FALSE(e.timelineUi()->markerEditing().has_value());
    ASSERT_EQ(e.model().markers().size(), 1);
    EXPECT_EQ(e.model().markers()[0].name, QString());
    EXPECT_EQ(countCalls("save_timeline"), 1);
    EXPECT_EQ(savedTimelines()[0].markers[0].name, "");
}

TEST_F(Actions, RenamingADeletedMarkerStillSavesAndLeavesAnUndoStep) {
    auto& e = open();
    e.startRenamingMarker(QString::fromLatin1(markerId));
    // The marker disappears while its rename is open. This leaves no undo step, as couldUndo
    // records, so the one found later comes from saveMarkerRename(), which does not bring the
    // marker back.
    e.model().setMarkers({});
    fake::reset();
    const bool couldUndo = e.model().canUndo();
    e.timelineUi()->setRenameMarkerField(QStringLiteral("gone"));
    e.saveMarkerRename();
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1);
    EXPECT_TRUE(e.model().canUndo());
    EXPECT_FALSE(couldUndo);
    EXPECT_TRUE(e.model().markers().isEmpty());
}

TEST_F(Actions, CancellingARenameChangesNothing) {
    auto& e = open();
    fake::reset();
    e.startRenamingMarker(QString::fromLatin1(markerId));
    e.timelineUi()->setRenameMarkerField(QStringLiteral("other"));
    e.cancelMarkerRename();
    settle();
    EXPECT_FALSE(e.timelineUi()->markerEditing().has_value());
    EXPECT_EQ(e.model().markers()[0].name, QStringLiteral("cut"));
    EXPECT_EQ(countCalls("save_timeline"), 0);
    EXPECT_FALSE(e.model().canUndo());
}

TEST_F(Actions, SeekingHoldsThePlayheadAtZeroOrLaterAndIgnoresNonNumbers) {
    auto& e = open();
    e.seekTo(2.5);
    EXPECT_EQ(e.core()->playhead(), 2.5);
    // Negative times clamp to 0, and the NaN after it leaves the playhead there.
    e.seekTo(-3);
    EXPECT_EQ(e.core()->playhead(), 0);
    e.seekTo(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(e.core()->playhead(), 0);
}

TEST_F(Actions, PeerColoursAndInitials) {
    auto& e = make(threeClips());
    const QStringList palette{"#FF6A00", "#22C55E", "#EC4899", "#EAB308", "#EF4444", "#14B8A6"};
    // An empty id hashes to the djb2 seed itself, and 5381 % 6 = 5 picks the last colour.
    EXPECT_EQ(e.peerColor(QString()), QStringLiteral("#14B8A6"));
    EXPECT_TRUE(palette.contains(e.peerColor(QStringLiteral("peer-1"))));
    EXPECT_EQ(e.peerColor(QStringLiteral("peer-1")), e.peerColor(QStringLiteral("peer-1")));
    // djb2 of "a" is 5381 * 33 + 97 = 177670, and 177670 % 6 = 4.
    EXPECT_EQ(e.peerColor(QStringLiteral("a")), QStringLiteral("#EF4444"));
    // Initials come from the first two words at most, and an empty name gives a question mark.
    EXPECT_EQ(e.peerInitials(QStringLiteral("ada lovelace king")), QStringLiteral("AL"));
    EXPECT_EQ(e.peerInitials(QStringLiteral("bo")), QStringLiteral("B"));
    EXPECT_EQ(e.peerInitials(QString()), QStringLiteral("?"));
}

}  // namespace
}  // namespace kestrova::timeline::testing
