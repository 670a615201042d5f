/*
 * Draws an attachment's picture as a rounded, cropped thumbnail, decoding files on the global
 * thread pool. Setting a path clears the old picture and asks the shared cache, which either
 * answers at once or queues the item until the decode ends. The cache is shared by all thumbnails
 * and guarded by one mutex, and finished pictures come back to the item through its event loop.
 */
#include "assistant/attachment_thumbnail.hpp"

#include <QHash>
#include <QImageReader>
#include <QMetaObject>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <vector>

namespace kestrova::assistant {
namespace {

// One entry per path: its picture once decoded, and who waits for it meanwhile.
struct Entry {
    bool done = false;
    QImage image;
    std::vector<std::function<void(const QImage&)>> waiting;
};

QMutex cacheMutex;
QHash<QString, Entry>& cache() {
    static QHash<QString, Entry> entries;
    return entries;
}
std::atomic<int> decodes{0};

// Calls `ready` on the main thread with the path's picture, decoding it at most once.
void request(const QString& path, QObject* context, std::function<void(const QImage&)> ready) {
    QMutexLocker lock(&cacheMutex);
    Entry& entry = cache()[path];
    // A finished path is answered directly, before this call returns. The lock is released first
    // so that `ready` doesn't run while holding it.
    if (entry.done) {
        const QImage image = entry.image;
        lock.unlock();
        ready(image);
        return;
    }
    // A waiter already in the list means a decode is under way, so later callers join it and start
    // no second one.
    const bool first = entry.waiting.empty();
    QPointer<QObject> guard(context);
    entry.waiting.push_back([guard, ready = std::move(ready)](const QImage& image) {
        QObject* target = guard.data();
        if (target == nullptr) return;
        QMetaObject::invokeMethod(target, [guard, ready, image] {
            if (guard) ready(image);
        }, Qt::QueuedConnection);
    });
    if (!first) return;
    QThreadPool::globalInstance()->start([path] {
        const QImage image = AttachmentThumbnail::decode(path);
        std::vector<std::function<void(const QImage&)>> waiting;
        {
            QMutexLocker done(&cacheMutex);
            // Looked up again, because inserts made meanwhile can move a QHash's entries. A failed
            // decode is also marked done, with a null image, so the path is not tried again.
            Entry& e = cache()[path];
            e.done = true;
            e.image = image;
            waiting.swap(e.waiting);
        }
        for (auto& w : waiting) w(image);
    });
}

}  // namespace

AttachmentThumbnail::AttachmentThumbnail(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

QImage AttachmentThumbnail::decode(const QString& path) {
    ++decodes;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling while reading avoids holding the full picture. The shorter side becomes cachedSide:
    // if that were 100, a 400 by 300 picture would be read as 133 by 100, enough to fill a square
    // frame.
    if (size.isValid() && (size.width() > cachedSide || size.height() > cachedSide)) {
        reader.setScaledSize(size.scaled(cachedSide, cachedSide, Qt::KeepAspectRatioByExpanding));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int AttachmentThumbnail::decodeCount() { return decodes.load(); }

void AttachmentThumbnail::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    emit pathChanged();
    show({});
    if (path.isEmpty()) return;
    request(path, this, [this, path](const QImage& image) {
        // The path may have changed while the decode ran; a picture for the earlier path is
        // dropped.
        if (path == path_) show(image);
    });
}

void AttachmentThumbnail::setRadius(qreal radius) {
    if (radius == radius_) return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void AttachmentThumbnail::show(const QImage& image) {
    const bool was = loaded();
    image_ = image;
    if (was != loaded()) emit loadedChanged();
    update();
}

void AttachmentThumbnail::paint(QPainter* painter) {
    if (image_.isNull()) return;
    const QRectF frame(0, 0, width(), height());
    // Fill the frame with the aspect kept; what overflows is cut off.
    const QSizeF fitted = QSizeF(image_.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    QPainterPath clip;
    clip.addRoundedRect(frame, radius_, radius_);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    painter->drawImage(target, image_);
}

}  // namespace kestrova::assistant
