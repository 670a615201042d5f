#include "timeline/editor/focus_return.hpp"

#include <QMouseEvent>

namespace kestrova::timeline {

bool FocusReturn::isTextInput(const QObject* item) {
    return item != nullptr && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

void FocusReturn::setHome(QQuickItem* home) {
    if (home == home_.data()) return;
    disconnect(windowChange_);
    home_ = home;
    watch(home ? home->window() : nullptr);
    if (home) windowChange_ = connect(home, &QQuickItem::windowChanged, this, &FocusReturn::watch);
    emit homeChanged();
}

void FocusReturn::watch(QQuickWindow* window) {
    if (window == window_.data()) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window) window->installEventFilter(this);
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || watched != window_.data() || !home_) return false;
    QQuickItem* focused = window_->activeFocusItem();
    if (!isTextInput(focused)) return false;
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPointF inside = focused->mapFromScene(press->scenePosition());
    // A press in the field itself (placing the cursor, selecting) keeps its keys. The
    // press goes on to whatever is under it either way.
    if (focused->contains(inside)) return false;
    // The keys go to the field's focus scope (a sheet or the settings keep theirs), or
    // to the editor when the field stays focused.
    focused->setFocus(false);
    if (focused->hasActiveFocus()) home_->forceActiveFocus(Qt::MouseFocusReason);
    return false;
}

}  // namespace kestrova::timeline
