/*
 * Keeps the editor's panel and track sizes observable. Changes to the panel widths and timeline
 * height start in the session and are re-emitted as this object's own signals, while the resize
 * bases and track height are stored here and signal only when the value differs.
 */
#include "timeline/editor/layout_state.hpp"

namespace kestrova::timeline {

LayoutState::LayoutState(editor_model::EditorSession& session, QObject* parent) : QObject(parent), session_(session) {
    using S = editor_model::EditorSession;
    connect(&session_, &S::leftPanelWidthChanged, this, &LayoutState::leftPanelWidthChanged);
    connect(&session_, &S::rightPanelWidthChanged, this, &LayoutState::rightPanelWidthChanged);
    connect(&session_, &S::timelineHeightChanged, this, &LayoutState::timelineHeightChanged);
}

// Two empty optionals compare equal, so clearing a base that is already empty emits nothing.
void LayoutState::setLeftResizeBase(std::optional<double> v) {
    if (leftResizeBase_ == v) return;
    leftResizeBase_ = v;
    emit leftResizeBaseChanged();
}

void LayoutState::setRightResizeBase(std::optional<double> v) {
    if (rightResizeBase_ == v) return;
    rightResizeBase_ = v;
    emit rightResizeBaseChanged();
}

void LayoutState::setResizeBase(std::optional<double> v) {
    if (resizeBase_ == v) return;
    resizeBase_ = v;
    emit resizeBaseChanged();
}

void LayoutState::setTrackH(double v) {
    if (trackH_ == v) return;
    trackH_ = v;
    emit trackHChanged();
}

}  // namespace kestrova::timeline
