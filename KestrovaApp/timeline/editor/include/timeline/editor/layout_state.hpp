/*
 * Gives QML the sizes of the editor's areas and remembers where a running resize drag began. The
 * panel widths and the timeline height are read from and written to the session, while the drag
 * bases and the row height live here. EditorController sets a base on the first step of a drag,
 * computes each new size from it and clears it when the drag ends.
 */
#pragma once
// An editor's layout: the side panels' widths and the timeline's height (kept in
// the session, which stores them with the project's view state), the bases of the
// resize drags, the row height and the timeline's fixed measures.
#include "editor_model/session/editor_session.hpp"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrova::timeline {

class LayoutState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(double leftPanelWidth READ leftPanelWidth WRITE setLeftPanelWidth NOTIFY leftPanelWidthChanged)
    Q_PROPERTY(double rightPanelWidth READ rightPanelWidth WRITE setRightPanelWidth NOTIFY rightPanelWidthChanged)
    Q_PROPERTY(double timelineHeight READ timelineHeight WRITE setTimelineHeight NOTIFY timelineHeightChanged)
    // Present exactly while a drag of that handle runs; undefined otherwise.
    Q_PROPERTY(QVariant leftResizeBase READ leftResizeBaseValue NOTIFY leftResizeBaseChanged)
    Q_PROPERTY(QVariant rightResizeBase READ rightResizeBaseValue NOTIFY rightResizeBaseChanged)
    Q_PROPERTY(QVariant resizeBase READ resizeBaseValue NOTIFY resizeBaseChanged)
    Q_PROPERTY(double trackH READ trackH NOTIFY trackHChanged)
    Q_PROPERTY(double tlMargin READ tlMargin CONSTANT)
    Q_PROPERTY(double rulerH READ rulerH CONSTANT)
    Q_PROPERTY(double gutterW READ gutterW CONSTANT)

public:
    // Keeps a reference to the session, so the panel sizes can be read only while that session
    // exists.
    explicit LayoutState(editor_model::EditorSession& session, QObject* parent = nullptr);

    double leftPanelWidth() const { return session_.leftPanelWidth(); }
    // Nothing is clamped or compared here; the drag code passes a width that is already held
    // within its limits.
    void setLeftPanelWidth(double v) { session_.setLeftPanelWidth(v); }
    double rightPanelWidth() const { return session_.rightPanelWidth(); }
    void setRightPanelWidth(double v) { session_.setRightPanelWidth(v); }
    double timelineHeight() const { return session_.timelineHeight(); }
    void setTimelineHeight(double v) { session_.setTimelineHeight(v); }

    const std::optional<double>& leftResizeBase() const { return leftResizeBase_; }
    const std::optional<double>& rightResizeBase() const { return rightResizeBase_; }
    const std::optional<double>& resizeBase() const { return resizeBase_; }
    // An empty optional ends the drag. The C++ setters have no QML counterpart, because the base
    // properties are read-only there.
    void setLeftResizeBase(std::optional<double> v);
    void setRightResizeBase(std::optional<double> v);
    void setResizeBase(std::optional<double> v);
    // An empty optional becomes an invalid QVariant, which QML sees as undefined, so a base of 0
    // stays distinct from no drag.
    QVariant leftResizeBaseValue() const { return leftResizeBase_ ? QVariant(*leftResizeBase_) : QVariant(); }
    QVariant rightResizeBaseValue() const { return rightResizeBase_ ? QVariant(*rightResizeBase_) : QVariant(); }
    QVariant resizeBaseValue() const { return resizeBase_ ? QVariant(*resizeBase_) : QVariant(); }

    double trackH() const { return trackH_; }
    void setTrackH(double v);

    static constexpr double tlMarginPoints = 280;
    static constexpr double rulerHPoints = 24;
    static constexpr double gutterWPoints = 88;
    double tlMargin() const { return tlMarginPoints; }
    double rulerH() const { return rulerHPoints; }
    double gutterW() const { return gutterWPoints; }

signals:
    void leftPanelWidthChanged();
    void rightPanelWidthChanged();
    void timelineHeightChanged();
    void leftResizeBaseChanged();
    void rightResizeBaseChanged();
    void resizeBaseChanged();
    void trackHChanged();

private:
    editor_model::EditorSession& session_;
    std::optional<double> leftResizeBase_;
    std::optional<double> rightResizeBase_;
    std::optional<double> resizeBase_;
    // The normal row height, used until EditorController applies the track-height preference.
    double trackH_ = 58;
};

}  // namespace kestrova::timeline
