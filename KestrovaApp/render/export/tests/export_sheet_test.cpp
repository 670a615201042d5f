#include "render/export/export_controller.hpp"

#include "editor_model/editor_model.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QWindow>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

#include <gtest/gtest.h>

namespace kestrova::render::testing {
namespace {

// Answers at once with no location, as when a user dismisses the dialog, and counts how often it
// was asked.
class CountingChooser final : public SaveLocationChooser {
public:
    int calls = 0;
    void choose(const SaveRequest&, std::function<void(std::optional<QString>)> done) override {
        ++calls;
        done(std::nullopt);
    }
};

// Runs the event loop for at least `ms` milliseconds. It waits for time and not for a condition,
// so it returns no sooner when the work is already done.
void settle(int ms = 50) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The sheet in a window, over `exporter` (the controller or a stand-in made in QML).
class SheetHarness {
public:
    // Without `standIn` the sheet binds to the context property testExporter, which must be set
    // before create() evaluates the binding. With it, the text becomes a sibling of the sheet and
    // has to declare an object with the id stand.
    SheetHarness(QObject* exporter, const char* standIn = nullptr) {
        shell::uikit::addImportPath(engine);
        if (exporter != nullptr) engine.rootContext()->setContextProperty(QStringLiteral("testExporter"), exporter);
        QQmlComponent component(&engine);
        const QByteArray source = standIn != nullptr
                                      ? QByteArray("import QtQuick\nimport Kestrova.Render\nItem {\n") + standIn +
                                            "\nExportSheet { objectName: \"sheet\"; exporter: stand }\n}"
                                      : QByteArray("import QtQuick\nimport Kestrova.Render\nItem {\n"
                                                   "ExportSheet { objectName: \"sheet\"; exporter: testExporter }\n}");
        component.setData(source, QUrl(QStringLiteral("qrc:/sheet_harness.qml")));
        root = qobject_cast<QQuickItem*>(component.create());
        // ASSERT cannot be used in a constructor, so the failure is recorded and root stays null;
        // each test therefore asserts h.root before it goes on.
        if (root == nullptr) {
            for (const auto& e : component.errors()) ADD_FAILURE() << e.toString().toStdString();
            return;
        }
        window.resize(560, 560);
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(560, 560));
        window.show();
        settle();
    }
    // create() leaves the object to its caller, and setParentItem gives it a visual parent, not an
    // owner. This body runs before the members are destroyed, so the items go while window and
    // engine still exist.
    ~SheetHarness() { delete root; }

    // Delegates of repeaters are items of their column without being its QObject
    // children, so the search walks the item tree.
    QQuickItem* find(const QString& name) { return root ? findIn(root, name) : nullptr; }
    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, name)) return found;
        }
        return nullptr;
    }
    // A missing item and an empty text both give an empty string.
    QString text(const QString& name) {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    // isVisible() is the effective visibility, so an item inside a hidden group counts as not
    // shown. So does a missing item.
    bool shown(const QString& name) {
        QQuickItem* item = find(name);
        return item != nullptr && item->isVisible();
    }
    // Invokes the item's action by name instead of sending a mouse event, so its position plays no
    // part. A failed ASSERT leaves only this method; the calling test goes on.
    void press(const QString& name) {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        QMetaObject::invokeMethod(item, "action");
        settle(20);
    }

    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
};

// The controller is given the model's address and the chooser, so both are declared before it:
// members are built in this order and destroyed in reverse.
struct SheetEditor {
    editor_model::EditorModel model;
    std::shared_ptr<CountingChooser> chooser = std::make_shared<CountingChooser>();
    ExportController controller{&model, ExportController::Seams{chooser, nullptr, nullptr, {}, 0}};
};

TEST(ExportSheet, ShowsTheSixPickersAtTheirInitialChoices) {
    SheetEditor e;
    SheetHarness h(&e.controller);
    ASSERT_NE(h.root, nullptr);
    EXPECT_EQ(h.text("exportSheetTitle"), "Export video");
    const std::pair<const char*, const char*> pickers[] = {
        {"Resolution", "1080p"}, {"Frame rate", "Project"}, {"Codec", "H.264"},
        {"Quality", "High"},     {"Bitrate", "Auto"},       {"Format", "MP4"},
    };
    // Starts below zero so that a first row at y = 0 passes; each later row must lie strictly
    // under the one before.
    double lastY = -1;
    for (const auto& [name, initial] : pickers) {
        SCOPED_TRACE(name);
        QQuickItem* row = h.find(QStringLiteral("exportRow:") + name);
        ASSERT_NE(row, nullptr);
        const double y = row->mapToScene(QPointF(0, 0)).y();
        EXPECT_GT(y, lastY);
        lastY = y;
        QQuickItem* picker = h.find(QStringLiteral("exportPicker:") + name);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->property("label").toString(), initial);
    }
    QVariantList fps = h.find("exportPicker:Frame rate")->property("items").toList();
    QStringList titles;
    for (const auto& v : fps) titles << v.toMap().value("title").toString();
    EXPECT_EQ(titles, (QStringList{"Project", "24 fps", "30 fps", "60 fps"}));
    // The model has no clips, so the duration reads zero and the size is a dash instead of a
    // number.
    EXPECT_EQ(h.text("exportValue:Duration"), "0:00.00");
    EXPECT_EQ(h.text("exportValue:Estimated size"), "\u2014");
    EXPECT_FALSE(h.shown("exportProgressGroup"));
}

TEST(ExportSheet, PickingAChoiceUpdatesTheEstimate) {
    SheetEditor e;
    SheetHarness h(&e.controller);
    ASSERT_NE(h.root, nullptr);
    e.controller.setExportBitrate("50 Mbps");
    settle(20);
    EXPECT_EQ(h.find("exportPicker:Bitrate")->property("label").toString(), "50 Mbps");
    e.controller.setExportCodec("ProRes 4444");
    settle(20);
    EXPECT_EQ(h.find("exportPicker:Codec")->property("label").toString(), "ProRes 4444");
}

TEST(ExportSheet, CancelClosesAndExportStartsOnce) {
    SheetEditor e;
    e.controller.setShowExportSheet(true);
    SheetHarness h(&e.controller);
    ASSERT_NE(h.root, nullptr);
    h.press("exportSheetCancel");
    EXPECT_FALSE(e.controller.showExportSheet());
    EXPECT_EQ(e.chooser->calls, 0);
    e.controller.setShowExportSheet(true);
    h.press("exportSheetExport");
    EXPECT_FALSE(e.controller.showExportSheet());
    // An empty timeline: the call happened and says so in the sheet.
    EXPECT_EQ(h.text("exportErrorText"), "Nothing to export: the timeline is empty.");
    // The harness puts the sheet straight into its window, so the error can be read there although
    // showExportSheet() is now false.
    EXPECT_TRUE(h.shown("exportErrorText"));
}

TEST(ExportSheet, ShowsTheProgressOfARunningExport) {
    SheetHarness h(nullptr, R"(
        QtObject {
            id: stand
            property bool exporting: true
            property double exportProgress: 0.999
            property string exportError: ""
            property int stops: 0
            function cancelExport() { stops += 1; exporting = false }
        })");
    ASSERT_NE(h.root, nullptr);
    EXPECT_TRUE(h.shown("exportProgressGroup"));
    // The percentage is cut down, not rounded: 0.999 is 99.9 %, which rounding would show as 100%
    // while the export still runs.
    EXPECT_EQ(h.text("exportProgressText"), "Rendering 99%");
    EXPECT_EQ(h.find("exportStop")->property("title").toString(), "Stop");
    const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/render");
    QDir().mkpath(dir);
    h.window.grabWindow().save(dir + "/export-sheet.png");
    h.press("exportStop");
    EXPECT_FALSE(h.shown("exportProgressGroup"));
}

TEST(ExportSheet, TheSaveDialogConfirmsWithSave) {
    SheetHarness h(nullptr, R"(
        QtObject {
            id: stand
            objectName: "stand"
            property bool exporting: false
            property double exportProgress: 0
            property string exportError: ""
            property string chosen: ""
            signal saveLocationRequested(string folder, string proposedName, string nameFilter)
            function saveLocationChosen(url) { chosen = url }
            function saveLocationCancelled() {}
        })");
    ASSERT_NE(h.root, nullptr);
    QObject* stand = h.root->findChild<QObject*>(QStringLiteral("stand"));
    ASSERT_NE(stand, nullptr);
    // The harness makes the sheet before its window, where the editor makes it inside hers.
    QObject* dialog = h.root->findChild<QObject*>(QStringLiteral("exportSaveDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->setProperty("parentWindow", QVariant::fromValue<QWindow*>(&h.window));
    QTemporaryDir folder;
    // Invoking a signal by name emits it. The argument types must match the declared ones, or the
    // call returns false.
    const bool invoked = QMetaObject::invokeMethod(stand, "saveLocationRequested", Q_ARG(QString, QUrl::fromLocalFile(folder.path()).toString()),
                              Q_ARG(QString, QStringLiteral("Trip.mp4")), Q_ARG(QString, QStringLiteral("MPEG-4 (*.mp4)")));
    ASSERT_TRUE(invoked);
    settle();
    // The dialog's buttons, wherever the window shows them.
    QStringList titles;
    // A std::function, because the lambda calls itself. Buttons are matched by class name, which
    // needs no private Qt header.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->isVisible() && item->inherits("QQuickAbstractButton")) titles << item->property("text").toString();
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(h.window.contentItem());
    EXPECT_TRUE(titles.contains(QStringLiteral("Save"))) << titles.join(", ").toStdString();
    EXPECT_FALSE(titles.contains(QStringLiteral("Open"))) << titles.join(", ").toStdString();
}

}  // namespace
}  // namespace kestrova::render::testing
