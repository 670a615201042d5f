#pragma once
// The timeline frame's controller, one per shown timeline, on top of the editor's
// controller: the rows and their windowed clip models, the content width, the
// scroll record and the drawing window, following the playhead, the zoom writers
// and the reaction to a zoom change, scrubbing and hovering, the toolbar's
// actions, the collaborators' marks, the drop ghost's place and the markers.
#include "timeline/editor/editor_controller.hpp"
#include "timeline/clip_gestures.hpp"
#include "timeline/lane_clips_model.hpp"
#include "timeline/track_row.hpp"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <vector>

namespace kestrova::timeline {

class TimelineController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* editor READ editorObject WRITE setEditorObject NOTIFY editorChanged)
    // Width the timeline is given, headers included.
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY availableWidthChanged)
    Q_PROPERTY(QVariantList rows READ rowsValue NOTIFY rowsChanged)
    Q_PROPERTY(QList<QObject*> laneModels READ laneModels NOTIFY rowsChanged)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY contentWidthChanged)
    Q_PROPERTY(double drawStart READ drawStart NOTIFY drawingWindowChanged)
    Q_PROPERTY(double drawWidth READ drawWidth NOTIFY drawingWindowChanged)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY zoomChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged)
    Q_PROPERTY(int clipCount READ clipCount NOTIFY clipCountChanged)
    Q_PROPERTY(QString clipCountText READ clipCountText NOTIFY clipCountChanged)
    Q_PROPERTY(bool showEmptyHint READ showEmptyHint NOTIFY clipCountChanged)
    Q_PROPERTY(QVariantList markers READ markersValue NOTIFY markersChanged)
    Q_PROPERTY(QVariantList peers READ peersValue NOTIFY peersChanged)
    Q_PROPERTY(bool ghostVisible READ ghostVisible NOTIFY ghostChanged)
    Q_PROPERTY(double ghostX READ ghostX NOTIFY ghostChanged)
    Q_PROPERTY(double ghostY READ ghostY NOTIFY ghostChanged)
    Q_PROPERTY(double ghostWidth READ ghostWidth NOTIFY ghostChanged)
    Q_PROPERTY(QObject* scrollView READ scrollView NOTIFY scrollViewChanged)
    // What the clip views forward their clicks and drags to.
    Q_PROPERTY(kestrova::timeline::ClipGestures* gestures READ gestures NOTIFY editorChanged)
    // Narrow clip bodies painted as one layer per lane (the default), or given a
    // view each.
    Q_PROPERTY(bool narrowBodiesPainted READ narrowBodiesPainted WRITE setNarrowBodiesPainted NOTIFY narrowBodiesPaintedChanged)

public:
    explicit TimelineController(QObject* parent = nullptr);
    TimelineController(EditorController& editor, QObject* parent = nullptr);
    ~TimelineController() override;

    EditorController* editor() const { return editor_; }
    // Set once; a second editor is refused.
    void setEditor(EditorController* editor);
    QObject* editorObject() const { return editor_; }
    void setEditorObject(QObject* editor) { setEditor(qobject_cast<EditorController*>(editor)); }

    double availableWidth() const { return availableWidth_; }
    void setAvailableWidth(double width);

    const std::vector<TrackRow>& rows() const { return rows_; }
    QVariantList rowsValue() const;
    QList<QObject*> laneModels() const;
    LaneClipsModel* laneModel(const QString& rowId) const;
    double contentWidth() const;
    double drawStart() const;
    double drawWidth() const;
    double sliderValue() const;
    bool hasSelection() const;
    int clipCount() const;
    QString clipCountText() const;
    bool showEmptyHint() const { return clipCount() == 0; }
    QVariantList markersValue() const;
    QVariantList peersValue() const;
    bool ghostVisible() const;
    double ghostX() const;
    double ghostY() const;
    double ghostWidth() const;
    QObject* scrollView() const { return scrollView_; }
    ClipGestures* gestures() const { return gestures_; }
    bool narrowBodiesPainted() const { return narrowBodiesPainted_; }
    void setNarrowBodiesPainted(bool painted);

    // The scroll hook's two calls: the scroller (once), and every origin it moves to.
    Q_INVOKABLE void scrollViewFound(QObject* view);
    Q_INVOKABLE void scrolledTo(double originX);
    // Keeps the playhead in view; run on every change of the playhead.
    Q_INVOKABLE void followPlayhead();

    // Toolbar.
    Q_INVOKABLE void selectTool(const QString& tool);
    Q_INVOKABLE void toggleSnapping();
    Q_INVOKABLE void splitAtPlayhead();
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void rippleDelete();
    Q_INVOKABLE void addTextAtPlayhead();
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void zoomFromSlider(double position);
    Q_INVOKABLE void toggleBranchMenu();
    Q_INVOKABLE void closeBranchMenu();

    // Ruler and lanes. Positions are content points.
    Q_INVOKABLE void scrubAt(double contentX);
    Q_INVOKABLE void hoverAt(double contentX);
    Q_INVOKABLE void hoverLeft();

    // Markers; ids are the markers' UUID texts.
    Q_INVOKABLE void addMarkerAtPlayhead();
    Q_INVOKABLE void setMarkerColor(const QString& id, const QString& hex);
    Q_INVOKABLE void deleteMarker(const QString& id);
    Q_INVOKABLE void seekToMarker(double time);
    Q_INVOKABLE QStringList markerPalette() const;
    // A flag's colours: the marker's own, or orange for a text that names none.
    Q_INVOKABLE QColor markerSymbolColor(const QString& colorText) const;
    Q_INVOKABLE QColor markerStemColor(const QString& colorText) const;

signals:
    void editorChanged();
    void availableWidthChanged();
    void rowsChanged();
    void contentWidthChanged();
    void drawingWindowChanged();
    void zoomChanged();
    void hasSelectionChanged();
    void clipCountChanged();
    void markersChanged();
    void peersChanged();
    void ghostChanged();
    void scrollViewChanged();
    void narrowBodiesPaintedChanged();

private:
    void onClipsChanged(const QList<QUuid>& changedIds);
    void onZoomChanged();
    void clampAfterZoom();
    void refreshRows(bool reset);
    // True when the changed clips could be updated in their rows without a full pass.
    bool refreshChanged(const QList<QUuid>& changedIds);
    struct MediaFact {
        QString path;
        double duration = 0;
    };
    using MediaFacts = QHash<QUuid, MediaFact>;
    static MediaFacts mediaFacts(const editor_model::EditorModel& model);
    static LaneClip laneClipOf(const editor_model::TimelineClip& clip, const MediaFacts& media, double pxPerSec);
    void refreshWindow();
    double pxPerSec() const;
    double scrollViewNumber(const char* name, double fallback) const;

    QPointer<EditorController> editor_;
    double availableWidth_ = 0;
    std::vector<TrackRow> rows_;
    std::map<QString, LaneClipsModel*> lanes_;  // by row id
    QPointer<QObject> scrollView_;
    ClipGestures* gestures_ = nullptr;
    bool narrowBodiesPainted_ = true;
};

}  // namespace kestrova::timeline
