// The chip as QML draws it, over an installer whose phase the test sets.
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::shell::update {
namespace {

// Stands in for the installer behind the chip. The test drives it through set, the chip reads
// phase and hears phaseChanged, and install only records what it was given. Because the class has
// Q_OBJECT in a .cpp file, the .moc include at the end of the file is needed.
class FakeInstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap phase READ phase NOTIFY phaseChanged)

public:
    QVariantMap phase() const { return phase_; }
    // The map is replaced before the signal goes out, because bindings read phase() again when
    // they hear it.
    void set(const QString& kind, double fraction = 0) {
        phase_ = {{QStringLiteral("kind"), kind}, {QStringLiteral("fraction"), fraction}, {QStringLiteral("message"), QString()}};
        emit phaseChanged();
    }
    // Invokable, so that QML can call it on a plain QObject pointer.
    Q_INVOKABLE void install(const QVariant& update) {
        ++installs;
        last = update;
    }

    int installs = 0;
    QVariant last;

signals:
    void phaseChanged();

private:
    // Holds only the kind at first. Until set is called, QML sees fraction and message as
    // undefined.
    QVariantMap phase_{{QStringLiteral("kind"), QStringLiteral("idle")}};
};

QVariantMap offer(const QString& notes) {
    return {{QStringLiteral("version"), QStringLiteral("0.3.0")},
            {QStringLiteral("url"), QStringLiteral("https://example.com/a")},
            {QStringLiteral("notes"), notes},
            {QStringLiteral("mandatory"), false}};
}

// A header strip like the browser's, with the chip at its left.
class ChipWindow {
public:
    ChipWindow() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Kestrova.UiKit
            import Kestrova.Update
            Window {
                width: 260; height: 64; visible: true
                color: Ink.bgMain
                property alias chip: chip
                UpdateChip { id: chip; x: 26; anchors.verticalCenter: parent.verticalCenter }
            }
        )", QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/update_chip_test.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        // Fatal assertions return from the function and cannot be used in a constructor, so the
        // failure is recorded here and the tests stop at their own null check.
        if (!window) ADD_FAILURE() << component.errorString().toStdString();
        // The alias in the QML root makes the chip reachable as a property of the window.
        chip = window ? window->property("chip").value<QQuickItem*>() : nullptr;
        if (chip) {
            chip->setProperty("installer", QVariant::fromValue<QObject*>(&installer));
            chip->setProperty("update", offer(QString()));
        }
        settle();
    }

    // Handling one event may post others, so the queue is processed several times before a test
    // looks at the result.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QString label() const { return chip->property("label").toString(); }
    // Gives false both for a hidden arrow and for one that was not found. The check for a visible
    // arrow at the start of the label test shows that the name is right.
    bool arrowShown() const {
        auto* arrow = chip->findChild<QQuickItem*>(QStringLiteral("updateChipArrow"));
        return arrow != nullptr && arrow->isVisible();
    }

    // Declared before the window, and therefore destroyed after it: the QML objects must not
    // outlive their engine.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* chip = nullptr;
    FakeInstaller installer;
};

TEST(UpdateChip, LabelFollowsThePhase) {
    ChipWindow w;
    ASSERT_NE(w.chip, nullptr);
    EXPECT_EQ(w.label(), QStringLiteral("Update"));
    EXPECT_TRUE(w.arrowShown());
    struct Case {
        const char* kind;
        double fraction;
        const char* label;
        bool arrow;
    };
    // The percentage is cut off, not rounded. 0.999 shows 99%, so 100% does not appear early, and
    // 0.29 shows 28% because 0.29 * 100 is slightly below 29 in a double. A failed update looks
    // like an idle one, so the chip can be used again.
    const Case cases[] = {
        {"downloading", 0, "0%", false},        {"downloading", 0.999, "99%", false},
        {"downloading", 0.29, "28%", false},    {"installing", 0, "Installing\u2026", false},
        {"failed", 0, "Update", true},          {"idle", 0, "Update", true},
    };
    for (const auto& c : cases) {
        w.installer.set(QString::fromLatin1(c.kind), c.fraction);
        w.settle();
        EXPECT_EQ(w.label(), QString::fromUtf8(c.label)) << c.kind << " " << c.fraction;
        EXPECT_EQ(w.arrowShown(), c.arrow) << c.kind;
    }
}

TEST(UpdateChip, TooltipIsPlainText) {
    ChipWindow w;
    ASSERT_NE(w.chip, nullptr);
    EXPECT_EQ(w.chip->property("tooltip").toString(), QStringLiteral("Update to 0.3.0"));
    // The markup in the notes has to reach the tooltip letter for letter. The first check above
    // shows that empty notes add no dash.
    w.chip->setProperty("update", offer(QStringLiteral("Faster <b>export</b>")));
    w.settle();
    EXPECT_EQ(w.chip->property("tooltip").toString(), QString::fromUtf8("Update to 0.3.0 \u2014 Faster <b>export</b>"));
    auto* tipText = w.chip->findChild<QObject*>(QStringLiteral("updateChipTooltipText"));
    if (tipText == nullptr) {
        // The tooltip's content is made with the popup; find it through the popup.
        auto* tip = w.chip->findChild<QObject*>(QStringLiteral("updateChipTooltip"));
        ASSERT_NE(tip, nullptr);
        auto* content = tip->property("contentItem").value<QObject*>();
        ASSERT_NE(content, nullptr);
        tipText = content;
    }
    // The property of the chip may be right while the item that draws it treats the text as rich,
    // so text and format are checked on that item too.
    EXPECT_EQ(tipText->property("text").toString(), QString::fromUtf8("Update to 0.3.0 \u2014 Faster <b>export</b>"));
    EXPECT_EQ(tipText->property("textFormat").toInt(), 0);  // Text.PlainText
}

TEST(UpdateChip, AClickHandsTheReleaseToTheInstallerOnce) {
    ChipWindow w;
    ASSERT_NE(w.chip, nullptr);
    // The click is sent to the window, so the chip's centre is converted to scene coordinates
    // first.
    const QPointF centre = w.chip->mapToScene(QPointF(w.chip->width() / 2, w.chip->height() / 2));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centre.toPoint());
    w.settle();
    // The counter starts at 0, so 1 means that the click led to exactly one call.
    EXPECT_EQ(w.installer.installs, 1);
    EXPECT_EQ(w.installer.last.toMap().value(QStringLiteral("version")).toString(), QStringLiteral("0.3.0"));
}

// Saves images for someone to look at. The test checks that they can be written, not what they
// show.
TEST(UpdateChip, PicturesForAPerson) {
    ChipWindow w;
    ASSERT_NE(w.chip, nullptr);
    const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/update");
    // Creates missing parent folders too; saving does not make them.
    QDir().mkpath(dir);
    w.settle();
    EXPECT_TRUE(w.window->grabWindow().save(dir + QStringLiteral("/chip.png")));
    // 0.42 gives a percentage that is neither empty nor full, so the second picture shows the chip
    // in the middle of a download.
    w.installer.set(QStringLiteral("downloading"), 0.42);
    w.settle();
    EXPECT_EQ(w.label(), QStringLiteral("42%"));
    EXPECT_TRUE(w.window->grabWindow().save(dir + QStringLiteral("/chip-progress.png")));
}

}  // namespace
}  // namespace kestrova::shell::update

#include "update_chip_test.moc"
