// The keys kept up to date one notification at a time must be, after every edit,
// the keys written from scratch, and must lead to the same reaction.
#include "editor_model/session/composition_keys.hpp"

#include "session_test_support.hpp"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestrova::editor_model::testing {
namespace {

// What the reaction does with one notification: nothing, a look refresh or a rebuild.
enum class Reaction { none, look, rebuild };

// Decides reactions from the two keys the way the session does; `State` is either
// the key texts or their fingerprints.
template <class State>
struct Reactor {
    // Both start empty, so the first react() answers rebuild and sets the baseline. After ("A",
    // "s1"), the same pair gives none, ("B", "s1") gives look and ("C", "s2") gives rebuild. The
    // composition key is compared first, so a structural change counts only if it alters that key
    // too.
    std::optional<State> composition;
    std::optional<State> lastStructure;
    Reaction react(const State& c, const State& s) {
        if (composition == c) return Reaction::none;
        composition = c;
        if (lastStructure == s) return Reaction::look;
        lastStructure = s;
        return Reaction::rebuild;
    }
};

// Incremental keys next to keys written whole, both following the model's notifications.
class Followers {
public:
    explicit Followers(EditorModel& model) : model_(model) {
        // Takes the loaded model as the baseline. The answers of these first two react() calls are
        // dropped, as they would be rebuilds that no edit caused.
        const auto fp = kept.refresh(model);
        hashes_.react(fp.composition, fp.structure);
        texts_.react(CompositionKeys().compositionKey(model), CompositionKeys().structureKey(model));
        // `context_` ties the connections to this object: they end when it is destroyed, so no
        // lambda runs with a dead `this`.
        QObject::connect(&model, &EditorModel::clipsChanged, &context_,
                         [this](const QList<QUuid>& ids) { seen(kept.refreshClips(model_, ids)); });
        QObject::connect(&model, &EditorModel::mediaChanged, &context_, [this] { seen(kept.refresh(model_, true)); });
        // The braced list compiles only while these four signals have the same signature.
        for (auto signal : {&EditorModel::projWidthChanged, &EditorModel::projHeightChanged,
                            &EditorModel::frameRateChanged, &EditorModel::bgColorChanged}) {
            QObject::connect(&model, signal, &context_, [this] { seen(kept.refresh(model_, false)); });
        }
    }

    CompositionKeys kept;
    std::vector<Reaction> byHashes;
    std::vector<Reaction> byTexts;

private:
    // Runs once per notification and adds one reaction to each list, so the lists stay equally
    // long and can be compared entry by entry.
    void seen(const CompositionKeys::Fingerprints& fp) {
        byHashes.push_back(hashes_.react(fp.composition, fp.structure));
        CompositionKeys whole;
        // Kept as a statement of its own because structureKeyOfLastRefresh() needs the refresh
        // done here. Inside one argument list the two calls could run in either order.
        const QString composition = whole.compositionKey(model_);
        byTexts.push_back(texts_.react(composition, whole.structureKeyOfLastRefresh()));
    }

    EditorModel& model_;
    QObject context_;
    Reactor<std::uint64_t> hashes_;
    Reactor<QString> texts_;
};

// Kinds repeat in fours: video, audio, text, video. Clip 5, for example, is audio (5 % 4 == 1),
// starts at 7.5 and lies on track 2. Ids are new on each run, but randomEdit() picks clips by
// position, so the seed still decides the edits.
ffi::FfiTimeline mixedTimeline(int clips) {
    ffi::FfiTimeline t = smallTimeline();
    t.clips.clear();
    for (int i = 0; i < clips; ++i) {
        const bool audio = i % 4 == 1;
        auto c = clipRecord(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                            audio ? "1A2B3C4D-0000-4000-8000-000000000001" : "0E984725-C51C-4BF4-9960-E1C80E27ABA0",
                            audio ? "audio" : (i % 4 == 2 ? "text" : "video"));
        c.start = i * 1.5;
        c.track = static_cast<std::uint32_t>(i % 3);
        if (c.kind == "text") c.text = "Words " + std::to_string(i);
        t.clips.push_back(c);
    }
    return t;
}

// One edit of the kinds an editor makes, on a clip chosen at random.
void randomEdit(EditorModel& model, std::mt19937& rng) {
    // Gives 0 to n - 1, so `n` must be at least 1. That is why an empty clip list is dealt with
    // before the first pick.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto value = [&] { return std::uniform_real_distribution<double>(0, 20)(rng); };
    const auto& clips = model.clips();
    if (clips.isEmpty()) {
        model.addText(value());
        return;
    }
    // A copy, so the clip can still be read as it was while the model changes its own list.
    const TimelineClip chosen = clips[pick(static_cast<int>(clips.size()))];
    const QUuid id = chosen->id;
    switch (pick(16)) {
        case 0: model.updateClip(id, [&](TimelineClip& c) { c.edit().opacity = value() / 20; }); break;
        case 1: model.updateClip(id, [&](TimelineClip& c) { c.edit().start = value(); }); break;
        case 2: model.updateClip(id, [&](TimelineClip& c) { c.edit().name = "renamed"; }); break;  // in neither key
        case 3: model.updateClip(id, [&](TimelineClip& c) { c.edit().text = QString("a|b%1").arg(pick(3)); }); break;
        case 4:
            model.updateClip(id, [&](TimelineClip& c) {
                c.edit().speed = 2;
                // Toggled, not set, so picking the same clip again still changes it after its
                // speed is already 2.
                c.edit().reverse = !c->reverse;
            });
            break;
        case 5: model.updateClip(id, [](TimelineClip&) {}); break;  // announced, changes nothing
        case 6: {
            // A list written whole, naming the two clips it changed.
            auto list = clips;
            // May be 0, and then one clip takes both changes and is named twice.
            const qsizetype other = pick(static_cast<int>(list.size()));
            list[0].edit().track = pick(4);
            list[other].edit().volumeDb = -value();
            QList<QUuid> named{list[0]->id, list[other]->id};
            model.setClips(std::move(list), std::move(named));
            break;
        }
        case 7: {
            // Two clips swap places: a list written whole, naming none.
            auto list = clips;
            if (list.size() > 1) list.swapItemsAt(0, list.size() - 1);
            model.setClips(std::move(list));
            break;
        }
        case 8: model.split(chosen, chosen->start + chosen->duration / 2); break;
        case 9:
            // The selection decides what deleteSelected() removes, and the snapshot has to come
            // before the deletion for a later undo to bring the clip back.
            model.selectOnly(id);
            model.snapshotForUndo();
            model.deleteSelected();
            break;
        case 10: model.snapshotForUndo(); model.addText(value()); break;
        case 11: pick(2) ? model.undo() : model.redo(); break;
        // The two sides are drawn separately, so squares occur too. Width and height have their
        // own signals, so one edit can bring more than one notification.
        case 12: model.setProjectSize(pick(2) ? 1920 : 1080, pick(2) ? 1080 : 1920); break;
        case 13: model.setBgColor(pick(2) ? "#112233" : "#000000"); break;
        case 14: {
            auto media = model.media();
            media[0].url = QUrl::fromLocalFile(pick(2) ? "/media/beach.mp4" : "/elsewhere/beach.mp4");
            model.setMedia(media);
            break;
        }
        // Reached by 15 alone: the clip is replaced whole through the other updateClip() overload,
        // with a left crop from 0 up to 0.5.
        default: {
            TimelineClip replaced = chosen;
            replaced.edit().cropLeft = value() / 40;
            model.updateClip(replaced);
        }
    }
}

TEST(IncrementalKeys, MatchAFullRecomputeOverRandomEdits) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        EditorModel model;
        TimelineConverter converter;
        converter.load(model, mixedTimeline(24));
        // Created after the load, so the notifications of loading are not recorded as edits.
        Followers followers(model);
        std::mt19937 rng(seed);
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(step);
            randomEdit(model, rng);
            CompositionKeys whole;
            const auto wholeFingerprints = whole.refresh(model);
            ASSERT_EQ(followers.kept.compositionKeyOfLastRefresh(), whole.compositionKeyOfLastRefresh());
            ASSERT_EQ(followers.kept.structureKeyOfLastRefresh(), whole.structureKeyOfLastRefresh());
            // Naming no clip must give the fingerprints of a full read. This comes after the text
            // checks because it refreshes `kept` itself, while those checks must see what the
            // notifications alone left behind.
            ASSERT_EQ(followers.kept.refreshClips(model, {}), wholeFingerprints);
            ASSERT_EQ(followers.byHashes, followers.byTexts);
        }
    }
}

TEST(IncrementalKeys, AnnouncedClipsAloneAreRead) {
    // A clip changed without being named keeps its old piece until the list is read
    // whole: proof that a one-clip change does not walk the others.
    EditorModel model;
    TimelineConverter converter;
    converter.load(model, mixedTimeline(6));
    CompositionKeys keys;
    keys.refresh(model);
    auto list = model.clips();
    list[1].edit().opacity = 0.25;
    list[4].edit().opacity = 0.75;
    // Read before the list is moved away on the next line.
    const QUuid named = list[4]->id;
    // Both clips change in the model, but the list of names holds clip 4 alone. `keys` listens to
    // no signal, so the refresh below is told the same by hand.
    model.setClips(std::move(list), {named});
    keys.refreshClips(model, {named});
    CompositionKeys whole;
    EXPECT_NE(keys.compositionKeyOfLastRefresh(), whole.compositionKey(model));
    // A full read picks up clip 1 as well, and the texts agree again.
    keys.refresh(model, false);
    EXPECT_EQ(keys.compositionKeyOfLastRefresh(), whole.compositionKey(model));
}

class IncrementalSession : public SessionTest {};

TEST_F(IncrementalSession, SchedulesAsTheKeyTextsSayOverRandomEdits) {
    auto& s = loadedWithItem(mixedTimeline(16));
    CompositionKeys seen;
    Reactor<QString> texts;
    // Starts from the structure key the session last built with, so the first edit is judged
    // against the same baseline on both sides.
    texts.react(seen.compositionKey(model), s.lastStructureKey());
    // One edit may notify several times, so the reactions of a step are collected and judged
    // together.
    std::vector<Reaction> expected;
    auto expect = [&] {
        CompositionKeys whole;
        const QString composition = whole.compositionKey(model);
        expected.push_back(texts.react(composition, whole.structureKeyOfLastRefresh()));
    };
    QObject context;
    QObject::connect(&model, &EditorModel::clipsChanged, &context, expect);
    QObject::connect(&model, &EditorModel::mediaChanged, &context, expect);
    QObject::connect(&model, &EditorModel::projWidthChanged, &context, expect);
    QObject::connect(&model, &EditorModel::projHeightChanged, &context, expect);
    QObject::connect(&model, &EditorModel::frameRateChanged, &context, expect);
    QObject::connect(&model, &EditorModel::bgColorChanged, &context, expect);

    std::mt19937 rng(7);
    int savesExpected = 0;
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(step);
        expected.clear();
        player->replacements = 0;
        player->looks.clear();
        builder->requests = 0;
        randomEdit(model, rng);
        // Longer than the waits for a look, a rebuild and a save (120, 350 and 600 ms), so nothing
        // scheduled in one step runs into the next.
        clock->advance(1000);
        builder->completeAll();

        const bool rebuild = std::find(expected.begin(), expected.end(), Reaction::rebuild) != expected.end();
        const bool look = std::find(expected.begin(), expected.end(), Reaction::look) != expected.end();
        // At most one save per step, however many notifications it had, because the changes of one
        // edit share a single delayed save.
        if (rebuild || look) ++savesExpected;
        // A rebuild outranks a look in the same step. The number of looks is left unchecked here,
        // since one may still have been applied before the rebuild.
        if (rebuild) {
            EXPECT_EQ(player->replacements, 1);
        } else if (look) {
            EXPECT_EQ(player->replacements, 0);
            EXPECT_EQ(player->looks.size(), 1u);
        } else {
            EXPECT_EQ(builder->requests, 0);
        }
        // Holds after look steps and idle steps as well, because neither changes the structure.
        ASSERT_EQ(s.lastStructureKey(), CompositionKeys().structureKey(model));
    }
    // Saves pass through a queue, so they are counted after it has drained.
    settle();
    EXPECT_EQ(countCalls("save_timeline"), savesExpected);
}

}  // namespace
}  // namespace kestrova::editor_model::testing
