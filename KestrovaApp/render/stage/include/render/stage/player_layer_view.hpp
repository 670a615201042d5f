#pragma once
// Shows a CompositionPlayer's newest frame, fitted with its aspect ratio on black.
// Works on every scene graph backend (software, OpenGL, Vulkan): the frame goes into
// an image node as a texture. The UI thread never waits for the player: frames
// arrive by queued signal and only the newest is kept.
#include "render/player/composition_player.hpp"

#include <QPointer>
#include <QQuickItem>

namespace kestrova::render {

class PlayerLayerView : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QObject* player READ player WRITE setPlayer NOTIFY playerChanged)
    // The composition frame number on screen; -1 while black.
    Q_PROPERTY(qint64 shownFrame READ shownFrame NOTIFY shownFrameChanged)

public:
    explicit PlayerLayerView(QQuickItem* parent = nullptr);

    QObject* player() const { return player_; }
    // The same player changes nothing; another one is shown from its newest frame;
    // none (or an object that is not a player) shows black.
    void setPlayer(QObject* player);
    qint64 shownFrame() const { return frame_ ? frame_->index : -1; }
    // Where the frame is drawn inside the item: fitted, centred; empty without one.
    QRectF pictureRect() const;
    // How many times the scene graph node was made; for tests.
    int nodesMade() const { return nodesMade_; }

signals:
    void playerChanged();
    void shownFrameChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void show(const VideoFrameHandle& frame);
    void tellTargetSize();

    QPointer<CompositionPlayer> player_;
    QMetaObject::Connection frames_;
    VideoFrameHandle frame_;
    bool textureStale_ = false;
    int nodesMade_ = 0;
};

}  // namespace kestrova::render
