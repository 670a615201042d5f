#include "timeline/editor/editor_controller.hpp"

#include "kestrova/ve_ffi/operations.hpp"

namespace kestrova::timeline {

EditorController::EditorController(QObject* parent) : QObject(parent) {}

EditorController::~EditorController() = default;

QVariant EditorController::preloaded() const {
    if (!timeline_) return {};
    return QVariant::fromValue(*timeline_);
}

void EditorController::setPreloaded(const QVariant& preloaded) {
    if (preloaded.canConvert<ve_ffi::FfiTimeline>() && preloaded.metaType() == QMetaType::fromType<ve_ffi::FfiTimeline>()) {
        timeline_ = preloaded.value<ve_ffi::FfiTimeline>();
    } else {
        timeline_.reset();
    }
    emit preloadedChanged();
}

QString EditorController::timelineText() const {
    if (!timeline_) return QStringLiteral("Timeline not loaded");
    const auto n = timeline_->clips.size();
    return n == 1 ? QStringLiteral("1 clip") : QStringLiteral("%1 clips").arg(n);
}

void EditorController::leave() {
    if (left_) return;
    left_ = true;
    ve_ffi::collab_stop();
}

}  // namespace kestrova::timeline
