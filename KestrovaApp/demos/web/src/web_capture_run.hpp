#pragma once
// One capture of a site, step by step on the main thread: load, settle, brand,
// measure, then each screen. It tests the controller's operation id before it
// publishes anything and ends (releasing its page) once it is no longer current.
#include "demos/web/capture_timing.hpp"
#include "demos/web/web_asset_fetcher.hpp"
#include "demos/web/web_brand.hpp"
#include "demos/web/web_demo_error.hpp"
#include "demos/web/web_nav_waiter.hpp"
#include "demos/web/web_section.hpp"
#include "demos/webpage/offscreen_web_page.hpp"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace kestrova::demos {

class WebDemoController;

class WebCaptureRun : public QObject {

public:
    WebCaptureRun(WebDemoController* controller, QUuid op, QUrl url, CaptureTiming timing);
    ~WebCaptureRun() override;
    void start();

private:
    bool current() const;
    void readBrand();
    void brandRead(WebBrand brand);
    void measure();
    void nextScreen();
    void shoot();
    void captioned(QString caption);
    void fail(const WebDemoError& error);
    void end();

    QPointer<WebDemoController> controller_;
    QUuid op_;
    QUrl url_;
    CaptureTiming timing_;
    std::unique_ptr<OffscreenWebPage> page_;
    WebNavWaiter waiter_;
    WebAssetFetcher fetcher_;
    QList<WebSection> sections_;
    QImage shot_;
    int screens_ = 1;
    int index_ = 0;
    bool ended_ = false;
};

}  // namespace kestrova::demos
