/*
 * Renders a demo as a chain of clips: title card, each chosen screen, call-to-action card.
 * render() starts one clip and, once it is done, appends its beat and calls the step it was given,
 * so beats_ keeps the playing order. handOver() passes the beats on, while fail() ends the run at
 * the first error. Both touch the controller only while the operation is current.
 */
#include "web_render_run.hpp"

#include "demos/web/web_card.hpp"
#include "demos/web/web_demo_controller.hpp"
#include "ve_core/log.hpp"
#include "ve_core/paths.hpp"

#include <QFile>

namespace kestrova::demos {

namespace {

// The durations are in seconds and go into the beats as well as the renderer, so each beat carries
// the length its clip was rendered with.
constexpr double cardSeconds = 3.0;
constexpr double cardZoom = 1.06;
constexpr double screenSeconds = 5.0;
constexpr double screenZoom = 1.1;

}  // namespace

WebRenderRun::WebRenderRun(WebDemoController* controller, QUuid op, WebBrand brand, QList<WebSection> chosen,
                           std::optional<std::filesystem::path> dataFolder)
    : QObject(controller),
      controller_(controller),
      op_(op),
      brand_(std::move(brand)),
      chosen_(std::move(chosen)),
      dataFolder_(std::move(dataFolder)),
      renderer_() {}

bool WebRenderRun::current() const { return controller_ && controller_->op_ == op_; }

void WebRenderRun::start() {
    // This is where an empty result from renderFolderBase() ends up: the run fails before it
    // creates anything on disk.
    if (!dataFolder_) return fail(WebDemoError::writer(QStringLiteral("no data folder")));
    // A new UUID names the folder, so fixed file names such as title.mp4 do not collide with those
    // of an earlier render.
    const std::filesystem::path folder =
        *dataFolder_ / "web-demo" / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    if (!ve_core::paths::make_private_dirs(folder)) {
        return fail(WebDemoError::writer(QStringLiteral("cannot create the render folder")));
    }
    // c_str() gives the path in its native bytes, which decodeName() turns into a QString by the
    // platform's file name rules.
    folder_ = QFile::decodeName(folder.c_str());
    const QImage title = card(brand_, brand_.title, brand_.tagline, demoClipSize, false);
    render(title, cardSeconds, cardZoom, QStringLiteral("title.mp4"), QString(), [this] { nextScreen(); });
}

void WebRenderRun::render(const QImage& picture, double duration, double zoom, const QString& file,
                          const QString& caption, std::function<void()> then) {
    const QString path = folder_ + QLatin1Char('/') + file;
    if (current()) emit controller_->renderingClip(file);
    renderer_.renderKenBurns(picture, duration, demoClipSize, zoom, true, path,
                             [this, path, duration, caption, then = std::move(then)](WebDemoResult<void> done) {
                                 if (!done.has_value()) return fail(done.error());
                                 // Added only after the clip has succeeded, so beats_ holds no
                                 // entry for a failed file.
                                 beats_.append(WebBeat{QUrl::fromLocalFile(path), duration, caption});
                                 then();
                             });
}

void WebRenderRun::nextScreen() {
    const int m = static_cast<int>(chosen_.size());
    if (next_ >= m) return callToAction();
    // A superseded run stops here, between clips; a clip already being rendered is not
    // interrupted.
    if (!current()) return deleteLater();
    // Advanced before rendering, so the nextScreen() call made when this clip is done finds the
    // following section. File names count from 0, the status text from 1.
    const int k = next_++;
    render(chosen_[k].image, screenSeconds, screenZoom, QStringLiteral("beat-%1.mp4").arg(k), chosen_[k].caption,
           [this, k, m] {
               if (current()) {
                   // The first of two screens gives 1 * 0.85 / 2 + 0.05 = 0.475. The last one
                   // reaches 0.9, which leaves the rest for the call-to-action clip.
                   controller_->setProgress((k + 1) * 0.85 / m + 0.05);
                   controller_->setStatus(QStringLiteral("Rendering screen %1 of %2…").arg(k + 1).arg(m));
               }
               nextScreen();
           });
}

void WebRenderRun::callToAction() {
    const QImage cta = card(brand_, QStringLiteral("Get started"), brand_.title, demoClipSize, true);
    render(cta, cardSeconds, cardZoom, QStringLiteral("cta.mp4"), QString(), [this] { handOver(); });
}

void WebRenderRun::handOver() {
    if (current()) {
        // Switched off before the beats go out, because createDemo() refuses to start while it is
        // on and a receiver may want to render again.
        controller_->setRendering(false);
        controller_->setProgress(1.0);
        controller_->setStatus(QStringLiteral("Demo added to the timeline"));
        const QVariantList beats = beatsToVariant(beats_);
        QPointer<WebDemoController> controller = controller_;
        if (controller->onComplete) controller->onComplete(beats);
        if (controller) emit controller->completed(beats);
    }
    deleteLater();
}

void WebRenderRun::fail(const WebDemoError& error) {
    ve_core::log::logger("kestrova::demos::web").debug("render failed: {}", error.description().toStdString());
    // A superseded run has its error logged but leaves the controller's flags and texts alone.
    if (current()) {
        controller_->setRendering(false);
        controller_->setError(friendly(error));
        controller_->setStatus(QStringLiteral("Rendering failed"));
    }
    deleteLater();
}

}  // namespace kestrova::demos
