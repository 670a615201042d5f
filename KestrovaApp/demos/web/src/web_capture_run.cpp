/*
 * Drives an offscreen page through one capture as a chain of asynchronous callbacks. After the
 * load and a delay come the brand script, an optional logo fetch and a height measurement, then a
 * scroll, delay, snapshot and headline for each screen. Sections gather in the run and reach the
 * controller's model in one piece at the end. Steps that write to the controller test current()
 * first, and success, failure and a superseded operation all finish in end().
 */
#include "web_capture_run.hpp"

#include "demos/web/page_script.hpp"
#include "demos/web/web_demo_controller.hpp"
#include "ve_core/log.hpp"

#include <QFile>
#include <QTimer>

#include <cmath>

namespace kestrova::demos {

namespace {

spdlog::logger& log() { return ve_core::log::logger("kestrova::demos::web"); }

// An unreadable resource yields the script "null", so the page call still runs but returns no
// string, and the caption stays empty.
QString scriptText(const char* resource) {
    QFile file(QString::fromLatin1(resource));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("null");
    return QString::fromUtf8(file.readAll());
}

// Built on first use and kept in a function static, so later screens and runs reuse the text.
const QString& brandScript() {
    static const QString text = pageScript(QStringLiteral(":/kestrova/web-demo/brand.js"));
    return text;
}

const QString& headlineScript() {
    static const QString text = scriptText(":/kestrova/web-demo/headline.js");
    return text;
}

constexpr int maxCaptionUnits = 80;

// At most 80 UTF-16 units, never ending inside a surrogate pair.
QString cutCaption(QString text) {
    if (text.size() <= maxCaptionUnits) return text;
    // If a surrogate pair sits at indexes 79 and 80, this cut leaves its high half last, and the
    // chop below brings the text to 79 units.
    text.truncate(maxCaptionUnits);
    if (text.back().isHighSurrogate()) text.chop(1);
    return text;
}

WebPageOptions captureOptions(const CaptureTiming& timing) {
    WebPageOptions options;
    options.size = captureSize;
    options.underPageColor = Qt::white;
    options.requestPolicy = RequestPolicy::webOnly;
    options.navigationPolicy = NavigationPolicy::free;
    options.loadTimeout = timing.loadTimeout;
    return options;
}

}  // namespace

// The controller is the QObject parent, so a run that is still going is destroyed together with
// it.
WebCaptureRun::WebCaptureRun(WebDemoController* controller, QUuid op, QUrl url, CaptureTiming timing)
    : QObject(controller), controller_(controller), op_(op), url_(std::move(url)), timing_(timing), fetcher_({}, this) {}

WebCaptureRun::~WebCaptureRun() = default;

// capture() and reset() give the controller a fresh op_, so a run started earlier compares unequal
// from then on. The QPointer test covers a controller that is already gone.
bool WebCaptureRun::current() const { return controller_ && controller_->op_ == op_; }

void WebCaptureRun::start() {
    page_ = std::make_unique<OffscreenWebPage>(captureOptions(timing_));
    waiter_.load(*page_, url_, [this](WebPageResult<void> loaded) {
        if (!loaded.has_value()) return fail(WebDemoError::fromPage(loaded.error()));
        // The run is the timer's context object, so deleting the run also drops a pending call.
        QTimer::singleShot(timing_.settle, this, &WebCaptureRun::readBrand);
    });
}

void WebCaptureRun::readBrand() {
    page_->runScript(brandScript(), [this](WebPageResult<QVariant> result) {
        std::optional<QString> text;
        // Only a string counts as script output. A failed script, null or a number leaves text
        // empty, and parseBrand() then gives just the fallback title.
        if (result.has_value() && result->typeId() == QMetaType::QString) text = result->toString();
        WebBrand brand = parseBrand(text, brandFallbackTitle(url_));
        if (brand.logoAddress.isEmpty()) return brandRead(std::move(brand));
        // Copied out first, because the lambda below moves brand into itself and a reference to
        // its address would then point at a moved-from object.
        const QUrl address = brand.logoAddress;
        fetcher_.fetchImage(address, [this, brand = std::move(brand)](QImage logo) mutable {
            // A null logo does not stop the capture; the brand goes on without a picture.
            brand.logo = std::move(logo);
            brandRead(std::move(brand));
        });
    });
}

void WebCaptureRun::brandRead(WebBrand brand) {
    if (!current()) return end();
    controller_->brand_ = std::move(brand);
    emit controller_->brandChanged();
    controller_->setStatus(QStringLiteral("Capturing screens…"));
    measure();
}

void WebCaptureRun::measure() {
    const QString height =
        QStringLiteral("Math.max(document.body.scrollHeight, document.documentElement.scrollHeight)");
    page_->runScript(height, [this](WebPageResult<QVariant> result) {
        const int viewport = captureSize.height();
        double pageHeight = viewport;
        if (result.has_value()) {
            bool ok = false;
            const double value = result->toDouble(&ok);
            const bool number = result->typeId() == QMetaType::Double || result->typeId() == QMetaType::Int ||
                                result->typeId() == QMetaType::LongLong;
            if (number && ok && std::isfinite(value) && value >= 1 && std::floor(value) == value) pageHeight = value;
        }
        screens_ = screenCount(pageHeight, viewport);
        index_ = 0;
        nextScreen();
    });
}

void WebCaptureRun::nextScreen() {
    if (!current()) return end();
    // Screens sit one viewport apart, so index 2 scrolls to twice the capture height. scrollTo
    // returns nothing, hence the trailing true, which gives the script a plain result.
    const QString scroll = QStringLiteral("window.scrollTo(0, %1); true").arg(index_ * captureSize.height());
    page_->runScript(scroll, [this](WebPageResult<QVariant>) {
        QTimer::singleShot(timing_.scroll, this, &WebCaptureRun::shoot);
    });
}

void WebCaptureRun::shoot() {
    auto shot = page_->snapshot();
    if (!shot.has_value()) {
        return fail(shot.error().kind == WebPageErrorKind::snapshotFailed ? WebDemoError::snapshot()
                                                                          : WebDemoError::fromPage(shot.error()));
    }
    // Kept in a member while the headline script runs; captioned() then moves it into the section.
    shot_ = std::move(shot).value();
    page_->runScript(headlineScript(), [this](WebPageResult<QVariant> result) {
        QString caption;
        if (result.has_value() && result->typeId() == QMetaType::QString) caption = result->toString();
        captioned(cutCaption(std::move(caption)));
    });
}

void WebCaptureRun::captioned(QString caption) {
    sections_.append(WebSection{QUuid::createUuid(), std::move(shot_), std::move(caption), index_ < preselectedScreens});
    shot_ = QImage();
    const int done = index_ + 1;
    if (current()) {
        // Progress runs from 0.1 to 0.95 over the screens: the second of four gives 2 * 0.85 / 4 +
        // 0.1 = 0.525. Multiplying by the double first keeps the division from being an integer
        // one.
        controller_->setProgress(done * 0.85 / screens_ + 0.1);
        controller_->setStatus(QStringLiteral("Captured %1 of %2 screens…").arg(done).arg(screens_));
    }
    if (done < screens_) {
        ++index_;
        return nextScreen();
    }
    if (current()) {
        // Sections go in before capturing is switched off. In the other order there would be a
        // moment with neither, which webDemoPhase() maps to the address phase.
        controller_->sections_.setSections(std::move(sections_));
        controller_->setCapturing(false);
        controller_->setProgress(1.0);
        controller_->setStatus(QStringLiteral("Pick the moments for your demo"));
    }
    end();
}

void WebCaptureRun::fail(const WebDemoError& error) {
    // Logged even for a superseded run, whose error is otherwise not shown.
    log().debug("capture failed: {}", error.description().toStdString());
    if (current()) {
        controller_->setCapturing(false);
        controller_->setError(friendly(error));
        controller_->setStatus(QStringLiteral("Couldn't load that site"));
    }
    end();
}

void WebCaptureRun::end() {
    if (ended_) return;
    ended_ = true;
    // Not from inside the page's own callback: the page goes once this turn is over.
    deleteLater();
}

}  // namespace kestrova::demos
