// Runs the chat panel's QML test cases on the offscreen platform with the software
// scene graph. The modules come from the program's resources; pictures for a
// person to look at go to the artifacts folder.
#include "fake_engine.hpp"
#include "panel_fixture.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QDir>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaAssistantPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        kestrova::ve_ffi::fake::reset();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        kestrova::shell::uikit::addImportPath(*engine);
        QString artifacts = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/assistant");
        QDir().mkpath(artifacts);
        engine->rootContext()->setContextProperty(QStringLiteral("artifactsDir"), artifacts);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &fixture_);
    }

private:
    kestrova::assistant::testing::PanelFixture fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(chat_panel, Setup)

#include "main.moc"
