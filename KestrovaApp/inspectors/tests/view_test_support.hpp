#pragma once
// A window on the offscreen platform holding one QML view of this module, with
// ways to find its items by name, click, drag, probe pixels and save pictures.
#include "shell/uikit/kit_object.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace kestrova::inspectors::testing {

inline QQuickItem* findNamed(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamed(child, name)) return found;
    }
    return nullptr;
}

inline int countItems(QQuickItem* root, const std::function<bool(QQuickItem*)>& match) {
    if (!root) return 0;
    int n = match(root) ? 1 : 0;
    for (QQuickItem* child : root->childItems()) n += countItems(child, match);
    return n;
}

// True when the item and all its parents are shown.
inline bool shown(QQuickItem* item) { return item && item->isVisible(); }

// The item's text, or "<none>" for a missing item.
inline QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QStringLiteral("<none>"); }

// Initial properties that hand a view its editor model.
inline QVariantMap withModel(QObject& model) { return {{QStringLiteral("model"), QVariant::fromValue(&model)}}; }

class ViewWindow {
public:
    // `qml` is a whole document importing what it needs; `properties` are set as it is made.
    ViewWindow(const QByteArray& qml, const QVariantMap& properties = {}, QSize size = {320, 560}) {
        shell::uikit::addImportPath(engine_);
        window_.resize(size);
        window_.setColor(QColor(30, 30, 30));
        QQmlComponent component(&engine_);
        component.setData(qml, QUrl(QStringLiteral("qrc:/inspector-test.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        item_.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        if (!item_) {
            ADD_FAILURE() << "not made: " << component.errorString().toStdString();
            return;
        }
        item_->setParentItem(window_.contentItem());
        item_->setX(16);
        item_->setY(16);
        item_->setWidth(size.width() - 32);
        window_.show();
        if (!QTest::qWaitForWindowExposed(&window_)) ADD_FAILURE() << "the window was never exposed";
        settle();
    }
    ~ViewWindow() { item_.reset(); }

    QQuickWindow& window() { return window_; }
    QQuickItem* root() { return item_.get(); }
    QQuickItem* find(const char* name) { return findNamed(item_.get(), QString::fromLatin1(name)); }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
    QPoint at(QQuickItem* item, QPointF local) { return item->mapToScene(local).toPoint(); }
    QPoint centreOf(QQuickItem* item) { return at(item, QPointF(item->width() / 2, item->height() / 2)); }
    void click(QQuickItem* item) { click(centreOf(item)); }
    void click(QPoint p) {
        QTest::mouseClick(&window_, Qt::LeftButton, Qt::NoModifier, p);
        settle();
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&window_, (from + to) / 2);
        QTest::mouseMove(&window_, to);
        QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, to);
        settle();
    }
    QImage grab() { return window_.grabWindow(); }
    // The picture of the item's rectangle.
    QImage grabItem(QQuickItem* item) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QImage all = grab();
        const qreal dpr = all.devicePixelRatio();
        return all.copy(QRect((r.topLeft() * dpr).toPoint(), (r.size() * dpr).toSize()));
    }
    void save(const char* name) {
        const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "inspectors";
        std::filesystem::create_directories(dir);
        grab().save(QString::fromStdString((dir / name).string()));
    }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> item_;
};

}  // namespace kestrova::inspectors::testing
