// What the editor saves comes back as it was saved after the project is closed and
// opened again: the session's save through the converter and the engine, and a fresh
// read through the engine and the converter.
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "manual_scheduler.hpp"

#include <QCoreApplication>
#include <QVariant>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <future>
#include <set>
#include <ostream>
#include <string>

// Values of failed comparisons, readable.
inline void PrintTo(const QVariant& v, std::ostream* os) { *os << v.toString().toStdString(); }

namespace kestrova::editor_model::testing {
namespace {

namespace ffi = kestrova::ve_ffi;

// The fields the editor gives a meaning for each kind, each read as a value to compare.
struct Field {
    // Shown when a comparison fails, as the values alone would not tell which field differs.
    const char* name;
    // A field is compared for these kinds alone; for the others its value is not expected to come
    // back.
    std::set<MediaKind> kinds;
    // Gives a QVariant whatever the field's type, so that one loop can compare them all.
    std::function<QVariant(const TimelineClipFields&)> read;
};

const std::set<MediaKind> everyKind{MediaKind::video, MediaKind::image, MediaKind::audio, MediaKind::text};
const std::set<MediaKind> visual{MediaKind::video, MediaKind::image};
// The kinds that refer to a media item and an offset into it, which a text clip does not.
const std::set<MediaKind> placed{MediaKind::video, MediaKind::image, MediaKind::audio};

// `#member` turns the member's name into the printed label. A set of several kinds must be passed
// by name, because the preprocessor would split a braced list at its comma; a braced set of one
// kind has none.
#define KESTROVA_FIELD(kinds, member) \
    Field { #member, kinds, [](const TimelineClipFields& c) { return QVariant::fromValue(c.member); } }
// For optional members: an unset one becomes an invalid QVariant instead of being dereferenced.
#define KESTROVA_TEXT_FIELD(kinds, member) \
    Field { #member, kinds, [](const TimelineClipFields& c) { return c.member ? QVariant(*c.member) : QVariant(); } }

// Built on the first call and shared afterwards. The link is left out because its text may change
// on the way; the test checks it separately.
const std::vector<Field>& fields() {
    static const std::vector<Field> all{
        Field{"kind", everyKind, [](const TimelineClipFields& c) { return QVariant(rawValue(c.kind)); }},
        KESTROVA_FIELD(everyKind, track), KESTROVA_FIELD(everyKind, start),
        KESTROVA_FIELD(everyKind, duration), KESTROVA_FIELD(placed, mediaId), KESTROVA_FIELD(placed, sourceIn),
        // Sound: the level crosses as a linear gain, so it is compared to a thousandth of a decibel.
        Field{"volumeDb", {MediaKind::audio},
              [](const TimelineClipFields& c) { return QVariant(std::round(c.volumeDb * 1000) / 1000); }},
        KESTROVA_FIELD({MediaKind::audio}, fadeIn), KESTROVA_FIELD({MediaKind::audio}, fadeOut),
        KESTROVA_FIELD({MediaKind::audio}, pan),
        // Picture: transform, crop, colour, speed and direction, transitions.
        KESTROVA_FIELD(visual, opacity), KESTROVA_FIELD(visual, scale), KESTROVA_FIELD(visual, tPosX),
        KESTROVA_FIELD(visual, tPosY), KESTROVA_FIELD(visual, rotation), KESTROVA_FIELD(visual, cropLeft),
        KESTROVA_FIELD(visual, cropRight), KESTROVA_FIELD(visual, cropTop), KESTROVA_FIELD(visual, cropBottom),
        KESTROVA_FIELD(visual, brightness), KESTROVA_FIELD(visual, contrast), KESTROVA_FIELD(visual, saturation),
        KESTROVA_FIELD(visual, blur), KESTROVA_FIELD(visual, hue), KESTROVA_FIELD(visual, grayscale),
        KESTROVA_FIELD(visual, speed), KESTROVA_FIELD(visual, reverse), KESTROVA_FIELD(visual, transInKind),
        KESTROVA_FIELD(visual, transInDur), KESTROVA_FIELD(visual, transOutKind), KESTROVA_FIELD(visual, transOutDur),
        // Text and its style.
        KESTROVA_TEXT_FIELD({MediaKind::text}, text), KESTROVA_FIELD({MediaKind::text}, fontSize),
        KESTROVA_FIELD({MediaKind::text}, posX), KESTROVA_FIELD({MediaKind::text}, posY),
        KESTROVA_FIELD({MediaKind::text}, color), KESTROVA_TEXT_FIELD({MediaKind::text}, bgColor),
        KESTROVA_FIELD({MediaKind::text}, bold), KESTROVA_FIELD({MediaKind::text}, italic),
        KESTROVA_FIELD({MediaKind::text}, font), KESTROVA_FIELD({MediaKind::text}, align),
        KESTROVA_TEXT_FIELD({MediaKind::text}, strokeColor), KESTROVA_FIELD({MediaKind::text}, strokeWidth),
        KESTROVA_FIELD({MediaKind::text}, shadow),
    };
    return all;
}

#undef KESTROVA_FIELD
#undef KESTROVA_TEXT_FIELD

// A clip of `kind` with every field the editor uses for that kind away from what a
// new clip has. Numbers are ones a 32-bit float holds exactly, as the engine keeps
// some of them so.
TimelineClip unusualClip(MediaKind kind, const QUuid& mediaId, int track, std::optional<QString> link) {
    // newText() supplies the fields not set below; the kind is then overwritten, so a clip of
    // another kind has to shed what belongs to text.
    TimelineClip clip = TimelineClip::newText(0);
    TimelineClipFields& c = clip.edit();
    c.id = QUuid::createUuid();
    c.kind = kind;
    c.mediaId = kind == MediaKind::text ? QUuid() : mediaId;
    c.track = track;
    // Depends on the lane, so clips on different lanes differ in start as well: lane 1 starts at
    // 2.25 and lane 3 at 4.25. The linked picture and sound are both on lane 1 and so start
    // together.
    c.start = 1.25 + track;
    c.duration = 7.5;
    c.linkId = std::move(link);
    if (kind == MediaKind::text) {
        // The accented letter and the quotes would show an encoding or escaping mistake between
        // editor, engine and disk.
        c.text = QStringLiteral("Héllo, \"world\"");
        c.fontSize = 72;
        c.posX = 0.25;
        c.posY = 0.75;
        c.color = QStringLiteral("#FF0000AA");
        c.bgColor = QStringLiteral("#00000080");
        c.bold = false;
        c.italic = true;
        c.font = QStringLiteral("Serif");
        c.align = QStringLiteral("right");
        c.strokeColor = QStringLiteral("#123456");
        c.strokeWidth = 3;
        c.shadow = false;
        // Text ends here without a source offset, which is not compared for this kind.
        return clip;
    }
    // The clip began as text, and a media clip carries none.
    c.text.reset();
    c.sourceIn = 0.75;
    if (kind == MediaKind::audio) {
        // As a linear gain this is about 0.501, which a float cannot hold exactly. The value may
        // therefore come back slightly off, and the rounding in fields() brings it to -6 again.
        c.volumeDb = -6;
        c.fadeIn = 0.5;
        c.fadeOut = 0.25;
        c.pan = -0.5;
        return clip;
    }
    c.opacity = 0.75;
    c.scale = 1.5;
    c.tPosX = -0.25;
    c.tPosY = 0.125;
    c.rotation = 15;
    // Sixteenths, which binary fractions hold exactly: 1/16, 2/16, 3/16 and 4/16. All four edges
    // differ, so two edges swapped on the way would fail the comparison.
    c.cropLeft = 0.0625;
    c.cropRight = 0.125;
    c.cropTop = 0.1875;
    c.cropBottom = 0.25;
    c.brightness = 0.125;
    c.contrast = 1.25;
    c.saturation = 0.75;
    c.blur = 2.5;
    c.hue = 0.25;
    c.grayscale = 0.5;
    // A still image has no speed or direction of its own, so it keeps 1 and false; the video clip
    // is the one that tests these two fields.
    c.speed = kind == MediaKind::video ? 1.5 : 1;
    c.reverse = kind == MediaKind::video;
    c.transInKind = QStringLiteral("fade");
    c.transInDur = 0.5;
    c.transOutKind = QStringLiteral("dissolve");
    c.transOutDur = 0.75;
    return clip;
}

class SessionAgainstTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the names apart when several test processes run at the same time.
        auto project = ffi::create_project("Round trip " + std::to_string(::getpid()));
        // A fatal failure in SetUp() makes the framework skip the test body, so `path` is set
        // whenever a test runs.
        ASSERT_TRUE(project.has_value()) << project.error().description();
        path = project->path;
    }

    // Runs the save worker and then what it posted back to the main thread.
    void settle() {
        std::promise<void> reached;
        auto future = reached.get_future();
        // A marker behind the work already queued: once it is reached, the saves submitted before
        // it have run. This relies on the queue working in order.
        queue.submit([&reached] { reached.set_value(); });
        future.wait();
        // The results arrive as queued calls on this thread, so they need event processing.
        // Further passes pick up calls that were posted while earlier ones ran.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Opens the project as the editor does, fills the model through `fill`, saves.
    void openEditAndSave(const std::function<void(EditorModel&)>& fill) {
        auto timeline = ffi::load_timeline(path);
        ASSERT_TRUE(timeline.has_value()) << timeline.error().description();
        // Local to this function, so the session is gone before the test reads the project again,
        // as if the editor had been closed.
        EditorSession session(QStringLiteral("Round trip"), QString::fromStdString(path), *timeline, model,
                              SessionParts{clock, builder, player, hooks, &queue});
        // Runs once the session is open, so the values reach the engine through the session's own
        // save.
        fill(model);
        bool saved = false;
        session.saveNow([&](const EditorSession::SaveResult& r) {
            EXPECT_TRUE(r.has_value()) << r.error().description();
            saved = true;
        });
        // The save's callback refers to the local `saved`, so it has to be delivered before this
        // function returns.
        settle();
        // Without this check, a save whose callback was never called would pass unnoticed.
        ASSERT_TRUE(saved);
    }

    std::string path;
    EditorModel model;
    SaveQueue queue;
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeBuilder> builder = std::make_shared<FakeBuilder>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
};

TEST_F(SessionAgainstTheEngine, EveryClipKindAndFieldReadsBackAsSaved) {
    const MediaItem video{QUuid::createUuid(), QUrl::fromLocalFile("/media/beach walk.mp4"), "beach walk",
                          MediaKind::video, 9, true, ThumbStrip(), 0, Waveform()};
    const MediaItem sound{QUuid::createUuid(), QUrl::fromLocalFile("/media/song.wav"), "song", MediaKind::audio, 20,
                          true, {}, 0, {}};
    const MediaItem still{QUuid::createUuid(), QUrl::fromLocalFile("/media/still.png"), "still", MediaKind::image, 5,
                          false, {}, 0, {}};
    const QString link = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The order matters below, where links are looked up by index: 0 and 1 are the picture and
    // sound of one video and share a link, while the others have none.
    QList<TimelineClip> saved{
        unusualClip(MediaKind::video, video.id, 1, link), unusualClip(MediaKind::audio, video.id, 1, link),
        unusualClip(MediaKind::audio, sound.id, 2, std::nullopt), unusualClip(MediaKind::image, still.id, 2, std::nullopt),
        unusualClip(MediaKind::text, QUuid(), 3, std::nullopt)};
    const TimelineMarker marker{QUuid::createUuid(), 3.5, QStringLiteral("beat"), QStringLiteral("#22C55E")};
    openEditAndSave([&](EditorModel& m) {
        m.setProjWidth(1280);
        m.setProjHeight(720);
        m.setFrameRate(25);
        // Set before the clips, so the media ids they carry already name items in the model.
        m.setMedia({video, sound, still});
        m.setClips(saved);
        m.setMarkers({marker});
    });

    // Closed and opened again: a new read of the folder into a new editor.
    auto reopened = ffi::load_timeline(path);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().description();
    EditorModel again;
    // A new converter and a new model carry nothing over from the session that saved, so what they
    // hold comes from the project on disk.
    TimelineConverter converter;
    converter.load(again, *reopened);

    EXPECT_EQ(again.projWidth(), 1280);
    EXPECT_EQ(again.projHeight(), 720);
    EXPECT_EQ(again.frameRate(), 25);
    ASSERT_EQ(again.media().size(), 3);
    for (const MediaItem& m : {video, sound, still}) {
        const MediaItem* found = nullptr;
        // Matched by id and not by position, so a different order of the media list is accepted.
        for (const MediaItem& item : again.media()) found = item.id == m.id ? &item : found;
        ASSERT_NE(found, nullptr) << m.name.toStdString();
        EXPECT_EQ(found->kind, m.kind) << m.name.toStdString();
        EXPECT_EQ(found->url, m.url);
        EXPECT_EQ(found->name, m.name);
        EXPECT_EQ(found->duration, m.duration);
    }
    ASSERT_EQ(again.markers().size(), 1);
    // Compares the marker as a whole through its own equality operator.
    EXPECT_EQ(again.markers()[0], marker);

    ASSERT_EQ(again.clips().size(), saved.size());
    for (const TimelineClip& before : saved) {
        // Kind and lane together name the clip, as there are two audio clips: one on lane 1 and
        // one on lane 2.
        SCOPED_TRACE(rawValue(before->kind).toStdString() + " on lane " + std::to_string(before->track));
        const TimelineClip* after = again.clipById(before->id);
        ASSERT_NE(after, nullptr);
        for (const Field& f : fields()) {
            if (f.kinds.count(before->kind) == 0) continue;
            // `after` points to a clip in the model, so it takes two dereferences to reach the
            // fields where `before` takes one.
            EXPECT_EQ(f.read(**after), f.read(*before)) << f.name;
        }
    }
    // The link's text is the engine's to choose; which clips share it is not.
    const auto linkOf = [&](int i) { return (*again.clipById(saved[i]->id))->linkId; };
    // Checked first, because two missing links would also compare equal on the next line.
    ASSERT_TRUE(linkOf(0).has_value());
    EXPECT_EQ(linkOf(0), linkOf(1));
    // Clips saved without a link must not gain one, not even the sound and the still that share
    // lane 2.
    EXPECT_FALSE(linkOf(2).has_value());
    EXPECT_FALSE(linkOf(3).has_value());

    // And saving what was read changes nothing more.
    const ffi::FfiTimeline first = converter.snapshot(again, "Round trip");
    // The second trip goes straight to the engine without a session, using a snapshot from the
    // converter that did the reading.
    ASSERT_TRUE(ffi::save_timeline(path, first).has_value());
    auto third = ffi::load_timeline(path);
    ASSERT_TRUE(third.has_value());
    EditorModel last;
    converter.load(last, *third);
    // Compared with the clips first saved, not with those read after the first trip, so a small
    // drift that builds up over two trips would show as well.
    for (const TimelineClip& before : saved) {
        const TimelineClip* after = last.clipById(before->id);
        ASSERT_NE(after, nullptr);
        for (const Field& f : fields()) {
            // Uses the same kinds and the same rounding of the level as the first comparison, so
            // both trips are held to one standard.
            if (f.kinds.count(before->kind) != 0) EXPECT_EQ(f.read(**after), f.read(*before)) << f.name;
        }
    }
}

}  // namespace
}  // namespace kestrova::editor_model::testing
