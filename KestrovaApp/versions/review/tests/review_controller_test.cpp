/*
 * Drives the review controller with scripted service answers and checks its comments, timeline
 * markers, share card and link. The helper shares a project and runs the queued workers, which
 * brings the share live and fetches its first comments. Later polls happen when a test moves the
 * clock on by 15 seconds and runs the workers again, so an answer has to be set before the step
 * that fetches it. Results are read from the controller and from the markers in the timeline
 * model.
 */
#include "review_test_support.hpp"

#include "versions/review/review_controller.hpp"

#include <QUuid>

namespace kestrova::versions::testing {
namespace {

using shell::test::answer;

class ReviewControllers : public ReviewControllerTest {
protected:
    // This project's share, live, with `comments` from its first poll.
    void liveWith(std::vector<ffi::FfiReviewComment> comments, const QString& path = {}) {
        answer("review_create", review("tok_1", "https://kestrova.app/r/tok_1"));
        answer("review_comments", comments);
        // An empty path stands for the open project; another path makes the share belong to a
        // different one.
        host().share(path.isEmpty() ? session->projectPath() : path, QStringLiteral("Trip"), cut(), true);
        runWorkers();
    }

    std::vector<editor_model::TimelineMarker> reviewMarkers() const {
        std::vector<editor_model::TimelineMarker> out;
        for (const auto& m : model.markers()) {
            // The colour is what tells review markers from others in the model. The model's order
            // is kept.
            if (m.color == QLatin1String(ReviewController::markerColor)) out.push_back(m);
        }
        return out;
    }

};

// Real UUIDs, which become the marker id unchanged; an id such as "plain-7" goes through
// markerIdFor instead.
const std::string uuidA = "2f1e0a3c-9b7d-4e21-8c55-0d3e2b1a7f60";
const std::string uuidB = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";

TEST_F(ReviewControllers, CommentsAreSortedCountedAndBecomeMarkersOnce) {
    liveWith({comment(uuidA, "Ann", 4, "too dark"), comment("plain-7", "Bo", 1, "cut here"),
              comment(uuidB, "Cy", 2, "fixed", true)});
    // Cy's comment is resolved, so two of three are open. The list is sorted by time: Bo at 1, Cy
    // at 2, Ann at 4.
    EXPECT_EQ(controller->openCount(), 2);
    const QVariantList list = controller->comments();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toMap()[QStringLiteral("author")].toString(), QStringLiteral("Bo"));
    EXPECT_EQ(list[1].toMap()[QStringLiteral("resolved")].toBool(), true);
    EXPECT_EQ(list[2].toMap()[QStringLiteral("t")].toDouble(), 4);

    controller->syncReviewMarkers();
    // The second sync must add nothing, because both comments already have their markers.
    controller->syncReviewMarkers();
    auto markers = reviewMarkers();
    ASSERT_EQ(markers.size(), 2u);
    // Markers are expected in the order the comments arrived, Ann at 4 before Bo at 1, and the
    // resolved one gets none.
    EXPECT_EQ(markers[0].id, QUuid(QString::fromStdString(uuidA)));
    EXPECT_EQ(markers[0].name, QStringLiteral("Ann: too dark"));
    EXPECT_EQ(markers[1].id, ReviewController::markerIdFor(QStringLiteral("plain-7")));
    // Markers stay when the comment is resolved or a poll fails.
    shell::test::fail("review_comments", ffi::FfiError{ffi::FfiError::Kind::Io, "offline"});
    clock->advance(15'000);
    runWorkers();
    // The failed poll empties the list, so the next sync sees no comments and still has to leave
    // both markers alone.
    EXPECT_EQ(controller->comments().size(), 0);
    controller->syncReviewMarkers();
    EXPECT_EQ(reviewMarkers().size(), 2u);
}

TEST_F(ReviewControllers, NewCommentsSyncOnlyWhileTheTabIsShown) {
    session->setTab(editor_model::EditorTab::media);
    liveWith({comment(uuidA, "Ann", 1, "a")});
    EXPECT_TRUE(reviewMarkers().empty());
    session->setTab(editor_model::EditorTab::review);
    EXPECT_TRUE(reviewMarkers().empty());  // showing the tab does not sync
    answer("review_comments", std::vector<ffi::FfiReviewComment>{comment(uuidA, "Ann", 1, "a"), comment(uuidB, "Bo", 2, "b")});
    clock->advance(15'000);
    runWorkers();
    // The poll syncs the whole list, so Ann's comment, fetched while the tab was hidden, gets its
    // marker along with Bo's.
    EXPECT_EQ(reviewMarkers().size(), 2u);
}

TEST_F(ReviewControllers, CommentTimesAreChippedAndSeekable) {
    struct Case {
        double t;
        const char* chip;
    };
    // Seconds are rounded before being split into minutes: 599.999 becomes 600 and shows "10:00",
    // not "9:59". Negative times show as zero.
    for (const Case& c : {Case{65.25, "1:05"}, Case{0, "0:00"}, Case{-3, "0:00"}, Case{599.999, "10:00"}}) {
        EXPECT_EQ(ReviewController::chipText(c.t), QString::fromLatin1(c.chip)) << c.t;
    }
    controller->seekToComment(65.25);
    // Seeking uses the exact time, not the rounded one on the chip.
    EXPECT_EQ(seeks, std::vector<double>{65.25});
    // A comment past the end is marked at the end.
    liveWith({comment(uuidA, "Ann", 1e6, "late")});
    controller->syncReviewMarkers();
    ASSERT_EQ(reviewMarkers().size(), 1u);
    EXPECT_EQ(reviewMarkers()[0].time, model.duration());
}

TEST_F(ReviewControllers, AvatarsAndMarkerIds) {
    // Spaces are trimmed before the first letter is taken and put in upper case; an empty name
    // gives empty text.
    EXPECT_EQ(ReviewController::avatarText(QStringLiteral("  ann ")), QStringLiteral("A"));
    EXPECT_EQ(ReviewController::avatarText(QString()), QString());
    const QUuid a = ReviewController::markerIdFor(QStringLiteral("c-1"));
    // The id must be the same on every call, or a repeated sync couldn't recognise a marker it had
    // already made.
    EXPECT_EQ(a, ReviewController::markerIdFor(QStringLiteral("c-1")));
    EXPECT_NE(a, ReviewController::markerIdFor(QStringLiteral("c-2")));
    EXPECT_FALSE(a.isNull());
}

// The host is live, but for another path, so the controller has to act as if nothing were shared:
// no comments, no markers, and the share card.
TEST_F(ReviewControllers, AnotherProjectsShareShowsTheShareCardAndIsStoppedBySharing) {
    liveWith({comment(uuidA, "Ann", 1, "a")}, QStringLiteral("/home/a/Videos/Kestrova/Other"));
    EXPECT_FALSE(controller->reviewIsForThisProject());
    EXPECT_FALSE(controller->reviewLive());
    EXPECT_EQ(controller->card(), QStringLiteral("share"));
    EXPECT_TRUE(controller->comments().isEmpty());
    controller->syncReviewMarkers();
    EXPECT_TRUE(reviewMarkers().empty());
    host().share(session->projectPath(), QStringLiteral("Trip"), cut(), false);
    EXPECT_EQ(host().projectPath(), session->projectPath());
    // The workers haven't run since the new share, so it is still in progress.
    EXPECT_EQ(controller->card(), QStringLiteral("progress"));
}

TEST_F(ReviewControllers, TheLinkIsShownWithoutSchemeAndCopiedWhole) {
    liveWith({});
    EXPECT_EQ(controller->card(), QStringLiteral("live"));
    EXPECT_EQ(controller->linkShown(), QStringLiteral("kestrova.app/r/tok_1"));
    controller->copyLink();
    EXPECT_EQ(copied, std::vector<QString>{QStringLiteral("https://kestrova.app/r/tok_1")});
    EXPECT_TRUE(ui.reviewLinkCopied());
    // Asking for a new link ends the current share and clears the copied mark, which belonged to
    // the old link.
    controller->newLink();
    EXPECT_FALSE(ui.reviewLinkCopied());
    EXPECT_EQ(host().state(), ReviewHost::State::idle);
}

}  // namespace
}  // namespace kestrova::versions::testing
