#pragma once
// Serves captured screens to QML as "image://websection/<id>".
#include "demos/web/web_section_model.hpp"

#include <QQuickImageProvider>

#include <memory>

class QQmlEngine;

namespace kestrova::demos {

class WebSectionImageProvider : public QQuickImageProvider {
public:
    explicit WebSectionImageProvider(std::shared_ptr<WebSectionImages> images);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    std::shared_ptr<WebSectionImages> images_;
};

inline const QString webSectionProviderName = QStringLiteral("websection");

// Registers the provider of `model`'s pictures with `engine` (which owns it).
void installWebSectionImages(QQmlEngine& engine, const WebSectionModel& model);

}  // namespace kestrova::demos
