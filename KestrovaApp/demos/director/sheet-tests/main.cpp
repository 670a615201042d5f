// Runs the demo director sheet's QML test cases against a scripted stand-in of the
// director. The modules come from the program's resources; pictures for a person to
// look at go to the artifacts folder.
#include "fake_engine.hpp"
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
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        // The sheet never reaches the engine; the stand-in would answer if it did.
        kestrova::ve_ffi::fake::reset();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        kestrova::shell::uikit::addImportPath(*engine);
        QString artifacts = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/demos");
        QDir().mkpath(artifacts);
        engine->rootContext()->setContextProperty(QStringLiteral("artifactsDir"), artifacts);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(demo_director_sheet, Setup)

#include "main.moc"
