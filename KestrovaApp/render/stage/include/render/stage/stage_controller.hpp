#pragma once
// What the preview stage and the transport bar read and call: the editor's playhead,
// playing state and composition flag, the captions under the playhead, the canvas
// colour, and the transport and caption-drag actions. One per stage; main thread.
#include "render/stage/caption_drag_controller.hpp"
#include "render/transport/transport_controller.hpp"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantList>

#include <memory>

namespace kestrova::timeline {
class EditorController;
}

namespace kestrova::render {

class StageController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* editor READ editor WRITE setEditor NOTIFY editorChanged)
    Q_PROPERTY(QObject* player READ player NOTIFY editorChanged)
    Q_PROPERTY(bool hasComposition READ hasComposition NOTIFY hasCompositionChanged)
    Q_PROPERTY(double playhead READ playhead NOTIFY playheadChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(QString currentTimeText READ currentTimeText NOTIFY playheadChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY clipsChanged)
    Q_PROPERTY(QColor bgColor READ bgColor NOTIFY canvasChanged)
    Q_PROPERTY(double projectWidth READ projectWidth NOTIFY canvasChanged)
    Q_PROPERTY(double projectHeight READ projectHeight NOTIFY canvasChanged)
    Q_PROPERTY(QVariantList captions READ captions NOTIFY captionsChanged)
    Q_PROPERTY(bool captionDragging READ captionDragging NOTIFY captionDraggingChanged)

public:
    explicit StageController(QObject* parent = nullptr);
    ~StageController() override;

    QObject* editor() const;
    void setEditor(QObject* editor);
    // The editor's player when it is the composition player; none otherwise.
    QObject* player() const;
    bool hasComposition() const;
    double playhead() const;
    bool isPlaying() const;
    QString currentTimeText() const;
    QString durationText() const;
    // The project's background; black when its text does not parse.
    QColor bgColor() const;
    double projectWidth() const;
    double projectHeight() const;
    // One map per caption under the playhead, in drawing order: id, track, text,
    // font, bold, italic, color, align, hasBox, boxColor, shadow, posX, posY, fontSize.
    QVariantList captions() const { return captions_; }
    bool captionDragging() const;

    // The project's size is passed in so bindings follow its changes.
    Q_INVOKABLE QRectF canvasRect(double areaWidth, double areaHeight, double projectWidth,
                                  double projectHeight) const;
    Q_INVOKABLE double captionPixelSize(double fontSize, double projectHeight, double shownHeight) const;
    // The same size as a font point size, which text items take with a fraction (their
    // pixel size is whole): a portrait caption at 42.67 pixels would otherwise draw at
    // 42 and wrap unlike the export. 0 when nothing is shown.
    Q_INVOKABLE double captionPointSize(double fontSize, double projectHeight, double shownHeight) const;
    Q_INVOKABLE QString timecode(double seconds) const;

    Q_INVOKABLE void seekTo(double seconds);
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void applyPlayback(double seconds, bool playing);
    Q_INVOKABLE void jumpToStart();
    Q_INVOKABLE void jumpToEnd();

    Q_INVOKABLE void beginCaptionDrag(const QString& clipId);
    Q_INVOKABLE void changeCaptionDrag(double dx, double dy, double canvasWidth, double canvasHeight);
    Q_INVOKABLE void endCaptionDrag();

    TransportController* transport() const { return transport_.get(); }
    CaptionDragController* captionDrag() const { return drag_.get(); }

signals:
    void editorChanged();
    void hasCompositionChanged();
    void playheadChanged();
    void isPlayingChanged();
    void clipsChanged();
    void canvasChanged();
    void captionsChanged();
    void captionDraggingChanged();

private:
    void refreshCaptions();

    QPointer<timeline::EditorController> editor_;
    std::unique_ptr<TransportController> transport_;
    std::unique_ptr<CaptionDragController> drag_;
    QList<QMetaObject::Connection> connections_;
    QVariantList captions_;
};

}  // namespace kestrova::render
