/*
 * Puts one QML view in a real window so that a test can find, click and photograph its items. The
 * constructor builds the view from QML text, gives it the window's size and returns once the
 * window is exposed. If the QML can't be built, it records a test failure and leaves the item
 * null. The accessors model() and opened() read properties of the item, so they need a view that
 * was built and not yet destroyed.
 */
#pragma once
// A window holding one project browser, as the route shows it.
#include "engine_script.hpp"

#include <gtest/gtest.h>
#include "shell/browser/poster_pipeline.hpp"
#include "shell/browser/welcome_model.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

namespace kestrova::shell::test {

class BrowserWindow {
public:
    // `qml` replaces the default view, which answers folder choices from its `chosen`.
    explicit BrowserWindow(QSize size = {1280, 800}, const char* qml = nullptr) {
        // Both registrations come before the component, whose text imports Kestrova.Browser
        // through this engine.
        uikit::addImportPath(engine_);
        browser::installPosterProvider(engine_);
        window_.resize(size);
        window_.setColor(Qt::black);
        QQmlComponent component(&engine_);
        component.setData(qml != nullptr ? QByteArray(qml) : QByteArray(R"(
import QtQuick
import Kestrova.Browser
WelcomeView {
    property var opened: []
    open: function(name, path) { opened.push(name + "|" + path) }
    property var chosen: ""
    chooseFolder: function(done) { if (chosen !== "") done(chosen) }
}
)"),
                          QUrl(QStringLiteral("qrc:/browser-test.qml")));
        item_.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!item_) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // This sets only the visual parent, which gets the view drawn; item_ still owns it.
        item_->setParentItem(window_.contentItem());
        item_->setSize(window_.size());
        window_.show();
        if (!QTest::qWaitForWindowExposed(&window_)) ADD_FAILURE() << "the window was never exposed";
    }
    ~BrowserWindow() { item_.reset(); }

    QQuickWindow& window() { return window_; }
    QQuickItem* view() { return item_.get(); }
    browser::WelcomeModel& model() { return *item_->property("model").value<browser::WelcomeModel*>(); }
    QQuickItem* find(const QString& name) { return findItem(window_, name); }
    QStringList opened() { return item_->property("opened").toStringList(); }
    void destroyView() { item_.reset(); }

    // Lets bindings and layouts settle.
    void settle() {
        // Handling one event can post others, so a single pass may not be enough; three passes
        // take at least 30 ms.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    QImage grab() { return window_.grabWindow(); }

private:
    // Members are destroyed in reverse order, so the engine has to stay first: it must outlive the
    // item it made.
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> item_;
};

}  // namespace kestrova::shell::test
