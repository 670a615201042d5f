#include "timeline/narrow_bodies_item.hpp"

#include <QPainter>

#include <cmath>

namespace kestrova::timeline {
namespace {

QColor fillOf(const LaneClip& clip) {
    if (clip.kind == QLatin1String("audio")) return QColor::fromRgbF(0.19f, 0.19f, 0.19f, 1);
    if (clip.kind == QLatin1String("text")) return QColor::fromRgbF(0.20f, 0.20f, 0.20f, 1);
    return QColor::fromRgbF(0.26f, 0.26f, 0.26f, 1);
}

QColor outlineOf(const LaneClip& clip, const ClipGestures* gestures) {
    if (gestures != nullptr) {
        const QString peer = gestures->peerColour(clip.id);
        if (!peer.isEmpty()) {
            const QColor colour(peer);
            if (colour.isValid()) return colour;
        }
        if (gestures->isSelected(clip.id)) return QColor::fromRgbF(1, 1, 1, 0.95f);
    }
    return QColor::fromRgbF(1, 1, 1, 0.16f);
}

}  // namespace

NarrowBodiesItem::NarrowBodiesItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    // Bodies have hard edges: the picture is never filtered, whatever its place.
    setSmooth(false);
    setAcceptedMouseButtons(Qt::NoButton);
}

void NarrowBodiesItem::setClipsModel(LaneClipsModel* model) {
    if (model == model_) return;
    disconnect(modelConnection_);
    model_ = model;
    if (model != nullptr) {
        modelConnection_ = connect(model, &LaneClipsModel::narrowChanged, this, [this] {
            emit countChanged();
            update();
        });
    }
    emit clipsModelChanged();
    emit countChanged();
    update();
}

void NarrowBodiesItem::setGestures(ClipGestures* gestures) {
    if (gestures == gestures_) return;
    disconnect(selectionConnection_);
    disconnect(peersConnection_);
    gestures_ = gestures;
    if (gestures != nullptr) {
        selectionConnection_ = connect(gestures, &ClipGestures::selectionChanged, this, [this] { update(); });
        peersConnection_ = connect(gestures, &ClipGestures::peersChanged, this, [this] { update(); });
    }
    emit gesturesChanged();
    update();
}

void NarrowBodiesItem::setWindowStart(double x) {
    if (!std::isfinite(x) || x == windowStart_) return;
    windowStart_ = x;
    emit windowStartChanged();
    update();
}

void NarrowBodiesItem::setParentX(double x) {
    if (!std::isfinite(x) || x == parentX_) return;
    const bool repaint = x - std::floor(x) != parentX_ - std::floor(parentX_);
    parentX_ = x;
    emit parentXChanged();
    if (repaint) update();
}

const LaneClip* NarrowBodiesItem::hit(const QPointF& point) const {
    if (!model_ || !(point.y() >= 0 && point.y() <= height())) return nullptr;
    const auto& clips = model_->narrow();
    // Later clips are drawn over earlier ones, so the last that holds the point wins.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
        const double left = it->x - windowStart_ - x();
        if (point.x() >= left && point.x() <= left + it->width) return &*it;
    }
    return nullptr;
}

QVariantMap NarrowBodiesItem::clipAt(double x, double y) const {
    const LaneClip* clip = hit({x, y});
    if (clip == nullptr) return {};
    return {{QStringLiteral("clipId"), clip->id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("kind"), clip->kind},
            {QStringLiteral("left"), clip->x - windowStart_ - this->x()}};
}

bool NarrowBodiesItem::contains(const QPointF& point) const { return hit(point) != nullptr; }

void NarrowBodiesItem::paint(QPainter* painter) {
    if (!model_) return;
    // The picture lands on whole pixels of the scene, where a view of its own would
    // have its edges rounded from its exact scene place: painting shifted by the
    // item's own fraction of a pixel puts every edge on the pixel the view's would.
    const QPointF at = mapToScene(QPointF(0, 0));
    const double dx = at.x() - qRound(at.x());
    const double dy = at.y() - qRound(at.y());
    paintBodies(*painter, model_->narrow(), windowStart_ + x() - dx, dy, height(), gestures_);
}

void NarrowBodiesItem::paintBodies(QPainter& painter, const std::vector<LaneClip>& clips, double windowStart,
                                   double top, double height, const ClipGestures* gestures) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    // A view's rectangle covers the whole pixels its size reaches, from its rounded place.
    const double h = std::ceil(height);
    for (const LaneClip& clip : clips) {
        const double w = std::ceil(clip.width);
        const QRectF body(clip.x - windowStart, top, w, h);
        if (!body.isValid()) continue;
        // A one-point outline around the fill, as a plain rectangle view draws it.
        const QColor outline = outlineOf(clip, gestures);
        const QRectF inner = body.adjusted(1, 1, -1, -1);
        if (inner.isValid()) painter.fillRect(inner, fillOf(clip));
        painter.fillRect(QRectF(body.left(), body.top(), w, 1), outline);
        painter.fillRect(QRectF(body.left(), body.bottom() - 1, w, 1), outline);
        if (inner.isValid()) {
            painter.fillRect(QRectF(body.left(), inner.top(), 1, inner.height()), outline);
            painter.fillRect(QRectF(body.right() - 1, inner.top(), 1, inner.height()), outline);
        }
    }
}

}  // namespace kestrova::timeline
