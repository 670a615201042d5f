// Narrow clip bodies painted as one layer per lane, in a real window on the
// offscreen platform: the picture is the one a view per clip gives, at every zoom,
// and clicks, drags, the blade and the menu still reach each clip.
#include "timeline_test_support.hpp"

#include "timeline/narrow_bodies_item.hpp"

#include <QQuickItem>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace kestrova::timeline::testing {
namespace {

using shell::test::shown;
using shell::test::textOf;

using NarrowBodies = TimelineTest;

QString viewName(const char* id) { return QStringLiteral("clip:") + QString::fromLatin1(id).toLower(); }

// Where the pictures may differ: a narrow body overlapping a wider clip's view,
// including the view's name where it runs past the clip's end. The painted layer
// lies under every view, where one view per clip stacked the two in timeline order.
std::vector<QRect> overlaps(TimelineWindow& w) {
    std::vector<QRect> out;
    for (auto* item : w.findPrefixed("narrowBodies:")) {
        auto* bodies = qobject_cast<NarrowBodiesItem*>(item);
        auto* model = bodies ? qobject_cast<LaneClipsModel*>(bodies->clipsModel()) : nullptr;
        if (model == nullptr) continue;
        for (const LaneClip& clip : model->narrow()) {
            const QRectF body =
                bodies->mapRectToScene(QRectF(clip.x - bodies->windowStart() - bodies->x(), 0, clip.width, bodies->height()));
            for (const LaneClip& wide : model->shown()) {
                auto* view = w.find(QStringLiteral("clip:") + wide.id.toString(QUuid::WithoutBraces));
                if (view == nullptr) continue;
                QRectF drawn = view->mapRectToScene(view->boundingRect());
                if (auto* name = w.find(QStringLiteral("clipName:") + wide.id.toString(QUuid::WithoutBraces))) {
                    const double nameWidth = name->property("implicitWidth").toDouble();
                    drawn = drawn.united(name->mapRectToScene(QRectF(0, 0, nameWidth + 12, name->height())));
                }
                const QRectF both = body.intersected(drawn);
                if (!both.isEmpty()) out.push_back(both.toAlignedRect().adjusted(-1, -1, 1, 1));
            }
        }
    }
    return out;
}

struct PictureDifference {
    int pixels = 0;     // pixels differing outside the allowed places
    int allowed = 0;    // pixels differing inside them
    std::string first;  // where the first few differ, and how
};

PictureDifference difference(const QImage& a, const QImage& b, const std::vector<QRect>& allowed) {
    PictureDifference d;
    if (a.size() != b.size()) return {a.width() * a.height(), 0, "sizes differ"};
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (p[col] == q[col]) continue;
            if (std::any_of(allowed.begin(), allowed.end(), [&](const QRect& r) { return r.contains(col, row); })) {
                ++d.allowed;
            } else if (++d.pixels <= 12) {
                d.first += " (" + std::to_string(col) + "," + std::to_string(row) + ": " + std::to_string(qRed(p[col])) +
                           "/" + std::to_string(qRed(q[col])) + ")";
            }
        }
    }
    return d;
}

// One view per clip (the picture as it was), then the painted layer: both pictures
// are written for a person and compared, at zooms where every clip, some or none
// are narrow, at whole and fractional origins, with a selection and a collaborator's
// mark among the narrow clips. They are equal pixel for pixel but where a narrow
// body overlaps a wider clip, and for a few pixels where it touches one.
TEST_F(NarrowBodies, ThePaintedLayerGivesThePictureOfOneViewPerClip) {
    struct Case {
        const char* name;
        double pxPerSec;
        double origin;
        bool someNarrow;
    };
    const std::vector<Case> cases{
        {"zoom-2", 2, 0, true},
        {"zoom-3-scrolled", 3, 413, true},
        {"zoom-5-half-point", 5, 950.5, true},
        {"zoom-9-mixed", 9, 120, true},
        {"zoom-70", 70, 300, false},
    };
    auto& e = openTimeline(manyClips(800));
    // Selected: one narrow video clip, one narrow audio clip; a collaborator marks a third.
    e.model().selectOnly(QUuid(QString::fromStdString(uuidText(8))));
    e.model().toggleSelect(QUuid(QString::fromStdString(uuidText(13))));
    e.collabUi()->setCollabPeers({ffi::FfiPeer{"p1", "Ana Lopez", true, 0, uuidText(17), -1}});
    for (const Case& c : cases) {
        e.core()->setPxPerSec(c.pxPerSec);
        TimelineWindow w(e, {1600, 600});
        w.scrollTo(c.origin);
        auto* timeline = w.timeline();
        ASSERT_NE(timeline, nullptr);

        timeline->setNarrowBodiesPainted(false);
        w.settle();
        const QImage views = w.grab();
        const auto viewCount = w.findPrefixed("clip:").size();
        timeline->setNarrowBodiesPainted(true);
        w.settle();
        const QImage painted = w.grab();
        int narrow = 0;
        for (auto* bodies : w.findPrefixed("narrowBodies:")) narrow += bodies->property("count").toInt();

        const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "timeline";
        std::filesystem::create_directories(dir);
        const std::string name = std::string("narrow-") + c.name;
        EXPECT_TRUE(views.save(QString::fromStdString((dir / (name + "-views.png")).string())));
        EXPECT_TRUE(painted.save(QString::fromStdString((dir / (name + "-painted.png")).string())));
        const auto d = difference(views, painted, overlaps(w));
        // A handful of edge pixels where bodies touch a wider clip's outline are let through.
        EXPECT_LE(d.pixels, 16) << c.name << ": pixels differ:" << d.first;
        EXPECT_LT(d.allowed, 400) << c.name << ": where narrow bodies overlap wider clips";
        EXPECT_EQ(narrow > 0, c.someNarrow) << c.name;
        EXPECT_EQ(w.findPrefixed("clip:").size() + static_cast<std::size_t>(narrow), viewCount)
            << c.name << ": every clip is either a view or painted";
    }
}

TEST_F(NarrowBodies, ClicksDragsTheBladeAndTheMenuReachNarrowClips) {
    openTimeline(timelineOf({clipRecord(clipA, 10, 3), clipRecord(clipB, 20, 3), clipRecord(clipC, 30, 3, "audio")}));
    editor->core()->setPxPerSec(4);
    editor->timelineUi()->setSnapEnabled(false);
    TimelineWindow w(*editor);
    auto& m = editor->model();
    EXPECT_EQ(w.find(viewName(clipA)), nullptr) << "a 12-point body has no view of its own";
    auto* video = qobject_cast<NarrowBodiesItem*>(w.find("narrowBodies:V0"));
    auto* audio = qobject_cast<NarrowBodiesItem*>(w.find("narrowBodies:A0"));
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->count(), 2);
    EXPECT_EQ(audio->count(), 1);
    // The scene point `dx` points into the body of a clip starting at `start` s.
    auto at = [&](NarrowBodiesItem* bodies, double start, double dx) {
        const double y = bodies->mapToScene(QPointF(0, bodies->height() / 2)).y();
        return QPoint(static_cast<int>(std::floor(w.sceneX(start * 4 + 1 + dx))), static_cast<int>(y));
    };

    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, at(video, 10, 6));
    w.settle();
    EXPECT_EQ(m.selected(), idOf(clipA));
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::ShiftModifier, at(video, 20, 6));
    w.settle();
    EXPECT_TRUE(m.isSelected(idOf(clipA)) && m.isSelected(idOf(clipB)));
    // Lane space between bodies takes no click.
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, at(video, 15, 6));
    w.settle();
    EXPECT_TRUE(m.isSelected(idOf(clipA)) && m.isSelected(idOf(clipB)));

    // A press that moves 2 points is a click; 20 points at 4 points a second is 5 s.
    auto drag = [&](QPoint from, QPoint by) {
        QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 5; ++i) QTest::mouseMove(&w.window(), from + by * i / 5, 10);
        QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, from + by, 10);
        w.settle();
    };
    drag(at(video, 10, 6), {2, 0});
    EXPECT_DOUBLE_EQ(m.clips()[0]->start, 10);
    EXPECT_FALSE(m.canUndo());
    drag(at(video, 10, 6), {20, 0});
    EXPECT_NEAR(m.clips()[0]->start, 15, 1e-9);
    EXPECT_DOUBLE_EQ(m.clips()[1]->start, 20) << "only the pressed clip moves";
    // The audio clip pulled one row up stays on its only row; in time it moves.
    drag(at(audio, 30, 6), {-8, -60});
    EXPECT_NEAR(m.clips()[2]->start, 28, 1e-9);
    EXPECT_EQ(m.clips()[2]->track, 0);

    // The menu by the clip's kind.
    auto menuEntries = [&] {
        QStringList entries;
        for (auto* i : w.findPrefixed("clipMenuItem:")) {
            if (shown(i)) entries << textOf(i);
        }
        return entries;
    };
    QTest::mouseClick(&w.window(), Qt::RightButton, Qt::NoModifier, at(video, 20, 6));
    w.settle();
    EXPECT_EQ(menuEntries(), (QStringList{"Split at playhead", QStringLiteral("Analyze with AI\u2026"), "Delete"}));
    QTest::keyClick(&w.window(), Qt::Key_Escape);
    w.settle();
    QTest::mouseClick(&w.window(), Qt::RightButton, Qt::NoModifier, at(audio, 28, 6));
    w.settle();
    EXPECT_EQ(menuEntries(), (QStringList{"Split at playhead", "Delete"}));
    QTest::keyClick(&w.window(), Qt::Key_Escape);
    w.settle();

    // The blade: the crosshair over a body, and a click 6 points (1.5 s) into it splits there.
    w.timeline()->selectTool(QStringLiteral("razor"));
    w.settle();
    QTest::mouseMove(&w.window(), at(video, 15, 6));
    w.settle();
    EXPECT_EQ(w.window().cursor().shape(), Qt::CrossCursor);
    EXPECT_NEAR(editor->timelineUi()->razorHoverX(), 6, 1);
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, at(video, 15, 6));
    w.settle();
    ASSERT_EQ(m.clips().size(), 4);
    EXPECT_NEAR(m.clips()[0]->start, 15, 1e-9);
    EXPECT_NEAR(m.clips()[0]->duration, 1.5, 0.26);
    EXPECT_NEAR(m.clips()[3]->start, 16.5, 0.26);
}

// Overlapping bodies: the one drawn last (later in the timeline's order) takes the
// point; lane space and points above or below the bodies take none.
TEST_F(NarrowBodies, APointFindsTheClipDrawnOnTop) {
    openTimeline(timelineOf({clipRecord(clipA, 10, 3), clipRecord(clipB, 11, 3)}));
    editor->core()->setPxPerSec(4);
    TimelineWindow w(*editor);
    auto* bodies = qobject_cast<NarrowBodiesItem*>(w.find("narrowBodies:V0"));
    ASSERT_NE(bodies, nullptr);
    const double a = 10 * 4 + 1 - bodies->windowStart() - bodies->x();  // clip A's left edge in the item
    const double b = 11 * 4 + 1 - bodies->windowStart() - bodies->x();
    const double h = bodies->height();
    struct Case {
        double x, y;
        const char* id;  // null: no clip
    };
    const std::vector<Case> cases{
        {a + 1, h / 2, clipA}, {b + 1, h / 2, clipB}, {a + 5, h / 2, clipB}, {b + 11, h / 2, clipB},
        {b + 13, h / 2, nullptr}, {a - 2, h / 2, nullptr}, {a + 1, -1, nullptr}, {a + 1, h + 1, nullptr},
        {NAN, h / 2, nullptr},
    };
    for (const Case& c : cases) {
        const QVariantMap hit = bodies->clipAt(c.x, c.y);
        const QString expected = c.id ? QString::fromLatin1(c.id).toLower() : QString();
        EXPECT_EQ(hit.value("clipId").toString(), expected) << c.x << "," << c.y;
        EXPECT_EQ(bodies->contains({c.x, c.y}), c.id != nullptr) << c.x << "," << c.y;
    }
}


}  // namespace
}  // namespace kestrova::timeline::testing
