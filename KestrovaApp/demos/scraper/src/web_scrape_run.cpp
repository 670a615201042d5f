#include "web_scrape_run.hpp"

#include "demos/web/page_script.hpp"
#include "ve_core/log.hpp"
#include "ve_core/paths.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

namespace kestrova::demos {

namespace {

spdlog::logger& log() { return ve_core::log::logger("kestrova::demos::scraper"); }

constexpr int maxPictures = 10;

const QString& readingScript() {
    static const QString text = pageScript(QStringLiteral(":/kestrova/scraper/page_reading.js"));
    return text;
}

}  // namespace

WebPageOptions WebScrapeRun::pageOptions(const ScrapeTiming& timing) {
    WebPageOptions options;
    options.size = QSize(1280, 900);
    options.underPageColor = Qt::white;
    options.requestPolicy = RequestPolicy::webOnly;
    options.navigationPolicy = NavigationPolicy::free;
    options.loadTimeout = timing.loadTimeout;
    return options;
}

namespace {

// An absolute address the downloads may try: http or https with a host, or, for the
// logo only, a picture given in place. Anything else gives no file.
std::optional<QUrl> fetchable(const QString& text, bool allowData) {
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) return url;
    if (allowData && scheme == QLatin1String("data")) return url;
    return std::nullopt;
}

// A new private folder `<base>/web-assets/<UUID>`; none when it cannot be made.
std::optional<std::filesystem::path> newAssetFolder(const std::optional<std::filesystem::path>& base) {
    if (!base) return std::nullopt;
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::filesystem::path folder = *base / "web-assets" / name.toStdString();
    if (const std::error_code error = ve_core::paths::create_private_dirs(folder)) {
        log().warn("no folder for the page's pictures: {}", error.message());
        return std::nullopt;
    }
    return folder;
}

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

struct WebScrapeRun::Downloads {
    PageReading reading;
    std::optional<QString> logo;
    QStringList images;
    bool cancelled = false;
};

WebScrapeRun::WebScrapeRun(WebScraper* scraper, quint64 id, QUrl url, SiteReader::Done done)
    : QObject(scraper),
      scraper_(scraper),
      id_(id),
      url_(std::move(url)),
      done_(std::move(done)),
      timing_(scraper->timing_),
      limits_(scraper->limits_) {
    settle_.setSingleShot(true);
    connect(&settle_, &QTimer::timeout, this, &WebScrapeRun::readPage);
}

WebScrapeRun::~WebScrapeRun() = default;

void WebScrapeRun::start() {
    page_ = scraper_->takePage();
    waiter_.load(*page_, url_, [this](WebPageResult<void> result) { loaded(std::move(result)); });
}

void WebScrapeRun::cancel() {
    cancelled_->store(true);
    // During the settle wait the read ends at once; otherwise at its next step.
    if (settle_.isActive()) {
        settle_.stop();
        // Answered on the next turn, not inside the caller's cancel().
        QMetaObject::invokeMethod(
            this, [this] { finish(ve_core::unexpected(WebScrapeError::cancelled())); }, Qt::QueuedConnection);
    }
}

void WebScrapeRun::loaded(WebPageResult<void> result) {
    if (!result.has_value()) return finish(ve_core::unexpected(WebScrapeError::fromPage(result.error())));
    if (cancelled_->load()) return finish(ve_core::unexpected(WebScrapeError::cancelled()));
    settle_.start(timing_.settle);
}

void WebScrapeRun::readPage() {
    page_->runScript(readingScript(), [this](WebPageResult<QVariant> value) {
        if (cancelled_->load()) return finish(ve_core::unexpected(WebScrapeError::cancelled()));
        if (!value.has_value() || value->typeId() != QMetaType::QString) {
            return finish(ve_core::unexpected(WebScrapeError::unreadable(WebDemoError::writer(unreadablePageText))));
        }
        auto reading = readScrapeResult(value->toString(), url_);
        if (!reading.has_value()) return finish(ve_core::unexpected(WebScrapeError::unreadable(reading.error())));
        download(std::move(reading).value());
    });
}

void WebScrapeRun::download(PageReading reading) {
    const std::optional<std::filesystem::path> base = scraper_->dataFolder_ ? scraper_->dataFolder_
                                                                            : ve_core::paths::data_dir();
    QPointer<WebScrapeRun> self(this);
    auto cancelled = cancelled_;
    const DownloadLimits limits = limits_;
    QThreadPool::globalInstance()->start([self, cancelled, limits, base, reading = std::move(reading)]() mutable {
        Downloads result;
        const std::optional<std::filesystem::path> folder = newAssetFolder(base);
        if (folder) {
            if (auto logo = fetchable(reading.logo, true)) {
                if (auto file = downloadAsset(*logo, *folder, QStringLiteral("logo"), limits)) result.logo = pathText(*file);
            }
            const qsizetype count = std::min<qsizetype>(maxPictures, reading.images.size());
            for (qsizetype i = 0; i < count; ++i) {
                if (cancelled->load()) {
                    result.cancelled = true;
                    break;
                }
                const auto address = fetchable(reading.images[i], false);
                if (!address) continue;
                if (auto file = downloadAsset(*address, *folder, QStringLiteral("img-%1").arg(i), limits)) {
                    result.images << pathText(*file);
                }
            }
        }
        if (cancelled->load()) result.cancelled = true;
        result.reading = std::move(reading);
        // Answered on the main thread, and only while the run still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result = std::move(result)]() mutable {
                if (self) self->downloaded(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void WebScrapeRun::downloaded(Downloads result) {
    if (result.cancelled) return finish(ve_core::unexpected(WebScrapeError::cancelled()));
    PageReading& r = result.reading;
    ScrapedSite site;
    site.host = std::move(r.host);
    site.title = std::move(r.title);
    site.tagline = std::move(r.tagline);
    site.copy = std::move(r.copy);
    site.bg = r.bg;
    site.accent = r.accent;
    site.fonts = std::move(r.fonts);
    site.logo = std::move(result.logo);
    site.images = std::move(result.images);
    finish(std::move(site));
}

void WebScrapeRun::finish(WebScrapeResult<ScrapedSite> result) {
    if (finished_) return;
    finished_ = true;
    settle_.stop();
    scraper_->runs_.remove(id_);
    SiteReader::Done done = std::move(done_);
    done_ = nullptr;
    // The page goes once this turn is over: this may run inside one of its callbacks.
    deleteLater();
    if (done) done(std::move(result));
}

}  // namespace kestrova::demos
