#pragma once
// One render of a web demo: the title card, each chosen screen, the call-to-action
// card, each a clip in one new folder, then the beats handed to the controller.
#include "demos/web/motion_renderer.hpp"
#include "demos/web/web_beat.hpp"
#include "demos/web/web_brand.hpp"
#include "demos/web/web_demo_error.hpp"
#include "demos/web/web_section.hpp"

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <filesystem>
#include <optional>

namespace kestrova::demos {

class WebDemoController;

inline constexpr QSize demoClipSize{1280, 720};

class WebRenderRun : public QObject {

public:
    WebRenderRun(WebDemoController* controller, QUuid op, WebBrand brand, QList<WebSection> chosen,
                 std::optional<std::filesystem::path> dataFolder);
    void start();

private:
    bool current() const;
    void render(const QImage& picture, double duration, double zoom, const QString& file, const QString& caption,
                std::function<void()> then);
    void nextScreen();
    void callToAction();
    void handOver();
    void fail(const WebDemoError& error);

    QPointer<WebDemoController> controller_;
    QUuid op_;
    WebBrand brand_;
    QList<WebSection> chosen_;
    std::optional<std::filesystem::path> dataFolder_;
    QString folder_;
    MotionRenderer renderer_;
    QList<WebBeat> beats_;
    int next_ = 0;
};

}  // namespace kestrova::demos
