#include "demos/scraper/fake_site_reader.hpp"

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QUuid>

namespace kestrova::demos {

namespace {

// A picture file big enough to pass the real reader's bounds (over 800 bytes).
QString writePicture(const std::filesystem::path& folder, const QString& name, int seed) {
    QImage image(64, 40, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 4 + seed * 37) & 255, (y * 6) & 255, (x * y + seed) & 255));
    }
    const std::filesystem::path path = folder / (name + QStringLiteral(".png")).toStdString();
    const QString text = QString::fromStdString(path.string());
    return image.save(text, "PNG") ? text : QString();
}

}  // namespace

FakeSiteReader::FakeSiteReader(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

ScrapedSite FakeSiteReader::sampleSite(const QString& host) {
    ScrapedSite site;
    site.host = host;
    site.title = QStringLiteral("Orbit");
    site.tagline = QStringLiteral("Plans that keep themselves");
    site.copy = {QStringLiteral("Orbit"), QStringLiteral("Start free")};
    site.bg = QColor(12, 34, 56);
    site.accent = QColor(240, 90, 40);
    site.fonts = {QStringLiteral("Inter, sans-serif")};
    return site;
}

quint64 FakeSiteReader::read(const QUrl& page, Done done) {
    const quint64 id = nextId_++;
    calls_ << page;
    FakeSiteAnswer next;
    if (answers_.empty()) {
        next.result = ve_core::unexpected(
            WebScrapeError::fromPage({WebPageErrorKind::loadFailed, QStringLiteral("no answer scripted")}));
    } else {
        next = std::move(answers_.front());
        answers_.pop_front();
    }
    waiting_.insert(id, {std::move(next), std::move(done)});
    QMetaObject::invokeMethod(this, [this, id] { answer(id); }, Qt::QueuedConnection);
    return id;
}

void FakeSiteReader::cancel(quint64 id) {
    cancels_ << id;
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    it->first.result = ve_core::unexpected(WebScrapeError::cancelled());
}

void FakeSiteReader::answer(quint64 id) {
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    auto [given, done] = std::move(*it);
    waiting_.erase(it);
    if (given.result.has_value()) {
        ScrapedSite& site = *given.result;
        site.logo.reset();
        site.images.clear();
        const std::filesystem::path folder =
            folder_ / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (given.logo) {
            if (QString path = writePicture(folder, QStringLiteral("logo"), 0); !path.isEmpty()) site.logo = path;
        }
        for (int i = 0; i < given.pictures; ++i) {
            if (QString path = writePicture(folder, QStringLiteral("img-%1").arg(i), i + 1); !path.isEmpty()) {
                site.images << path;
            }
        }
    }
    if (done) done(std::move(given.result));
}

}  // namespace kestrova::demos
