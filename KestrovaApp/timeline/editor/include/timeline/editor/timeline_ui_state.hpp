/*
 * Shares the timeline's short-lived interaction state between QML views and EditorController. Each
 * setter ignores an equal value, stores a new one and then emits, so bindings in both directions
 * settle after one round. Values that may be absent are kept as std::optional for C++ and have a
 * QVariant twin for QML, where undefined stands for absent. For a marker rename the controller
 * fills the text field first and then names the marker; an engaged marker also blocks the editor's
 * shortcuts.
 */
#pragma once
// The timeline's interaction state: scroll, tool, snapping, the razor's hover, the
// drop preview, the pointer's time and the marker being renamed. The gesture bases
// come with the gestures that use them.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrova::timeline {

class TimelineUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    // points the timeline is scrolled to the right
    Q_PROPERTY(double tlScrollX READ tlScrollX WRITE setTlScrollX NOTIFY tlScrollXChanged)
    // width of the visible part of the timeline
    Q_PROPERTY(double tlViewportW READ tlViewportW WRITE setTlViewportW NOTIFY tlViewportWChanged)
    // "select" or "razor"
    Q_PROPERTY(QString toolMode READ toolMode WRITE setToolMode NOTIFY toolModeChanged)
    Q_PROPERTY(bool snapEnabled READ snapEnabled WRITE setSnapEnabled NOTIFY snapEnabledChanged)
    Q_PROPERTY(double razorHoverX READ razorHoverX WRITE setRazorHoverX NOTIFY razorHoverXChanged)
    // seconds where a drop would start; undefined when none
    Q_PROPERTY(QVariant ghostStart READ ghostStartValue WRITE setGhostStartValue NOTIFY ghostStartChanged)
    Q_PROPERTY(int ghostRow READ ghostRow WRITE setGhostRow NOTIFY ghostRowChanged)
    // timeline seconds under the pointer; -1 when it is elsewhere
    Q_PROPERTY(double localCursorTime READ localCursorTime WRITE setLocalCursorTime NOTIFY localCursorTimeChanged)
    // the marker being renamed; undefined when none
    Q_PROPERTY(QVariant markerEditing READ markerEditingValue WRITE setMarkerEditingValue NOTIFY markerEditingChanged)
    Q_PROPERTY(QString renameMarkerField READ renameMarkerField WRITE setRenameMarkerField NOTIFY renameMarkerFieldChanged)

public:
    explicit TimelineUiState(QObject* parent = nullptr) : QObject(parent) {}

    double tlScrollX() const { return tlScrollX_; }
    void setTlScrollX(double v) {
        // The offset is stored as given, so the view that scrolls has to keep it within the
        // timeline's content.
        if (tlScrollX_ == v) return;
        tlScrollX_ = v;
        emit tlScrollXChanged();
    }
    double tlViewportW() const { return tlViewportW_; }
    void setTlViewportW(double v) {
        if (tlViewportW_ == v) return;
        tlViewportW_ = v;
        emit tlViewportWChanged();
    }
    const QString& toolMode() const { return toolMode_; }
    void setToolMode(const QString& v) {
        // Any text is accepted and kept. EditorController writes "select" for the V key and
        // "razor" for the B key.
        if (toolMode_ == v) return;
        toolMode_ = v;
        emit toolModeChanged();
    }
    bool snapEnabled() const { return snapEnabled_; }
    void setSnapEnabled(bool v) {
        if (snapEnabled_ == v) return;
        snapEnabled_ = v;
        emit snapEnabledChanged();
    }
    double razorHoverX() const { return razorHoverX_; }
    void setRazorHoverX(double v) {
        if (razorHoverX_ == v) return;
        razorHoverX_ = v;
        emit razorHoverXChanged();
    }
    const std::optional<double>& ghostStart() const { return ghostStart_; }
    void setGhostStart(std::optional<double> v) {
        // Two empty optionals are equal, so clearing twice emits once. An empty one differs from
        // 0, so a drop at the very start of the timeline is still announced.
        if (ghostStart_ == v) return;
        ghostStart_ = v;
        emit ghostStartChanged();
    }
    QVariant ghostStartValue() const { return ghostStart_ ? QVariant(*ghostStart_) : QVariant(); }
    void setGhostStartValue(const QVariant& v) { setGhostStart(v.isValid() && !v.isNull() ? std::optional<double>(v.toDouble()) : std::nullopt); }
    int ghostRow() const { return ghostRow_; }
    void setGhostRow(int v) {
        if (ghostRow_ == v) return;
        ghostRow_ = v;
        emit ghostRowChanged();
    }
    double localCursorTime() const { return localCursorTime_; }
    void setLocalCursorTime(double v) {
        // The value -1 is an ordinary double here, so a reader has to test for it before using the
        // time as a position.
        if (localCursorTime_ == v) return;
        localCursorTime_ = v;
        emit localCursorTimeChanged();
    }
    const std::optional<QString>& markerEditing() const { return markerEditing_; }
    void setMarkerEditing(std::optional<QString> v) {
        // Compared before the move below, because v is no longer usable for a comparison once it
        // has been moved from.
        if (markerEditing_ == v) return;
        markerEditing_ = std::move(v);
        emit markerEditingChanged();
    }
    QVariant markerEditingValue() const { return markerEditing_ ? QVariant(*markerEditing_) : QVariant(); }
    // Undefined or null from QML ends the rename, which also lifts the shortcut block. An empty
    // string does not: it counts as a marker being edited, since the optional then holds a value.
    void setMarkerEditingValue(const QVariant& v) { setMarkerEditing(v.isValid() && !v.isNull() ? std::optional<QString>(v.toString()) : std::nullopt); }
    const QString& renameMarkerField() const { return renameMarkerField_; }
    // Holds the text while it is typed. The marker itself changes only when
    // EditorController::saveMarkerRename reads this value, so cancelling needs no rollback.
    void setRenameMarkerField(const QString& v) {
        if (renameMarkerField_ == v) return;
        renameMarkerField_ = v;
        emit renameMarkerFieldChanged();
    }

signals:
    void tlScrollXChanged();
    void tlViewportWChanged();
    void toolModeChanged();
    void snapEnabledChanged();
    void razorHoverXChanged();
    void ghostStartChanged();
    void ghostRowChanged();
    void localCursorTimeChanged();
    void markerEditingChanged();
    void renameMarkerFieldChanged();

private:
    double tlScrollX_ = 0;
    // A starting width, in use until a view writes the real one.
    double tlViewportW_ = 800;
    QString toolMode_ = QStringLiteral("select");
    bool snapEnabled_ = true;
    double razorHoverX_ = 0;
    std::optional<double> ghostStart_;
    int ghostRow_ = 0;
    // Starts at -1 so that no pointer position is reported before the pointer has entered the
    // timeline.
    double localCursorTime_ = -1;
    std::optional<QString> markerEditing_;
    QString renameMarkerField_{};
};

}  // namespace kestrova::timeline
