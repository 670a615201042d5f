#include "demos/web/web_section_image_provider.hpp"

#include <QQmlEngine>

namespace kestrova::demos {

WebSectionImageProvider::WebSectionImageProvider(std::shared_ptr<WebSectionImages> images)
    : QQuickImageProvider(QQuickImageProvider::Image), images_(std::move(images)) {}

QImage WebSectionImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QImage image = images_->image(id);
    if (size != nullptr) *size = image.size();
    if (image.isNull()) return image;
    const int w = requestedSize.width(), h = requestedSize.height();
    if (w > 0 && h > 0 && requestedSize != image.size()) {
        return image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // One side asked for (a tile asks for its width): the other follows the picture,
    // so a tile decodes a picture of its own size, not the whole snapshot.
    if (w > 0 && h <= 0 && w != image.width()) return image.scaledToWidth(w, Qt::SmoothTransformation);
    if (h > 0 && w <= 0 && h != image.height()) return image.scaledToHeight(h, Qt::SmoothTransformation);
    return image;
}

void installWebSectionImages(QQmlEngine& engine, const WebSectionModel& model) {
    engine.removeImageProvider(webSectionProviderName);
    engine.addImageProvider(webSectionProviderName, new WebSectionImageProvider(model.images()));
}

}  // namespace kestrova::demos
