/*
 * Checks the two text keys that CompositionKeys makes from an editor model, and the values that
 * refresh returns beside them. Some tests pin the exact text, and a table of edits states which
 * key each edit must move. The last test checks that cached pieces still give the right key after
 * undo and redo. In the table, each edit that moves the structure key also moves the composition
 * key, but not the other way round.
 */
#include "editor_model/session/composition_keys.hpp"
#include "editor_model/session/key_number_text.hpp"

#include "session_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova::editor_model::testing {
namespace {

TEST(CompositionKeys, NumbersAreShortestDecimalsWithAFraction) {
    // 1e-05 shows that exponents are not used, and 0.1 + 0.2 that all the digits needed to read
    // the same double back are kept.
    const std::pair<double, const char*> cases[] = {
        {30, "30.0"}, {0.25, "0.25"}, {1e-05, "0.00001"}, {-3, "-3.0"}, {59.94, "59.94"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(keyNumberText(value), text);
}

TEST(CompositionKeys, ANewModelHasTheCanvasPieces) {
    EditorModel model;
    CompositionKeys keys;
    // Only the start is compared here. The composition key has the canvas colour after the size
    // and rate, which the structure key leaves out.
    EXPECT_TRUE(keys.compositionKey(model).startsWith("1920x1080@30.0##000000|"));
    EXPECT_EQ(keys.structureKey(model), "1920x1080@30.0|");
}

TEST(CompositionKeys, AClipPieceListsItsFieldsInOrder) {
    EditorModel model;
    model.setClips({TimelineClip::newText(1.5)});
    CompositionKeys keys;
    const auto& c = *model.clips()[0];
    const QString id = QString::fromStdString(IdentifierMap::uuidText(c.id));
    const QString media = QString::fromStdString(IdentifierMap::uuidText(c.mediaId));
    // Nothing separates the fields within a piece: the tail is text, 0, 1.5, 3.0, 0.0, 1.0 and
    // false run together. The 1.5 is the start passed to newText, and the lane is a plain integer
    // without a fraction.
    EXPECT_EQ(keys.structureKey(model), "1920x1080@30.0|" + id + media + "text01.53.00.01.0false|");
}

// The two flags say whether the edit must change the composition key and the structure key; false
// means the key must stay exactly the same.
struct KeyCase {
    const char* behaviour;
    std::function<void(EditorModel&)> change;
    bool composition;
    bool structure;
};

// Edits a copy of the list and hands it back through setClips, so the model learns of the change
// the way it would from real editing code. The model needs at least one clip.
void editFirst(EditorModel& m, const std::function<void(TimelineClipFields&)>& f) {
    auto clips = m.clips();
    f(clips[0].edit());
    m.setClips(clips);
}

TEST(CompositionKeys, EachKeyCoversItsFields) {
    // Rows with two false flags guard against needless key changes. The canvas size row sets a
    // width of 1920, so it relies on smallTimeline loading a different one.
    const KeyCase cases[] = {
        {"clip name", [](EditorModel& m) { editFirst(m, [](auto& c) { c.name = "other"; }); }, false, false},
        {"clip waveform", [](EditorModel& m) { editFirst(m, [](auto& c) { c.waveform = Waveform({0.5f}); }); }, false, false},
        {"clip thumbnails", [](EditorModel& m) { editFirst(m, [](auto& c) { c.thumbs = ThumbStrip({nullptr}); }); }, false, false},
        {"clip link", [](EditorModel& m) { editFirst(m, [](auto& c) { c.linkId = "L"; }); }, false, false},
        {"media duration",
         [](EditorModel& m) {
             auto media = m.media();
             media[0].duration = 99;
             m.setMedia(media);
         },
         false, false},
        {"markers", [](EditorModel& m) { m.setMarkers({TimelineMarker{QUuid::createUuid(), 1, "m", "#EF4444"}}); }, false, false},
        {"selection", [](EditorModel& m) { m.selectOnly(m.clips()[0]->id); }, false, false},
        {"canvas colour", [](EditorModel& m) { m.setBgColor("#112233"); }, true, false},
        {"opacity", [](EditorModel& m) { editFirst(m, [](auto& c) { c.opacity = 0.5; }); }, true, false},
        {"crop", [](EditorModel& m) { editFirst(m, [](auto& c) { c.cropTop = 0.1; }); }, true, false},
        {"transition", [](EditorModel& m) { editFirst(m, [](auto& c) { c.transInKind = "fade"; }); }, true, false},
        {"move", [](EditorModel& m) { editFirst(m, [](auto& c) { c.start = 9; }); }, true, true},
        {"speed", [](EditorModel& m) { editFirst(m, [](auto& c) { c.speed = 2; }); }, true, true},
        {"reverse", [](EditorModel& m) { editFirst(m, [](auto& c) { c.reverse = true; }); }, true, true},
        {"lane", [](EditorModel& m) { editFirst(m, [](auto& c) { c.track = 3; }); }, true, true},
        {"frame rate", [](EditorModel& m) { m.setFrameRate(24); }, true, true},
        {"canvas size", [](EditorModel& m) { m.setProjWidth(1920); }, true, true},
        {"media path",
         [](EditorModel& m) {
             auto media = m.media();
             media[0].url = QUrl::fromLocalFile("/elsewhere.mp4");
             m.setMedia(media);
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each row starts from a freshly loaded model, so edits do not add up from one row to the
        // next.
        EditorModel model;
        TimelineConverter converter;
        converter.load(model, smallTimeline());
        CompositionKeys keys;
        const QString composition = keys.compositionKey(model);
        const QString structure = keys.structureKey(model);
        // Taken before the edit from the same keys object, so the later refresh has to notice the
        // change against pieces it has already seen.
        const auto before = keys.refresh(model);
        c.change(model);
        const auto after = keys.refresh(model);
        EXPECT_EQ(keys.compositionKey(model) != composition, c.composition);
        EXPECT_EQ(keys.structureKey(model) != structure, c.structure);
        // What refresh returns must move in exactly the same cases as the text keys.
        EXPECT_EQ(after.composition != before.composition, c.composition);
        EXPECT_EQ(after.structure != before.structure, c.structure);
    }
}

TEST(CompositionKeys, AbsentAndEmptyTextGiveOnePiece) {
    EditorModel a;
    EditorModel b;
    // Both variants are copies of one clip and so share its ids; separate newText calls could
    // differ in more than the text.
    auto clip = TimelineClip::newText(0);
    auto absent = clip;
    absent.edit().text.reset();
    auto empty = clip;
    empty.edit().text = QString();
    a.setClips({absent});
    b.setClips({empty});
    CompositionKeys ka;
    CompositionKeys kb;
    EXPECT_EQ(ka.compositionKey(a), kb.compositionKey(b));
}

TEST(CompositionKeys, CachedPiecesFollowEveryChange) {
    // Undo brings back earlier payloads; the keys must be those of the state shown.
    EditorModel model;
    TimelineConverter converter;
    converter.load(model, smallTimeline());
    CompositionKeys keys;
    const QString original = keys.compositionKey(model);
    // Records the state that undo returns to, so it must come before the edit.
    model.snapshotForUndo();
    editFirst(model, [](auto& c) { c.start = 5; });
    const QString moved = keys.compositionKey(model);
    EXPECT_NE(moved, original);
    model.undo();
    EXPECT_EQ(keys.compositionKey(model), original);
    // A new object has no earlier pieces to reuse, so its key comes from the model alone and
    // confirms the one above.
    CompositionKeys fresh;
    EXPECT_EQ(fresh.compositionKey(model), original);
    model.redo();
    EXPECT_EQ(keys.compositionKey(model), moved);
}

}  // namespace
}  // namespace kestrova::editor_model::testing
