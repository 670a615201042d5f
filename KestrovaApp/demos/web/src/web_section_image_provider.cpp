#include "demos/web/web_section_image_provider.hpp"

#include <QQmlEngine>

namespace kestrova::demos {

WebSectionImageProvider::WebSectionImageProvider(std::shared_ptr<WebSectionImages> images)
    : QQuickImageProvider(QQuickImageProvider::Image), images_(std::move(images)) {}

QImage WebSectionImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QImage image = images_->image(id);
    if (size != nullptr) *size = image.size();
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty() && requestedSize != image.size()) {
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

void installWebSectionImages(QQmlEngine& engine, const WebSectionModel& model) {
    engine.removeImageProvider(webSectionProviderName);
    engine.addImageProvider(webSectionProviderName, new WebSectionImageProvider(model.images()));
}

}  // namespace kestrova::demos
