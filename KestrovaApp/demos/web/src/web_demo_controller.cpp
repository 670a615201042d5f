/*
 * Holds the state of a web demo and starts the capture and render runs that fill it. op_
 * identifies the current operation: a run keeps the value it began with and publishes only while
 * the two match. capture() and reset() take a new value, which silences older runs without
 * stopping them directly, while createDemo() keeps the current one, as it renders the sections
 * already captured.
 */
#include "demos/web/web_demo_controller.hpp"

#include "demos/web/web_address.hpp"
#include "ve_core/paths.hpp"
#include "web_capture_run.hpp"
#include "web_render_run.hpp"

namespace kestrova::demos {

WebDemoController::WebDemoController(QObject* parent)
    : QObject(parent), sections_(this), op_(QUuid::createUuid()) {}

WebDemoController::~WebDemoController() = default;

// Like the setters for the flags, progress, status and error, this one emits only on a real
// change, so a two-way binding settles instead of looping.
void WebDemoController::setUrlText(const QString& text) {
    if (text == urlText_) return;
    urlText_ = text;
    emit urlTextChanged();
}

void WebDemoController::setCapturing(bool on) {
    if (on == isCapturing_) return;
    isCapturing_ = on;
    emit isCapturingChanged();
}

void WebDemoController::setRendering(bool on) {
    if (on == isRendering_) return;
    isRendering_ = on;
    emit isRenderingChanged();
}

void WebDemoController::setProgress(double value) {
    if (value == progress_) return;
    progress_ = value;
    emit progressChanged();
}

void WebDemoController::setStatus(const QString& text) {
    if (text == status_) return;
    status_ = text;
    emit statusChanged();
}

void WebDemoController::setError(std::optional<QString> text) {
    if (text == error_) return;
    error_ = std::move(text);
    emit errorChanged();
}

// Emits on each call, since brands are not compared; capture() and reset() therefore call it only
// when there is a brand to clear.
void WebDemoController::setBrand(std::optional<WebBrand> brand) {
    brand_ = std::move(brand);
    emit brandChanged();
}

void WebDemoController::setSections(QList<WebSection> sections) { sections_.setSections(std::move(sections)); }

// An empty map means there is no brand yet. The logo is reported only as a flag, not as a picture.
QVariantMap WebDemoController::brandMap() const {
    if (!brand_) return {};
    return {{QStringLiteral("title"), brand_->title},
            {QStringLiteral("tagline"), brand_->tagline},
            {QStringLiteral("hasLogo"), !brand_->logo.isNull()},
            {QStringLiteral("bg"), brand_->bg},
            {QStringLiteral("accent"), brand_->accent}};
}

void WebDemoController::capture() {
    const auto url = normalize(urlText_);
    if (!url) {
        // A refused address changes nothing but the error. op_ stays the same, so a capture
        // already under way carries on.
        setError(invalidAddressText());
        return;
    }
    op_ = QUuid::createUuid();
    setCapturing(true);
    setError(std::nullopt);
    sections_.setSections({});
    if (brand_) setBrand(std::nullopt);
    setProgress(0.1);
    setStatus(QStringLiteral("Loading the site…"));
    // No pointer is kept: the run is a child of the controller and deletes itself when it is done.
    auto* run = new WebCaptureRun(this, op_, *url, timing_);
    run->start();
}

void WebDemoController::toggle(const QString& id) { toggle(QUuid::fromString(id)); }

void WebDemoController::toggle(const QUuid& id) { sections_.toggle(id); }

// A folder set in dataFolder_ wins over the application's data directory. An empty result is
// allowed here and makes the render run fail in its start().
std::optional<std::filesystem::path> WebDemoController::renderFolderBase() const {
    if (dataFolder_) return dataFolder_;
    return ve_core::paths::data_dir();
}

void WebDemoController::createDemo() {
    // One render per operation: a second would hand over its beats as well.
    if (isRendering_ || !brand_) return;
    // The chosen sections are copied in list order, so toggling a section later does not affect a
    // render already started.
    QList<WebSection> chosen;
    for (const WebSection& s : sections_.sections()) {
        if (s.selected) chosen << s;
    }
    if (chosen.isEmpty()) return;
    setRendering(true);
    setError(std::nullopt);
    setProgress(0.02);
    setStatus(QStringLiteral("Rendering your demo…"));
    auto* run = new WebRenderRun(this, op_, *brand_, std::move(chosen), renderFolderBase());
    run->start();
}

void WebDemoController::reset() {
    ++resets_;
    // Replaced before the state is cleared, so a run still under way finds itself superseded and
    // cannot write its results over the empty state.
    op_ = QUuid::createUuid();
    sections_.setSections({});
    if (brand_) setBrand(std::nullopt);
    setError(std::nullopt);
    setStatus(QString());
    setCapturing(false);
    setRendering(false);
    setProgress(0);
}

}  // namespace kestrova::demos
