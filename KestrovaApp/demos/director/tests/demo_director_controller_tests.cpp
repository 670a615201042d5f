/*
 * Drives DemoDirectorController through a whole demo, from listing and planning to scene
 * synthesis, rendering and handover, with scripted fakes for the engine and the renderer. The
 * fakes record calls and hold their callbacks, so a test decides when and in which order answers
 * arrive, without threads or waiting. The usual order is begin(), a listing answer,
 * planWithSelection(), a plan answer, then startGeneration(). Other cases break it with a discard,
 * a second begin() or a destroyed controller, to show that a late answer does not disturb the
 * newer state.
 */
#include "demos/director/demo_director_controller.hpp"
#include "scripted_demo_engine.hpp"

#include "ve_core/log.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace kestrova::demos {
namespace {

using testing::ioError;
using testing::mockFor;
using testing::plan;
using testing::ScriptedDemoEngine;
using testing::ScriptedRenderer;

// These repeat the texts of friendlyDemoError() word for word, so rewording a message there means
// changing it here as well.
const QString busy = "Kestrova AI is busy right now. Wait a moment and tap Retry.";
const QString generic = "Kestrova AI couldn't finish that. Tap Retry.";

// The controller owns both fakes. The raw pointers are kept only to script them and dangle once
// the controller is reset.
class Director : public ::testing::Test {
protected:
    Director() {
        auto e = std::make_unique<ScriptedDemoEngine>();
        auto r = std::make_unique<ScriptedRenderer>();
        engine = e.get();
        renderer = r.get();
        controller = std::make_unique<DemoDirectorController>(std::move(e), std::move(r));
    }

    void begin(QString request = "Show the editor") {
        controller->begin(QUrl::fromLocalFile("/srv/app"), {QUrl::fromLocalFile("/srv/ref.png")},
                          DemoProvider{DemoProvider::kimi}, request);
    }

    std::vector<ve_ffi::FfiRepoFile> twoFiles() {
        return {ve_ffi::FfiRepoFile{"src/app/page.tsx", 900, true}, ve_ffi::FfiRepoFile{"README.md", 40, false}};
    }

    // Listing with two files, then a plan of scenes with `ids`, ready for review.
    void reachReview(std::vector<std::uint32_t> ids, std::string planId = "demo-1-1") {
        begin();
        // Answers the newest listing, so the helper can be used again after an earlier demo in the
        // same test.
        engine->answerListing(engine->listingAnswers.size() - 1, twoFiles());
        controller->planWithSelection();
        engine->answerPlan(engine->plans.size() - 1, plan(std::move(planId), std::move(ids)));
        // A failed ASSERT returns from this helper only; the calling test would carry on.
        ASSERT_TRUE(controller->hasPlan());
    }

    // Gives a braced list a type inside EXPECT_EQ, which cannot deduce one, and the parentheses
    // keep its commas from splitting the macro arguments.
    std::vector<std::uint32_t> ids(std::vector<std::uint32_t> v) { return v; }

    ScriptedDemoEngine* engine = nullptr;
    ScriptedRenderer* renderer = nullptr;
    std::unique_ptr<DemoDirectorController> controller;
};

TEST_F(Director, ListingShowsTheFilesToPick) {
    // The spy has to exist before begin(), as the change to active is signalled during that call.
    QSignalSpy active(controller.get(), &DemoDirectorController::isActiveChanged);
    begin();
    EXPECT_EQ(engine->listings, std::vector<std::string>{"/srv/app"});
    EXPECT_TRUE(controller->isListing());
    EXPECT_TRUE(controller->isActive());
    EXPECT_EQ(active.count(), 1);
    EXPECT_DOUBLE_EQ(controller->progress(), 0.05);
    EXPECT_EQ(controller->status(), "Reading your product files…");
    EXPECT_EQ(controller->providerRaw(), "kimi");

    engine->answerListing(0, twoFiles());
    EXPECT_FALSE(controller->isListing());
    EXPECT_EQ(controller->status(), "Pick the screens the demo should show");
    ASSERT_EQ(controller->files().size(), 2u);
    EXPECT_EQ(controller->files()[0].name(), "page.tsx");
    // The selection starts from the suggested flag: true for page.tsx, false for README.md.
    EXPECT_TRUE(controller->files()[0].selected);
    EXPECT_FALSE(controller->files()[1].selected);
    EXPECT_EQ(controller->fileModel()->rowCount(), 2);
    // With files to choose from, planning waits for planWithSelection().
    EXPECT_TRUE(engine->plans.empty());
}

TEST_F(Director, NoFilesStartsPlanningWithAnEmptySelection) {
    begin();
    // An empty listing leaves nothing to pick, so the controller goes on to planning without a
    // call from the test.
    engine->answerListing(0, std::vector<ve_ffi::FfiRepoFile>{});
    ASSERT_EQ(engine->plans.size(), 1u);
    EXPECT_TRUE(engine->plans[0].selected_files.empty());
    EXPECT_TRUE(controller->isPlanning());
    EXPECT_DOUBLE_EQ(controller->progress(), 0.1);
    EXPECT_EQ(controller->status(), "Reading your selected files…");
}

TEST_F(Director, AFailedListingSaysSo) {
    begin();
    engine->answerListing(0, ve_core::unexpected(ioError("Not a directory")));
    EXPECT_FALSE(controller->isListing());
    EXPECT_EQ(controller->status(), "Couldn't read the repository");
    // The text contains none of the phrases friendlyDemoError() looks for, so the general message
    // is expected.
    EXPECT_EQ(controller->errorText(), generic);
    EXPECT_TRUE(controller->files().empty());
}

TEST_F(Director, PlanningSendsTheSelectionInListOrderOnce) {
    begin("Show search");
    engine->answerListing(0, std::vector<ve_ffi::FfiRepoFile>{{"b.tsx", 1, false}, {"a.tsx", 1, true}, {"c.tsx", 1, false}});
    // a.tsx is preselected and c.tsx is switched on by hand, while b.tsx stays off, so the plan
    // should get a.tsx and c.tsx in listing order.
    controller->toggleFile(controller->files()[2].id);
    controller->toggleFile(QUuid::createUuid());  // unknown: nothing
    controller->planWithSelection();
    controller->planWithSelection();  // already planning
    ASSERT_EQ(engine->plans.size(), 1u);
    const auto& call = engine->plans[0];
    EXPECT_EQ(call.selected_files, (std::vector<std::string>{"a.tsx", "c.tsx"}));
    EXPECT_EQ(call.repo_path, "/srv/app");
    EXPECT_EQ(call.reference_images, std::vector<std::string>{"/srv/ref.png"});
    EXPECT_EQ(call.provider, "kimi");
    EXPECT_EQ(call.request, "Show search");

    engine->answerPlan(0, plan("demo-9-1", {1, 2, 3}));
    EXPECT_FALSE(controller->isPlanning());
    EXPECT_DOUBLE_EQ(controller->progress(), 1.0);
    EXPECT_EQ(controller->status(), "Storyboard ready for review");
    ASSERT_EQ(controller->scenes().size(), 3u);
    EXPECT_EQ(controller->scenes()[0], DemoSceneDraft::fromFfi(testing::scene(1)));
    // Three scripted scenes of 4 seconds each.
    EXPECT_DOUBLE_EQ(controller->totalDuration(), 12.0);
}

TEST_F(Director, FileSelectionHelpers) {
    begin();
    engine->answerListing(0, twoFiles());
    controller->selectAllFiles(true);
    EXPECT_TRUE(controller->files()[0].selected && controller->files()[1].selected);
    controller->selectAllFiles(false);
    EXPECT_FALSE(controller->files()[0].selected || controller->files()[1].selected);
    // Starts from an empty selection, so the suggested file must really be switched on here.
    controller->selectSuggestedFiles();
    EXPECT_TRUE(controller->files()[0].selected);
    EXPECT_FALSE(controller->files()[1].selected);
    // The sheet's check box writes through the list model.
    auto* model = controller->fileModel();
    EXPECT_TRUE(model->setData(model->index(1), true, RepoFileListModel::selectedRole));
    EXPECT_TRUE(controller->files()[1].selected);
    // The list model accepts only the selection roles; a path cannot be edited.
    EXPECT_FALSE(model->setData(model->index(1), "x.tsx", RepoFileListModel::relRole));
}

TEST_F(Director, AFailedPlanIsLoggedAndKeepsTheFiles) {
    begin();
    engine->answerListing(0, twoFiles());
    controller->planWithSelection();
    // The capture must be in place before the answer, because the warning is written while the
    // answer is handled.
    ve_core::log::Capture log;
    engine->answerPlan(0, ve_core::unexpected(ioError("Kimi request failed: boom")));
    EXPECT_TRUE(log.contains("kestrova::demos", spdlog::level::warn,
                             "[DemoDirector] planning failed: Io(\"Kimi request failed: boom\")"));
    EXPECT_EQ(controller->status(), "Planning failed");
    EXPECT_EQ(controller->errorText(), generic);
    EXPECT_EQ(controller->files().size(), 2u);
    EXPECT_FALSE(controller->isPlanning());
    // Files and selection outlive the failure, so a second plan needs no new listing.
    controller->planWithSelection();
    EXPECT_EQ(engine->plans.size(), 2u) << "the user can plan again";
}

TEST_F(Director, ANewDemoDropsThePlanInTheEngineFirst) {
    reachReview({1, 2});
    begin();
    // The discard carries the old plan's id, so begin() has to send it before the plan is
    // forgotten.
    ASSERT_EQ(engine->discards, std::vector<std::string>{"demo-1-1"});
    EXPECT_FALSE(controller->hasPlan());
    EXPECT_TRUE(controller->scenes().empty());
    EXPECT_EQ(engine->listings.size(), 2u);
}

TEST_F(Director, APlanArrivingAfterDiscardIsDroppedInTheEngine) {
    begin();
    engine->answerListing(0, twoFiles());
    controller->planWithSelection();
    // No plan id is known yet, so there is nothing to discard in the engine at this point. The
    // plan that arrives later has to be released by the id it brings, or the engine would keep it.
    controller->discard();
    EXPECT_FALSE(controller->isPlanning());
    engine->answerPlan(0, plan("demo-late", {1}));
    EXPECT_EQ(engine->discards, std::vector<std::string>{"demo-late"});
    EXPECT_FALSE(controller->hasPlan());
    EXPECT_TRUE(controller->scenes().empty());
    EXPECT_EQ(controller->status(), "");
    EXPECT_FALSE(controller->isActive());
}

TEST_F(Director, ScenesAreSynthesisedTwoAtATime) {
    reachReview({1, 2, 3, 4, 5});
    controller->startGeneration(false);
    EXPECT_TRUE(controller->isGenerating());
    EXPECT_EQ(controller->status(), "Designing 5 scenes…");
    EXPECT_DOUBLE_EQ(controller->progress(), 0.05);
    // Two requests go out at once, and the other three wait for a free slot.
    EXPECT_EQ(engine->sceneOrder, ids({1, 2}));
    EXPECT_EQ(engine->scenes[0].plan_id, "demo-1-1");
    EXPECT_EQ(engine->scenes[0].provider, "kimi");
    EXPECT_EQ(engine->scenes[0].scene, controller->scenes()[0].ffi());
    controller->startGeneration(false);  // already generating
    EXPECT_EQ(engine->scenes.size(), 2u);

    engine->answerScene(1, mockFor(1));
    EXPECT_EQ(controller->status(), "Designed 1 of 5 scenes…");
    // Synthesis covers the range from 0.05 to 0.5: one scene of five gives 0.05 + 0.45 * 1/5 =
    // 0.14.
    EXPECT_NEAR(controller->progress(), 0.14, 1e-12);
    EXPECT_EQ(engine->sceneOrder, ids({1, 2, 3}));
    EXPECT_EQ(engine->inFlight(), 2u);
    // Answering 2 starts scene 4 and answering 3 starts scene 5. Answering 4 finds nothing left to
    // start, so only scene 5 is still in flight.
    for (std::uint32_t id : {2u, 3u, 4u}) engine->answerScene(id, mockFor(id));
    EXPECT_EQ(engine->inFlight(), 1u);
    // Rendering waits for the last scene, even with four of five mocks ready.
    EXPECT_TRUE(renderer->calls.empty());
    engine->answerScene(5, mockFor(5));
    EXPECT_EQ(controller->status(), "Rendering scenes locally…");
    ASSERT_EQ(renderer->calls.size(), 1u);
    ASSERT_EQ(renderer->calls[0].mocks.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(renderer->calls[0].mocks[i].scene_id, i + 1);
}

TEST_F(Director, MissingScenesAreSummedUpAndRetriedAlone) {
    reachReview({1, 2, 3, 4, 5});
    controller->startGeneration(false);
    engine->answerScene(1, mockFor(1));
    // A failure frees its slot just as a good answer does, so the remaining scenes are still
    // requested. The "429" in the text selects the busy message as the reason in the summary.
    engine->answerScene(2, ve_core::unexpected(ioError("Kimi API error 429 Too Many Requests: slow down")));
    engine->answerScene(3, mockFor(3));
    engine->answerScene(4, ve_core::unexpected(ioError("Kimi API error 429 Too Many Requests: slow down")));
    engine->answerScene(5, mockFor(5));
    EXPECT_FALSE(controller->isGenerating());
    EXPECT_EQ(controller->status(), "Generation incomplete");
    EXPECT_EQ(controller->errorText(),
              "2 of 5 scenes couldn't be generated (" + busy + "). Tap Retry to finish just the missing ones.");
    // The three good mocks stay cached, and the retry below builds on them.
    EXPECT_EQ(controller->synthCache().size(), 3u);
    EXPECT_TRUE(renderer->calls.empty());

    // An edit after synthesis does not ask for the scene again: the cache goes by id.
    auto* model = controller->sceneModel();
    ASSERT_TRUE(model->setData(model->index(0), "Edited", DemoSceneListModel::featureRole));
    EXPECT_EQ(controller->scenes()[0].feature, "Edited");
    // Cleared so that the checks below see only what the retry asks for.
    engine->sceneOrder.clear();
    controller->startGeneration(true);
    // Three cached scenes count from the start: 0.05 + 0.45 * 3/5 = 0.32.
    EXPECT_NEAR(controller->progress(), 0.32, 1e-12);
    EXPECT_FALSE(controller->hasError());
    EXPECT_EQ(engine->sceneOrder, ids({2, 4}));
    engine->answerScene(2, mockFor(2));
    engine->answerScene(4, mockFor(4));
    EXPECT_EQ(engine->sceneOrder, ids({2, 4}));
    ASSERT_EQ(renderer->calls.size(), 1u);
    // Three mocks from the cache and two new ones make the full set.
    EXPECT_EQ(renderer->calls[0].mocks.size(), 5u);
}

TEST_F(Director, OneMissingSceneKeepsTheWordSingular) {
    reachReview({1, 2, 3, 4, 5});
    controller->startGeneration(false);
    // No known phrase matches here, so the summary carries the general message as its reason.
    engine->answerScene(1, ve_core::unexpected(ioError("The plan has expired")));
    for (std::uint32_t id : {2u, 3u, 4u, 5u}) engine->answerScene(id, mockFor(id));
    EXPECT_EQ(controller->errorText(),
              "1 of 5 scene couldn't be generated (" + generic + "). Tap Retry to finish just the missing ones.");
}

TEST_F(Director, RenderingReportsProgressAndHandsTheDemoOver) {
    reachReview({1, 2, 3, 4});
    int completions = 0;
    std::vector<DemoRenderedScene> handedScenes;
    std::vector<DemoSceneDraft> handedDrafts;
    controller->onComplete = [&](const auto& rendered, const auto& drafts) {
        ++completions;
        handedScenes = rendered;
        handedDrafts = drafts;
    };
    // Taken before generation starts, to compare with the drafts that onComplete receives at the
    // end.
    const auto snapshot = controller->scenes();
    controller->startGeneration(false);
    for (std::uint32_t id : {1u, 2u, 3u, 4u}) engine->answerScene(id, mockFor(id));
    ASSERT_EQ(renderer->calls.size(), 1u);
    auto& call = renderer->calls[0];
    // Edits during the render change nothing of what is handed over.
    controller->addScene();

    call.progress(1, 4);
    // The first argument counts finished scenes, so 1 means that scene 2 is being rendered. With 4
    // of 4 done the number stays at 4 instead of going on to 5.
    EXPECT_EQ(controller->status(), "Rendering scene 2 of 4…");
    // Rendering covers the range from 0.5 to 0.98: 0.5 + 0.48 * 1/4 = 0.62, and 4 of 4 gives 0.98.
    // Only the finished handover sets 1.0.
    EXPECT_NEAR(controller->progress(), 0.62, 1e-12);
    call.progress(4, 4);
    EXPECT_EQ(controller->status(), "Rendering scene 4 of 4…");
    EXPECT_NEAR(controller->progress(), 0.98, 1e-12);

    std::vector<DemoRenderedScene> clips;
    for (std::uint32_t id : {1u, 2u, 3u, 4u}) {
        clips.push_back({id, QUrl::fromLocalFile(QStringLiteral("/d/scene-%1.mp4").arg(id)), 4.0});
    }
    EXPECT_TRUE(call.stillWanted());
    call.done(clips);
    EXPECT_FALSE(controller->isGenerating());
    EXPECT_DOUBLE_EQ(controller->progress(), 1.0);
    EXPECT_EQ(controller->status(), "Demo added to the timeline");
    ASSERT_TRUE(controller->rendered().has_value());
    EXPECT_EQ(*controller->rendered(), clips);
    EXPECT_EQ(controller->renderedList().size(), 4);
    // Success empties the cache and releases the plan in the engine, yet the controller still
    // holds its own copy of the plan, as hasPlan() shows.
    EXPECT_TRUE(controller->synthCache().empty());
    EXPECT_EQ(engine->discards, std::vector<std::string>{"demo-1-1"});
    EXPECT_TRUE(controller->hasPlan());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(handedScenes, clips);
    // The scene added during the render must not appear here, because the drafts have to match the
    // clips.
    EXPECT_EQ(handedDrafts, snapshot);

    controller->discard();
    EXPECT_TRUE(controller->rendered().has_value()) << "a discard keeps the last clips";
}

TEST_F(Director, AFailedRenderIsRetriedWithoutNewRequests) {
    reachReview({1, 2});
    controller->startGeneration(false);
    engine->answerScene(1, mockFor(1));
    engine->answerScene(2, mockFor(2));
    ASSERT_EQ(renderer->calls.size(), 1u);
    renderer->calls[0].done(ve_core::unexpected(DemoRenderError::writer("Scene page did not finish loading")));
    EXPECT_EQ(controller->status(), "Rendering failed");
    EXPECT_EQ(controller->errorText(), generic);
    EXPECT_FALSE(controller->isGenerating());
    // A render failure says nothing against the mocks, so they stay cached and the retry goes
    // straight to the renderer.
    EXPECT_EQ(controller->synthCache().size(), 2u);
    controller->startGeneration(true);
    EXPECT_EQ(engine->scenes.size(), 2u) << "no new engine request";
    ASSERT_EQ(renderer->calls.size(), 2u);
    EXPECT_EQ(renderer->calls[1].mocks.size(), 2u);
}

TEST_F(Director, ASecondBeginDropsTheFirstListing) {
    begin();
    begin();
    // This answer belongs to the first begin(). It must neither fill the list nor end the listing
    // that the second one started.
    engine->answerListing(0, twoFiles());
    EXPECT_TRUE(controller->files().empty());
    EXPECT_TRUE(controller->isListing());
    engine->answerListing(1, std::vector<ve_ffi::FfiRepoFile>{{"x.tsx", 1, true}});
    EXPECT_EQ(controller->files().size(), 1u);
}

TEST_F(Director, BeginDuringPlanningStartsClearAndANewPlanWorks) {
    begin();
    engine->answerListing(0, twoFiles());
    controller->planWithSelection();
    begin();
    EXPECT_FALSE(controller->isPlanning());
    EXPECT_FALSE(controller->isGenerating());
    engine->answerListing(1, twoFiles());
    controller->planWithSelection();
    ASSERT_EQ(engine->plans.size(), 2u);
    // The late plan of the first demo is released in the engine, and the planning flag of the
    // second demo has to survive it.
    engine->answerPlan(0, plan("old", {1}));
    EXPECT_EQ(engine->discards, std::vector<std::string>{"old"});
    EXPECT_TRUE(controller->isPlanning());
    engine->answerPlan(1, plan("new", {1, 2}));
    ASSERT_TRUE(controller->hasPlan());
    EXPECT_EQ(controller->plan()->id, "new");
}

TEST_F(Director, DiscardDuringGenerationAsksForNothingMore) {
    reachReview({1, 2, 3, 4});
    controller->startGeneration(false);
    controller->discard();
    EXPECT_EQ(engine->discards, std::vector<std::string>{"demo-1-1"});
    // Both requests were in flight at the discard. Their answers must not start scene 3 or fill
    // the cache for a demo that is gone.
    engine->answerScene(1, mockFor(1));
    engine->answerScene(2, mockFor(2));
    EXPECT_EQ(engine->sceneOrder, ids({1, 2}));
    EXPECT_TRUE(controller->synthCache().empty());
    EXPECT_EQ(controller->status(), "");
    EXPECT_FALSE(controller->isGenerating());
}

TEST_F(Director, ARenderOfAReplacedDemoIsNoLongerWanted) {
    reachReview({1});
    controller->startGeneration(false);
    engine->answerScene(1, mockFor(1));
    ASSERT_EQ(renderer->calls.size(), 1u);
    auto& call = renderer->calls[0];
    controller->discard();
    // The renderer can ask this between steps and stop early. Progress and results that still come
    // in are ignored, which the calls below check.
    EXPECT_FALSE(call.stillWanted());
    call.progress(0, 1);
    EXPECT_EQ(controller->status(), "");
    call.done(std::vector<DemoRenderedScene>{{1, QUrl::fromLocalFile("/d/scene-1.mp4"), 4.0}});
    EXPECT_FALSE(controller->rendered().has_value());
}

// Nothing is left to look at once the controller is gone: what this guards is a
// held answer reaching freed memory, which the sanitizer build reports.
TEST_F(Director, AnswersForADestroyedControllerAreDropped) {
    reachReview({1, 2});
    controller->startGeneration(false);
    // Moved out because the engine, which holds the callback, is destroyed along with the
    // controller.
    auto answerLater = std::move(engine->scenes[0].done);
    engine->scenes[0].done = nullptr;
    controller.reset();  // the engine goes with it; the held answer must not reach it
    answerLater(mockFor(1));
    // Releasing the callback belongs to the case too: its captures are destroyed after the
    // controller they were made for.
    answerLater = nullptr;
}

TEST_F(Director, AddedScenesTakeTheNextIdAndRemovalKeepsOne) {
    controller->addScene();
    ASSERT_EQ(controller->scenes().size(), 1u);
    // The first id in an empty list is 1, and the other values are the defaults of a new scene.
    EXPECT_EQ(controller->scenes()[0],
              (DemoSceneDraft{1, "screen", "Product feature", "Show what makes it useful", "", "", "click, reveal", 6.0}));
    controller->removeScene(1);
    EXPECT_EQ(controller->scenes().size(), 1u) << "the last scene stays";

    reachReview({2, 5, 3});
    QSignalSpy total(controller.get(), &DemoDirectorController::totalDurationChanged);
    controller->addScene();
    // The next id is the highest one plus one, not the count: 2, 5 and 3 give 6.
    EXPECT_EQ(controller->scenes().back().id, 6u);
    // Three planned scenes of 4 seconds plus the new one of 6.
    EXPECT_DOUBLE_EQ(controller->totalDuration(), 18.0);
    EXPECT_EQ(total.count(), 1);

    reachReview({4, 4, 9}, "demo-1-2");
    // Removal goes by id, so both scenes with id 4 disappear in one call.
    controller->removeScene(4);
    ASSERT_EQ(controller->scenes().size(), 1u);
    EXPECT_EQ(controller->scenes()[0].id, 9u);

    // The highest 32-bit id has no successor, as adding one would wrap to 0. The lowest free id is
    // taken instead: 1 and 2 are in use, so 3.
    reachReview({4294967295u, 1, 2}, "demo-1-3");
    controller->addScene();
    EXPECT_EQ(controller->scenes().back().id, 3u) << "no wrap onto a taken id";
}

TEST_F(Director, TheSheetEditsScenesInPlace) {
    reachReview({1, 2});
    auto* model = controller->sceneModel();
    QSignalSpy scenes(controller.get(), &DemoDirectorController::scenesChanged);
    EXPECT_TRUE(model->setData(model->index(1), 2.5, DemoSceneListModel::durationRole));
    EXPECT_TRUE(model->setData(model->index(1), "type, click", DemoSceneListModel::interactionsRole));
    // NaN is refused and leaves the duration at 2.5; it would otherwise turn the total into NaN as
    // well.
    EXPECT_FALSE(model->setData(model->index(1), std::numeric_limits<double>::quiet_NaN(), DemoSceneListModel::durationRole));
    EXPECT_EQ(controller->scenes()[1].duration, 2.5);
    EXPECT_EQ(controller->scenes()[1].interactions, "type, click");
    // Scene 1 keeps its 4 seconds and scene 2 now has 2.5.
    EXPECT_DOUBLE_EQ(controller->totalDuration(), 6.5);
    // One signal for each accepted edit; the refused one sends none.
    EXPECT_EQ(scenes.count(), 2);
    EXPECT_EQ(model->data(model->index(1), DemoSceneListModel::durationRole).toDouble(), 2.5);
}

}  // namespace
}  // namespace kestrova::demos
