#pragma once
// A scripted site reader for tests of the assistant: each read takes the next
// scripted answer, and a successful one comes with real picture files the fake
// writes itself into a new folder under its own folder.
#include "demos/scraper/site_reader.hpp"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

#include <deque>
#include <filesystem>

namespace kestrova::demos {

struct FakeSiteAnswer {
    WebScrapeResult<ScrapedSite> result;  // a success's logo and images are replaced
    bool logo = true;                     // write a logo file
    int pictures = 2;                     // picture files to write
};

class FakeSiteReader : public QObject, public SiteReader {
    Q_OBJECT
public:
    explicit FakeSiteReader(std::filesystem::path folder, QObject* parent = nullptr);

    void script(FakeSiteAnswer answer) { answers_.push_back(std::move(answer)); }

    quint64 read(const QUrl& page, Done done) override;
    void cancel(quint64 id) override;

    // Every page asked for, in order, and every cancelled id.
    const QList<QUrl>& calls() const { return calls_; }
    const QList<quint64>& cancels() const { return cancels_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

    // A site record with every field set, for scripting.
    static ScrapedSite sampleSite(const QString& host = QStringLiteral("example.test"));

private:
    void answer(quint64 id);

    std::filesystem::path folder_;
    std::deque<FakeSiteAnswer> answers_;
    QHash<quint64, std::pair<FakeSiteAnswer, Done>> waiting_;
    QList<QUrl> calls_;
    QList<quint64> cancels_;
    quint64 nextId_ = 1;
};

}  // namespace kestrova::demos
