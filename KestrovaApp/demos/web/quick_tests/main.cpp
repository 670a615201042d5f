// Runs the web demo sheet's QML tests on the offscreen platform with the software
// scene graph, against a scripted controller and the real one. Pictures for a
// person go to the artifacts folder.
#include "fake_web_demo_controller.hpp"
#include "sheet_fixtures.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void qmlEngineAvailable(QQmlEngine* engine) {
        kestrova::shell::uikit::addImportPath(*engine);
        qmlRegisterType<kestrova::demos::FakeWebDemoController>("Kestrova.Demos.Testing", 1, 0,
                                                                "FakeWebDemoController");
        qmlRegisterType<kestrova::demos::WebDemoController>("Kestrova.Demos.Testing", 1, 0, "RealWebDemoController");
        qmlRegisterSingletonType<kestrova::demos::SheetFixtures>(
            "Kestrova.Demos.Testing", 1, 0, "SheetFixtures",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new kestrova::demos::SheetFixtures; });
        const QString artifacts = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/demos");
        QDir().mkpath(artifacts);
        engine->rootContext()->setContextProperty(QStringLiteral("artifactsDir"), artifacts);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(webdemo, Setup)

#include "main.moc"
