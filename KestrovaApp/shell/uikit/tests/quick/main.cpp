// Runs the kit's QML test cases. The module comes from the program's resources;
// pictures for a person to look at go to the artifacts folder.
#include "shell/uikit/kit_object.hpp"

#include <QDir>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void qmlEngineAvailable(QQmlEngine* engine) {
        kestrova::shell::uikit::addImportPath(*engine);
        QString artifacts = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/uikit");
        QDir().mkpath(artifacts);
        engine->rootContext()->setContextProperty(QStringLiteral("artifactsDir"), artifacts);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(uikit, Setup)

#include "main.moc"
