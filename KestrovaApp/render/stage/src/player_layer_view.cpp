/*
 * Carries frames from a player to the scene graph. setPlayer() and queued frameReady signals both
 * end in show(), which stores the handle, marks the texture stale and asks for a repaint.
 * updatePaintNode() then uploads the stored frame, so several frames between two repaints cost one
 * upload. In the other direction, size changes are reported to the player in device pixels.
 */
#include "render/stage/player_layer_view.hpp"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>

#include <cmath>

namespace kestrova::render {

PlayerLayerView::PlayerLayerView(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

void PlayerLayerView::setPlayer(QObject* player) {
    auto* next = qobject_cast<CompositionPlayer*>(player);
    // An object that is not a player casts to null; it goes on to clear the picture instead of
    // passing for "no change".
    if (next == player_.data() && (next != nullptr || player == nullptr)) return;
    disconnect(frames_);
    player_ = next;
    VideoFrameHandle frame;
    if (next != nullptr) {
        // Queued frames posted before a switch still arrive after it; only the current player's count.
        frames_ = connect(
            next, &CompositionPlayer::frameReady, this,
            [this, next](const VideoFrameHandle& f) {
                if (player_.data() == next) show(f);
            },
            Qt::QueuedConnection);
        // Shows what the player already has, so a paused player does not leave the item black
        // until its next signal.
        frame = next->latestFrame();
    }
    show(frame);
    tellTargetSize();
    emit playerChanged();
}

void PlayerLayerView::show(const VideoFrameHandle& frame) {
    if (frame == frame_) return;
    // A new handle with the same index still replaces the texture, but shownFrame keeps its value
    // and sends no signal.
    const bool indexChanged = !frame || !frame_ || frame->index != frame_->index;
    frame_ = frame;
    textureStale_ = true;
    update();
    if (indexChanged) emit shownFrameChanged();
}

QRectF PlayerLayerView::pictureRect() const {
    if (!frame_) return {};
    const double fw = frame_->pooled.frame().width;
    const double fh = frame_->pooled.frame().height;
    if (fw <= 0 || fh <= 0 || width() <= 0 || height() <= 0) return {};
    // The smaller scale wins: a 1920x1080 frame in a 960x960 item gets 0.5, so it is 960x540 with
    // 210 left above and below.
    const double s = std::min(width() / fw, height() / fh);
    const double w = fw * s;
    const double h = fh * s;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

void PlayerLayerView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    tellTargetSize();
    update();
}

void PlayerLayerView::tellTargetSize() {
    if (!player_) return;
    const double ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up, so a fractional size never asks for too few pixels: 333 points at ratio 1.5 ask
    // for 500.
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    if (pixels.width() > 0 && pixels.height() > 0) player_->setTargetSize(pixels);
}

QSGNode* PlayerLayerView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* background = static_cast<QSGRectangleNode*>(old);
    if (background == nullptr) {
        background = window()->createRectangleNode();
        background->setColor(Qt::black);
        ++nodesMade_;
    }
    background->setRect(boundingRect());

    // The picture is the background's only child, which is what makes this cast valid.
    auto* picture = static_cast<QSGImageNode*>(background->firstChild());
    if (!frame_) {
        // The node stays for the next frame; with no picture it covers nothing.
        if (picture != nullptr) picture->setRect(QRectF());
        textureStale_ = false;
        return background;
    }
    const bool made = picture == nullptr;
    if (made) {
        picture = window()->createImageNode();
        picture->setOwnsTexture(true);
        picture->setFiltering(QSGTexture::Linear);
        // A new image node has no texture yet, even when the frame itself was uploaded to an
        // earlier node.
        textureStale_ = true;
    }
    if (textureStale_) {
        // A copy: the frame's buffer goes back to the player's pool while the texture lives on.
        QSGTexture* texture = window()->createTextureFromImage(frame_->image().copy());
        picture->setTexture(texture);
        textureStale_ = false;
    }
    picture->setRect(pictureRect());
    // Only a node with its texture joins the tree: renderers read it at once.
    if (made) background->appendChildNode(picture);
    return background;
}

}  // namespace kestrova::render
