/*
 * Checks the install planners as plain functions, with no model, files or threads. Tables of cases
 * give scenes or beats together with the facts of the timeline, and the resulting clips are
 * reduced to small Placed and Caption values for comparison. One test instead compares whole
 * records, using the counted ids and text lines of clip_fields.hpp. The remaining ones cover empty
 * input, which gives no plan, and unusable lengths, which give a plan with fewer clips.
 */
#include "clip_fields.hpp"
#include "demos/install/demo_install_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrova::demos::testing {
namespace {

using editor_model::MediaKind;

// The seconds given here are what the clip's length must be.
DemoRenderedScene rendered(std::uint32_t id, double seconds) {
    return DemoRenderedScene{id, QUrl::fromLocalFile(QStringLiteral("/demo-media/run/scene-%1.mp4").arg(id)), seconds};
}

DemoSceneDraft record(std::uint32_t id, QString text) {
    DemoSceneDraft d;
    d.id = id;
    d.kind = QStringLiteral("screen");
    d.text = std::move(text);
    // Fixed at 6 whatever the rendered length, so a planner that used the record's duration would
    // fail cases such as the 4 s intro.
    d.duration = 6;
    return d;
}

WebBeat beat(int i, double seconds, QString caption) {
    return WebBeat{QUrl::fromLocalFile(QStringLiteral("/web-demo/run/beat-%1.mp4").arg(i)), seconds, std::move(caption)};
}

// What a test compares of a video clip. Equality is exact, which works because the starts in the
// tables add up without rounding.
struct Placed {
    std::string name;
    double start;
    double duration;
    friend bool operator==(const Placed&, const Placed&) = default;
    // Found by GoogleTest when it prints a mismatch, so a failure reads as name, start and length
    // instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& os, const Placed& p) {
        return os << p.name << " at " << p.start << " for " << p.duration;
    }
};

// Leaves captions out and keeps the plan's order, so web and scene demos can be compared in the
// same way.
std::vector<Placed> videoClips(const DemoInstallPlan& plan) {
    std::vector<Placed> out;
    for (const auto& c : plan.clips) {
        if (c->kind == MediaKind::video) out.push_back({c->name.toStdString(), c->start, c->duration});
    }
    return out;
}

struct RepoCase {
    const char* what;
    std::vector<DemoRenderedScene> rendered;
    std::vector<DemoSceneDraft> scenes;
    double timelineEnd;
    std::vector<Placed> clips;
    // Counts all records, installed or not, as the message does.
    int sceneCount;
    // Counts rendered scenes of unusable length only; a record with no rendered scene is not among
    // them.
    int skipped;
};

TEST(DemoInstallPlan, RepositoryDemosFollowTheStoryboard) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The starts show which scenes move the time on. With C not rendered, D starts at 4 + 6 = 10;
    // with NaN and 0 ahead of it, the 5 s scene still starts at 0.
    const std::vector<RepoCase> cases{
        {"three scenes on an empty timeline",
         {rendered(1, 4), rendered(2, 6), rendered(3, 4)},
         {record(1, "Intro"), record(2, "Board"), record(3, "Try it")},
         0,
         {{"Intro", 0, 4}, {"Board", 4, 10 - 4}, {"Try it", 10, 4}},
         3,
         0},
        {"after a clip ending at 12 s", {rendered(1, 4)}, {record(1, "Intro")}, 12, {{"Intro", 12.5, 4}}, 1, 0},
        {"after clips ending at 0.04 s", {rendered(1, 4)}, {record(1, "Intro")}, 0.04, {{"Intro", 0, 4}}, 1, 0},
        {"blank and padded texts",
         {rendered(4, 2), rendered(5, 3)},
         {record(4, "   "), record(5, "  Intro  ")},
         0,
         {{"Demo scene 4", 0, 2}, {"Intro", 2, 3}},
         2,
         0},
        {"records in another order than the rendered list",
         {rendered(1, 1), rendered(2, 2), rendered(3, 3)},
         {record(3, "Three"), record(1, "One"), record(2, "Two")},
         0,
         {{"Three", 0, 3}, {"One", 3, 1}, {"Two", 4, 2}},
         3,
         0},
        {"a record without a rendered scene",
         {rendered(1, 4), rendered(2, 6), rendered(4, 4)},
         {record(1, "A"), record(2, "B"), record(3, "C"), record(4, "D")},
         0,
         {{"A", 0, 4}, {"B", 4, 6}, {"D", 10, 4}},
         4,
         0},
        {"lengths that are no number above 0",
         {rendered(1, nan), rendered(2, 0), rendered(3, 5), rendered(4, -1)},
         {record(1, "A"), record(2, "B"), record(3, "C"), record(4, "D")},
         0,
         {{"C", 0, 5}},
         4,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = planDemoInstall(c.rendered, c.scenes, InstallFacts{c.timelineEnd, 1});
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(videoClips(*plan), c.clips);
        // A video clip brings exactly one media item and one probe, so the three lists must be
        // equally long.
        EXPECT_EQ(plan->media.size(), static_cast<qsizetype>(c.clips.size()));
        EXPECT_EQ(plan->probes.size(), c.clips.size());
        EXPECT_EQ(plan->clips.size(), static_cast<qsizetype>(c.clips.size())) << "no text clips";
        // Each case in the table installs at least one scene, so there is a clip to select.
        ASSERT_TRUE(plan->lastVideoClip.has_value());
        EXPECT_EQ(*plan->lastVideoClip, plan->clips.back()->id);
        EXPECT_EQ(plan->skippedLengths, c.skipped);
        EXPECT_EQ(plan->message.toStdString(),
                  "Created an editable " + std::to_string(c.sceneCount) +
                      "-scene product demo and added it to the timeline. Every scene can now be trimmed, "
                      "styled, versioned, or replaced.");
        for (const auto& clip : plan->clips) {
            EXPECT_TRUE(std::isfinite(clip->start) && std::isfinite(clip->duration));
            // Scenes go on the lowest visual lane.
            EXPECT_EQ(clip->track, 0);
        }
    }
}

// Separates no plan at all from a plan without clips: an empty rendered list gives the first,
// unmatched records the second.
TEST(DemoInstallPlan, NothingIsPlannedForNoClips) {
    EXPECT_FALSE(planDemoInstall({}, {record(1, "A")}, InstallFacts{}).has_value());
    EXPECT_FALSE(planWebInstall({}, InstallFacts{}).has_value());
    // Records without any rendered match still make a plan: the message is still due.
    const auto none = planDemoInstall({rendered(9, 3)}, {record(1, "A")}, InstallFacts{});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->clips.isEmpty());
    // With no video clip there is nothing to select, and the installer leaves the selection alone.
    EXPECT_FALSE(none->lastVideoClip.has_value());
}

TEST(DemoInstallPlan, EveryFieldOfTheNewRecordsIsGiven) {
    // One captioned beat is enough to produce a media item, a video clip and a caption. The
    // counting source shows the order in which ids are drawn.
    const auto plan = planWebInstall({beat(0, 5, QStringLiteral("Boards"))}, InstallFacts{0, 1}, countingIds());
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->media.size(), 1);
    ASSERT_EQ(plan->clips.size(), 2);
    // The values that video clips and captions share. Their order matters, because the helper
    // below splits this list by position after the fourth and eighth entries.
    const std::vector<std::string> common{
        "sourceIn=0",   "thumbs=0",       "thumbStride=0",   "waveform=0",     "linkId=none",    "volumeDb=0",
        "fadeIn=0",     "fadeOut=0",      "posX=0.5",        "posY=0.85",      "color=\"#FFFFFF\"", "bgColor=none",
        "bold=true",    "opacity=1",      "scale=1",         "tPosX=0",        "tPosY=0",        "rotation=0",
        "font=\"\"",    "italic=false",   "brightness=0",    "contrast=1",     "saturation=1",   "blur=0",
        "hue=0",        "grayscale=0",    "cropLeft=0",      "cropRight=0",    "cropTop=0",      "cropBottom=0",
        "align=\"center\"", "strokeColor=none", "strokeWidth=0", "shadow=true", "speed=1",     "reverse=false",
        "pan=0",        "transInKind=\"none\"", "transInDur=0", "transOutKind=\"none\"", "transOutDur=0"};
    // Merges a clip's nine own lines with the shared ones: the first seven lead, while text and
    // font size go between the fades and the position. An entry added to the shared list before
    // that point shifts the splits.
    auto clip = [&](std::vector<std::string> own) {
        // Ordered as the record declares its fields.
        std::vector<std::string> out{own[0], own[1], own[2], own[3], own[4], own[5], own[6]};
        out.insert(out.end(), common.begin(), common.begin() + 4);  // sourceIn ... waveform
        out.insert(out.end(), common.begin() + 4, common.begin() + 8);  // linkId ... fadeOut
        out.push_back(own[7]);  // text
        out.push_back(own[8]);  // fontSize
        out.insert(out.end(), common.begin() + 8, common.end());
        return out;
    };
    EXPECT_EQ(fieldsOf(plan->media[0]),
              (std::vector<std::string>{"id=#1", "url=file:///web-demo/run/beat-0.mp4", "name=\"Boards\"",
                                        "kind=video", "duration=5", "hasAudio=false", "thumbs=0", "thumbStride=0",
                                        "waveform=0"}));
    // The media item drew #1 and its clip #2, and the clip refers back to #1.
    EXPECT_EQ(fieldsOf(plan->clips[0]), clip({"id=#2", "mediaId=#1", "name=\"Boards\"", "kind=video", "track=0",
                                              "start=0", "duration=5", "text=none", "fontSize=48"}));
    // The caption starts 0.3 s into the beat and lasts 5 - 0.6 = 4.4 s. Its media id #4 belongs to
    // no item.
    EXPECT_EQ(fieldsOf(plan->clips[1]), clip({"id=#3", "mediaId=#4", "name=\"Boards\"", "kind=text", "track=1",
                                              "start=0.3", "duration=4.4", "text=\"Boards\"", "fontSize=52"}));
    // The repository demo's clip is the same video clip.
    const auto repo = planDemoInstall({rendered(7, 5)}, {record(7, "Boards")}, InstallFacts{}, countingIds());
    EXPECT_EQ(fieldsOf(repo->clips[0]), fieldsOf(plan->clips[0]));
    EXPECT_EQ(fieldsOf(repo->media[0])[2], "name=\"Boards\"");
}

// What a test compares of a caption clip; the text is expected both as its name and as its text.
struct Caption {
    std::string text;
    int track;
    double start;
    double duration;
    double fontSize;
};

struct WebCase {
    const char* what;
    QList<WebBeat> beats;
    // Duration first, then the number of visual lanes: {10, 3} is a timeline ending at 10 s with
    // lanes 0 to 2 in use.
    InstallFacts facts;
    std::vector<Placed> clips;
    std::vector<Caption> captions;
};

TEST(DemoInstallPlan, WebDemosGetCaptionsAboveEveryLaneInUse) {
    // The 1.8 s beat has room for only 1.2 s between the insets, so its caption gets the minimum
    // of 1.5 s and ends together with the beat. With three lanes in use the caption goes on lane
    // 3, and a beat placed at 10.5 s has its caption at 10.8 s.
    const std::vector<WebCase> cases{
        {"three screens on an empty timeline",
         {beat(0, 3, ""), beat(1, 5, "A"), beat(2, 5, ""), beat(3, 5, "C"), beat(4, 3, "")},
         {0, 1},
         {{"Web demo 1", 0, 3}, {"A", 3, 5}, {"Web demo 3", 8, 5}, {"C", 13, 5}, {"Web demo 5", 18, 3}},
         {{"A", 1, 3.3, 4.4, 52}, {"C", 1, 13.3, 4.4, 52}}},
        {"a short captioned beat", {beat(0, 1.8, "Quick")}, {0, 1}, {{"Quick", 0, 1.8}}, {{"Quick", 1, 0.3, 1.5, 52}}},
        {"text already on lane 2", {beat(0, 4, "A")}, {10, 3}, {{"A", 10.5, 4}}, {{"A", 3, 10.8, 3.4, 52}}},
        {"a caption with spaces around it", {beat(0, 4, " A ")}, {0, 1}, {{" A ", 0, 4}}, {{" A ", 1, 0.3, 3.4, 52}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = planWebInstall(c.beats, c.facts);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(videoClips(*plan), c.clips);
        // Points into the plan's own list, which is const here and so stays in place while the
        // pointers are used.
        std::vector<const editor_model::TimelineClip*> texts;
        for (const auto& clip : plan->clips) {
            if (clip->kind == MediaKind::text) texts.push_back(&clip);
        }
        // Stops the test on a wrong count, since the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(texts.size(), c.captions.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto& t = **texts[i];
            EXPECT_EQ(t.name.toStdString(), c.captions[i].text);
            EXPECT_EQ(t.text.value_or(QString()).toStdString(), c.captions[i].text);
            EXPECT_EQ(t.track, c.captions[i].track);
            // Adding 0.3 to a start can round, so starts and lengths are compared with a small
            // tolerance.
            EXPECT_DOUBLE_EQ(t.start, c.captions[i].start);
            EXPECT_DOUBLE_EQ(t.duration, c.captions[i].duration);
            EXPECT_EQ(t.fontSize, c.captions[i].fontSize);
            for (const auto& m : plan->media) EXPECT_NE(m.id, t.mediaId) << "a caption has no media item";
        }
        // Looks for the last video by kind, because the final clip may be a caption: a plan with a
        // single captioned beat ends with its text.
        EXPECT_EQ(*plan->lastVideoClip, videoClips(*plan).empty() ? QUuid() : [&] {
            QUuid last;
            for (const auto& clip : plan->clips) if (clip->kind == MediaKind::video) last = clip->id;
            return last;
        }());
        EXPECT_EQ(plan->message.toStdString(),
                  "Built a demo from your website — " + std::to_string(c.beats.size()) +
                      " beats with captions on the timeline. Trim, restyle, add voiceover, or swap any scene.");
    }
}

// Only the middle beat has a usable length. The captions A and C go with their beats, which leaves
// one clip.
TEST(DemoInstallPlan, WebBeatsOfNoUsableLengthAreLeftOutButCounted) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto plan = planWebInstall({beat(0, inf, "A"), beat(1, 2, ""), beat(2, 0, "C")}, InstallFacts{});
    ASSERT_TRUE(plan.has_value());
    // The name keeps the beat's place in the list, 2, while the start is 0 because the infinite
    // beat before it took no time.
    EXPECT_EQ(videoClips(*plan), (std::vector<Placed>{{"Web demo 2", 0, 2}}));
    EXPECT_EQ(plan->clips.size(), 1);
    EXPECT_EQ(plan->skippedLengths, 2);
    // The message counts the beats handed in, not the single one that was installed.
    EXPECT_TRUE(plan->message.contains(QStringLiteral("— 3 beats")));
}

}  // namespace
}  // namespace kestrova::demos::testing
