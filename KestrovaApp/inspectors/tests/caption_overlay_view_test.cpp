// From the text inspector to the preview: the stage's caption overlay, drawn
// offscreen over the editor model the inspector edits, shows what the
// inspector's calls write.
#include "inspectors/properties_controller.hpp"

#include "editor_test_support.hpp"

#include <QFontMetricsF>
#include <QQmlContext>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace kestrova::inspectors {
namespace {

using timeline::EditorController;
using timeline::testing::clipRecord;
using timeline::testing::EditorTest;
using timeline::testing::timelineOf;

const char* const first = "5A2B3C4D-0000-4000-8000-00000000000A";
const char* const second = "5A2B3C4D-0000-4000-8000-00000000000B";
const char* const otherLane = "5A2B3C4D-0000-4000-8000-00000000000C";

// A caption at the playhead: white capitals on no box, no shadow, so every lit pixel
// of its rectangle is ink.
ve_ffi::FfiSaveClip captionRecord(const char* id, int track, double posY) {
    auto c = clipRecord(id, 0, 5, "text", track);
    c.text = std::string("HHHH");
    c.font_size = 30;
    c.bold = true;
    c.pos_x = 0.5;
    c.pos_y = posY;
    return c;
}

// The overlay alone on a black canvas of the shown size.
class OverlayWindow {
public:
    OverlayWindow(EditorController& editor, QSize shown) {
        shell::uikit::addImportPath(engine);
        engine.rootContext()->setContextProperty(QStringLiteral("testEditor"), &editor);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Kestrova.Render
            Rectangle {
                color: "black"
                CaptionOverlay { objectName: "overlay"; anchors.fill: parent; editor: testEditor }
            }
        )",
                          QUrl(QStringLiteral("qrc:/caption-overlay-test.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        window.resize(shown);
        root->setParentItem(window.contentItem());
        root->setSize(shown);
        window.show();
        settle();
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }

    // The drawn text item of every caption shown, in the overlay's order.
    std::vector<QQuickItem*> texts() {
        std::vector<QQuickItem*> out;
        if (!root) return out;
        // Delegates hang from their items, not from QObject parents.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QStringLiteral("captionText") && item->isVisible()) out.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(root.get());
        std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        return out;
    }

    QImage grab() {
        settle();
        QImage image = window.grabWindow();
        return image.convertToFormat(QImage::Format_RGB32);
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

// The pixels a font of this point size is laid out at, as Qt resolves point sizes.
double pixelsOf(const QFont& font) {
    if (font.pixelSize() > 0) return font.pixelSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? std::round(screen->logicalDotsPerInchY()) : 96.0;
    return font.pointSizeF() * dpi / 72.0;
}

// Lit pixels of one text item's rectangle in a grab: how many, and the height of
// the rows that hold them.
struct Ink {
    int pixels = 0;
    int height = 0;
};

Ink inkOf(const QImage& image, QQuickItem* item) {
    const QRect r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() &
                    image.rect();
    Ink ink;
    int top = -1, bottom = -1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool lit = false;
        for (int x = r.left(); x <= r.right(); ++x) {
            if (qGray(image.pixel(x, y)) > 128) {
                ++ink.pixels;
                lit = true;
            }
        }
        if (lit) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    ink.height = top < 0 ? 0 : bottom - top + 1;
    return ink;
}

void save(const QImage& image, const char* name) {
    const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "inspectors";
    std::filesystem::create_directories(dir);
    image.save(QString::fromStdString((dir / name).string()));
}

class CaptionOverlayView : public EditorTest {
protected:
    EditorController& openCaptions() {
        auto video = clipRecord("2A2B3C4D-0000-4000-8000-00000000000D", 0, 5, "video", 1);
        return open(timelineOf({video, captionRecord(first, 1, 0.3), captionRecord(second, 1, 0.7),
                                captionRecord(otherLane, 2, 0.5)}));
    }
};

TEST_F(CaptionOverlayView, SizeFamilyAndWeightFromTheInspectorReachTheDrawnCaptions) {
    EditorController& e = openCaptions();
    PropertiesController props(e.model());
    props.setEditor(QVariant::fromValue(static_cast<QObject*>(&e)));
    const QString id = QUuid(QString::fromLatin1(first)).toString(QUuid::WithoutBraces);

    // A 1920 x 1080 project shown 960 wide. Captions from the top: the first, the
    // other lane's, the second.
    OverlayWindow shown(e, QSize(960, 540));
    ASSERT_EQ(shown.texts().size(), 3u);
    ASSERT_TRUE(props.setNumber(id, QStringLiteral("fontSize"), 48));
    shown.settle();
    auto texts = shown.texts();
    ASSERT_EQ(texts.size(), 3u);
    const QFont sized = texts[0]->property("font").value<QFont>();
    EXPECT_NEAR(pixelsOf(sized), 24, 0.01);
    EXPECT_NEAR(pixelsOf(texts[2]->property("font").value<QFont>()), 15, 0.01) << "the other caption keeps 30";
    QImage image = shown.grab();
    save(image, "caption-overlay-size-48.png");
    const Ink landscape = inkOf(image, texts[0]);
    // Capitals stand about the font's cap height; a size scaled any other way would miss by far more.
    EXPECT_NEAR(landscape.height, QFontMetricsF(sized).capHeight(), 2.5);

    // A family that is not installed stays in the clip and the caption still draws.
    ASSERT_TRUE(props.setLaneText(id, QStringLiteral("font"), QStringLiteral("No Such Family")));
    shown.settle();
    texts = shown.texts();
    ASSERT_EQ(texts.size(), 3u);
    for (const char* c : {first, second}) {
        const auto& clips = e.model().clips();
        auto it = std::find_if(clips.begin(), clips.end(),
                               [&](const auto& clip) { return clip->id == QUuid(QString::fromLatin1(c)); });
        ASSERT_NE(it, clips.end());
        EXPECT_EQ((*it)->font, QStringLiteral("No Such Family")) << c;
    }
    image = shown.grab();
    save(image, "caption-overlay-missing-family.png");
    for (int i : {0, 2}) {
        EXPECT_EQ(texts[i]->property("font").value<QFont>().family(), QStringLiteral("No Such Family"));
        EXPECT_GT(inkOf(image, texts[i]).pixels, 50) << "caption " << i << " drew nothing";
    }

    // "B" off, then on: every caption of the lane changes weight, the other lane none.
    ASSERT_TRUE(props.toggleLaneFlag(id, QStringLiteral("bold")));
    shown.settle();
    texts = shown.texts();
    ASSERT_EQ(texts.size(), 3u);
    const QImage regular = shown.grab();
    save(regular, "caption-overlay-regular.png");
    EXPECT_FALSE(texts[0]->property("font").value<QFont>().bold());
    EXPECT_FALSE(texts[2]->property("font").value<QFont>().bold());
    EXPECT_TRUE(texts[1]->property("font").value<QFont>().bold()) << "another lane";
    const Ink regularInk[] = {inkOf(regular, texts[0]), inkOf(regular, texts[2])};

    ASSERT_TRUE(props.toggleLaneFlag(id, QStringLiteral("bold")));
    shown.settle();
    texts = shown.texts();
    ASSERT_EQ(texts.size(), 3u);
    const QImage bold = shown.grab();
    save(bold, "caption-overlay-bold.png");
    EXPECT_NE(bold, regular);
    for (int k = 0; k < 2; ++k) {
        QQuickItem* text = texts[k == 0 ? 0 : 2];
        EXPECT_TRUE(text->property("font").value<QFont>().bold());
        EXPECT_GT(inkOf(bold, text).pixels, regularInk[k].pixels) << "bold strokes are wider";
    }

    // The preview follows the export: a 1080 x 1920 project shown 540 wide draws what the
    // export draws, scaled: 48 x 1920 / 1080 x 960 / 1920 = 42.67 pixels.
    e.model().setProjWidth(1080);
    e.model().setProjHeight(1920);
    OverlayWindow portrait(e, QSize(540, 960));
    texts = portrait.texts();
    ASSERT_EQ(texts.size(), 3u);
    const QFont tall = texts[0]->property("font").value<QFont>();
    EXPECT_NEAR(pixelsOf(tall), 42.6667, 0.01);
    image = portrait.grab();
    save(image, "caption-overlay-portrait.png");
    const Ink upright = inkOf(image, texts[0]);
    EXPECT_NEAR(upright.height, QFontMetricsF(tall).capHeight(), 2.5);
    EXPECT_NEAR(double(upright.height) / landscape.height, 42.6667 / 24, 0.15);
}

}  // namespace
}  // namespace kestrova::inspectors
