/*
 * Renders demos from prepared screens and a brand, then checks the clips on disk, the beats handed
 * to the completion callback, and the progress and status published on the way. A fixture points
 * the data folder at a temporary directory, fills the controller and records its signals. The
 * tests then start a render and either wait until it is idle or reset it when a chosen clip is
 * announced, to see what is still written.
 */
#include "demos/web/web_demo_controller.hpp"
#include "demos/web/web_demo_error.hpp"
#include "support/clip_facts.hpp"
#include "support/event_wait.hpp"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

// The painter is a temporary that ends with its statement, so painting is finished before the
// image is returned.
QImage screen(QColor colour) {
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(colour);
    QPainter(&image).fillRect(100, 100, 300, 200, Qt::white);
    return image;
}

WebBrand acme() {
    WebBrand brand;
    brand.title = QStringLiteral("Acme");
    brand.tagline = QStringLiteral("Rockets");
    brand.bg = QColor(12, 34, 56);
    brand.accent = Qt::red;
    return brand;
}

// A controller with a brand and chosen screens, rendering under a temporary data folder.
struct Demo {
    QTemporaryDir data;
    WebDemoController controller;
    QList<double> progress;
    QStringList statuses;
    QStringList clips;
    QList<QVariant> completions;

    explicit Demo(const QStringList& captions) {
        // The render looks up the data folder later, so the variable has to be set before
        // createDemo() is called.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        controller.setBrand(acme());
        QList<WebSection> sections;
        const QColor colours[] = {Qt::darkRed, Qt::darkGreen, Qt::darkBlue, Qt::darkCyan};
        for (int i = 0; i < captions.size(); ++i) {
            // Each screen starts out selected; a test that wants none has to toggle it off.
            sections << WebSection{QUuid::createUuid(), screen(colours[i % 4]), captions[i], true};
        }
        controller.setSections(sections);
        // The signals are connected after the brand and sections are set, so the lists leave out
        // changes caused by the set-up.
        controller.onComplete = [this](const QVariant& beats) { completions << beats; };
        QObject::connect(&controller, &WebDemoController::progressChanged, [this] { progress << controller.progress(); });
        QObject::connect(&controller, &WebDemoController::statusChanged, [this] { statuses << controller.status(); });
        QObject::connect(&controller, &WebDemoController::renderingClip, [this](const QString& f) { clips << f; });
    }
    ~Demo() { qunsetenv("XDG_DATA_HOME"); }

    QStringList folders() const {
        return QDir(data.filePath(QStringLiteral("kestrova/web-demo"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Empty unless there is exactly one demo folder, so a test cannot pick the wrong one by
    // chance.
    QString folder() const {
        const QStringList all = folders();
        return all.size() == 1 ? data.filePath(QStringLiteral("kestrova/web-demo/") + all[0]) : QString();
    }
    bool waitIdle() {
        return testing::waitUntil([&] { return !controller.isRendering(); }, 300s);
    }
};

// Returns -1 for a clip that cannot be read, which matches none of the expected frame counts.
int framesOf(const QString& path) {
    testing::ClipFacts facts;
    if (!testing::readClip(QFile::encodeName(path).toStdString(), facts)) return -1;
    return facts.frames;
}

TEST(CreateDemo, RendersTitleScreensAndCallToAction) {
    Demo demo({QStringLiteral("A"), QString(), QStringLiteral("C")});
    demo.controller.createDemo();
    EXPECT_TRUE(demo.controller.isRendering());
    demo.controller.createDemo();  // does nothing while the first runs
    ASSERT_TRUE(demo.waitIdle());

    // A single folder also shows that the second createDemo() did not begin a render of its own.
    ASSERT_EQ(demo.folders().size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(demo.folders()[0])
                    .hasMatch())
        << demo.folders()[0].toStdString();
    const QDir folder(demo.folder());
    // The listing is sorted by name, so title.mp4 comes last here although it is the first beat.
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              QStringList({"beat-0.mp4", "beat-1.mp4", "beat-2.mp4", "cta.mp4", "title.mp4"}));
    // 90 frames for 3 seconds and 150 for 5 seconds both mean 30 frames a second.
    EXPECT_EQ(framesOf(folder.filePath("title.mp4")), 90);
    EXPECT_EQ(framesOf(folder.filePath("beat-1.mp4")), 150);

    ASSERT_EQ(demo.completions.size(), 1);
    const QList<WebBeat> beats = beatsFromVariant(demo.completions[0]);
    ASSERT_EQ(beats.size(), 5);
    // The beats come in playing order: title, three screens, call to action. The cards have no
    // caption, and the screen without one keeps its empty text instead of being dropped.
    const double durations[] = {3, 5, 5, 5, 3};
    const QString captions[] = {"", "A", "", "C", ""};
    const QString files[] = {"title.mp4", "beat-0.mp4", "beat-1.mp4", "beat-2.mp4", "cta.mp4"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(beats[i].duration, durations[i]);
        EXPECT_EQ(beats[i].caption, captions[i]);
        EXPECT_EQ(beats[i].url, QUrl::fromLocalFile(folder.filePath(files[i])));
    }

    // After the initial 0.02, screen k of 3 reports 0.05 + k × 0.85 / 3, or about 0.333, 0.617 and
    // 0.9. The last step to 1.0 comes at the end.
    ASSERT_EQ(demo.progress.size(), 5);
    EXPECT_DOUBLE_EQ(demo.progress[0], 0.02);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(demo.progress[k + 1], (k + 1) * 0.85 / 3 + 0.05);
    EXPECT_NEAR(demo.progress[3], 0.9, 1e-12);
    EXPECT_DOUBLE_EQ(demo.progress[4], 1.0);
    EXPECT_TRUE(demo.statuses.contains(QStringLiteral("Rendering screen 2 of 3…")));
    EXPECT_EQ(demo.controller.status(), QStringLiteral("Demo added to the timeline"));
    EXPECT_EQ(demo.clips, QStringList({"title.mp4", "beat-0.mp4", "beat-1.mp4", "beat-2.mp4", "cta.mp4"}));
}

TEST(CreateDemo, NothingWithoutABrandOrAChoice) {
    Demo noBrand({QStringLiteral("A")});
    noBrand.controller.setBrand(std::nullopt);
    noBrand.controller.createDemo();
    EXPECT_FALSE(noBrand.controller.isRendering());

    Demo noChoice({QStringLiteral("A")});
    // Deselects the only screen, which leaves a brand but nothing to render.
    noChoice.controller.toggle(noChoice.controller.sections()[0].id);
    noChoice.controller.createDemo();
    EXPECT_FALSE(noChoice.controller.isRendering());
    // A refused start leaves no trace: no status is published and no folder is made.
    EXPECT_TRUE(noChoice.statuses.isEmpty());
    EXPECT_TRUE(noChoice.folders().isEmpty());
}

TEST(CreateDemo, ResetDuringAScreenStopsAfterIt) {
    Demo demo({QStringLiteral("A"), QStringLiteral("B")});
    demo.controller.createDemo();
    // The clip is announced before its file is complete, so the reset arrives while the first
    // screen is being rendered.
    ASSERT_TRUE(testing::waitUntil([&] { return demo.clips.contains(QStringLiteral("beat-0.mp4")); }, 120s));
    const QString folder = demo.folder();
    demo.controller.reset();
    testing::waitUntil([&] { return QFile::exists(folder + "/beat-0.mp4"); }, 120s);
    // Gives the render 1.5 seconds in which it could wrongly go on to the next clip before the
    // files are checked.
    testing::waitUntil([] { return false; }, 1500ms);
    // 150 frames are the full 5 seconds, so the clip was not cut short by the reset.
    EXPECT_EQ(framesOf(folder + "/beat-0.mp4"), 150) << "the clip under way is finished";
    EXPECT_FALSE(QFile::exists(folder + "/beat-1.mp4"));
    EXPECT_FALSE(QFile::exists(folder + "/cta.mp4"));
    EXPECT_TRUE(demo.completions.isEmpty());
}

// With no screen left to skip, a reset no longer keeps the closing card from being written. The
// result is still dropped: the callback is not called and the status stays empty.
TEST(CreateDemo, ResetDuringTheLastScreenStillWritesTheCallToAction) {
    Demo demo({QStringLiteral("A")});
    demo.controller.createDemo();
    ASSERT_TRUE(testing::waitUntil([&] { return demo.clips.contains(QStringLiteral("beat-0.mp4")); }, 120s));
    const QString folder = demo.folder();
    demo.controller.reset();
    EXPECT_TRUE(testing::waitUntil([&] { return QFile::exists(folder + "/cta.mp4"); }, 120s));
    // The file can appear before the render is over, so this leaves time for the clip to be
    // finished and for a late completion to show up.
    testing::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(framesOf(folder + "/cta.mp4"), 90);
    EXPECT_TRUE(demo.completions.isEmpty());
    EXPECT_EQ(demo.controller.status(), QString());
}

TEST(CreateDemo, AnUnwritableDataFolderFailsTheRender) {
    Demo demo({QStringLiteral("A")});
    // A data folder below a plain file cannot be made, even by root.
    const QString blocker = demo.data.filePath(QStringLiteral("file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Replaces the folder set by the fixture; the fixture's destructor unsets the variable either
    // way.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + "/below"));
    demo.controller.createDemo();
    ASSERT_TRUE(demo.waitIdle());
    // The error text is the one used for pages that fail to load; the status is what names the
    // rendering as the step that failed.
    EXPECT_EQ(demo.controller.error(), couldNotLoadText);
    EXPECT_EQ(demo.controller.status(), QStringLiteral("Rendering failed"));
    // A failed render keeps the chosen screens.
    EXPECT_EQ(demo.controller.sections().size(), 1);
    EXPECT_TRUE(demo.completions.isEmpty());
}

}  // namespace
}  // namespace kestrova::demos
