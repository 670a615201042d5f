#pragma once
// Gives the keys back to the editor when the pointer is pressed anywhere outside the
// text field that has them: the editor's shortcuts stay off while a text field holds
// the focus, and a click on the ruler or the timeline means the user has left it.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class FocusReturn : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The item whose window is watched; it takes the keys when nothing else can.
    Q_PROPERTY(QQuickItem* home READ home WRITE setHome NOTIFY homeChanged)

public:
    explicit FocusReturn(QObject* parent = nullptr) : QObject(parent) {}

    QQuickItem* home() const { return home_.data(); }
    void setHome(QQuickItem* home);

    // True for a text field of any kind, where keys belong to the text.
    static bool isTextInput(const QObject* item);

signals:
    void homeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QQuickWindow* window);

    QPointer<QQuickItem> home_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowChange_;
};

}  // namespace kestrova::timeline
