/*
 * Runs the scraper against a local fake HTTP server and checks the brand data it returns, the
 * files it writes and the requests that reach the server. A test scripts the server's replies,
 * starts a read through Scraping, waits until the callback has raised the answer count, and then
 * compares the result with the server's request log. That log holds both the page engine's own
 * loads and the scraper's downloads, so downloads() separates them. The closing tests hold the
 * real and the scripted reader to one contract and check the scripted one alone.
 */
#include "demos/scraper/fake_site_reader.hpp"
#include "demos/scraper/page_reading.hpp"
#include "demos/scraper/web_scraper.hpp"
#include "support/event_wait.hpp"
#include "support_site.hpp"
#include "ve_test_http/fake_server.hpp"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using testing::bytesReply;
using testing::htmlReply;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

// Scrapes with the real waits shortened; XDG_DATA_HOME is a folder of the test's own.
struct Scraping {
    // Declared before the scraper, so it is destroyed after it: the folder is still there while
    // the scraper shuts down.
    QTemporaryDir data;
    WebScraper scraper;
    // Two layers: the optional is empty until an answer arrives, and the value inside it is either
    // the site or an error.
    std::optional<WebScrapeResult<ScrapedSite>> result;
    // Counts callbacks rather than noting that one came, so a test can prove that a read answered
    // exactly once.
    int answers = 0;

    // The variable belongs to the whole process, so the latest Scraping decides the folder. The
    // scraper member already exists when this body runs, so the tests depend on the folder being
    // looked up later than that.
    Scraping() {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        ScrapeTiming timing;
        timing.settle = 200ms;
        timing.loadTimeout = 30s;
        scraper.setTiming(timing);
    }
    // The callback holds this, so the object has to stay in place until the read has answered. The
    // returned id is what cancel() takes.
    quint64 start(const QString& url) {
        return scraper.scrape(QUrl(url), [this](WebScrapeResult<ScrapedSite> r) {
            ++answers;
            result = std::move(r);
        });
    }
    // False means that no answer came within 120 s. An error is an answer too, so callers check
    // the result separately. A count left over from an earlier read ends the wait at once; set
    // answers to 0 before reusing the object.
    bool run(const std::string& url) {
        start(QString::fromStdString(url));
        return testing::waitUntil([&] { return answers > 0; }, 120s);
    }
    // Only builds the path and creates nothing, so a test can also use it to check that the folder
    // is absent.
    QString assets() const { return data.path() + QStringLiteral("/kestrova/web-assets"); }
};

// Requests the downloads made: the page's own engine always names itself.
std::vector<ve_test_http::RecordedRequest> downloads(const FakeServer& site) {
    // Keeps the order of the log, which lets the tests compare download order and not just the set
    // of paths.
    std::vector<ve_test_http::RecordedRequest> out;
    for (auto& r : site.requests()) {
        if (!r.header("User-Agent").has_value()) out.push_back(r);
    }
    return out;
}

// Drops the folder part, because the folder's name differs from run to run.
QStringList fileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& p : paths) names << QFileInfo(p).fileName();
    return names;
}

// The address goes in unescaped, so it must not contain a double quote.
std::string img(const std::string& src, const std::string& extra = "") {
    return "<img src=\"" + src + "\" " + extra + ">";
}

// One page carries a case for each rule: text length, text count, repeats, colours, fonts, logo
// and picture choice. The expected values below depend on the exact markup, so a new element can
// shift several of them.
TEST(Scrape, ReadsTheBrandTextsAndPicturesOfAPage) {
    FakeServer site;
    testing::serveNothingElse(site);
    std::string body = "<nav>" + img("/brand.png") + "</nav><button class=\"primary\" style=\"background:rgb(200, 30, 60)\">Go</button>";
    // 45 qualifying texts, with the edges of the length rule among them.
    body += "<p>ab</p><p>" + std::string(140, 'l') + "</p><p>" + std::string(139, 'k') + "</p>";
    // Even numbers give 22 copies of "same text" and odd ones 22 different texts. With the 139
    // letters above that makes 45 candidates, five more than the 40 expected back.
    for (int i = 0; i < 44; ++i) body += "<p>" + std::string(i % 2 == 0 ? "same text" : "text " + std::to_string(i)) + "</p>";
    // Of these pictures only /twice.png should be saved, and fetched once although it appears
    // twice. The 1 × 1 picture, the 300 × 100 banner and the inline 400 × 300 data picture should
    // leave no file.
    body += img("/one.png") + img("/banner.png") + img("/twice.png") + img("/twice.png");
    body += img("data:image/png;base64," + QByteArray::fromStdString(testing::noisyPng({400, 300})).toBase64().toStdString());
    const std::string html = "<!doctype html><html><head><style>body{background:rgb(12, 34, 56);font-family:Inter, sans-serif}"
                             "</style></head><body>" + body + "</body></html>";
    site.always("GET", "/", htmlReply(html));
    site.always("GET", "/brand.png", bytesReply(testing::noisyPng({120, 40}, 9), "image/png"));
    site.always("GET", "/one.png", bytesReply(testing::noisyPng({1, 1}), "image/png"));
    site.always("GET", "/banner.png", bytesReply(testing::noisyPng({300, 100}), "image/png"));
    site.always("GET", "/twice.png", bytesReply(testing::noisyPng({300, 200}), "image/png"));

    Scraping s;
    ASSERT_TRUE(s.run(site.base_url() + "/"));
    ASSERT_TRUE(s.result->has_value()) << s.result->error().text().toStdString();
    const ScrapedSite& page = **s.result;
    // The page has no title element, so the host is expected in its place.
    EXPECT_EQ(page.title, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page.host, QStringLiteral("127.0.0.1"));
    ASSERT_EQ(page.copy.size(), 40);
    EXPECT_EQ(page.copy[0], QString(139, QLatin1Char('k')));  // "Go" on the button is too short
    EXPECT_EQ(page.copy.count(QString(139, QLatin1Char('k'))), 1);
    EXPECT_EQ(page.copy.count(QString(140, QLatin1Char('l'))), 0);
    EXPECT_EQ(page.copy.count(QStringLiteral("ab")), 0);
    EXPECT_GT(page.copy.count(QStringLiteral("same text")), 1);  // repeats stay
    EXPECT_EQ(page.bg.rgb(), QColor(12, 34, 56).rgb());
    // The accent is the background of the primary button, not the body's colour.
    EXPECT_EQ(page.accent.rgb(), QColor(200, 30, 60).rgb());
    // The whole font list of the style rule is one entry; it is not split at the comma.
    EXPECT_EQ(page.fonts, QStringList{QStringLiteral("Inter, sans-serif")});
    ASSERT_TRUE(page.logo.has_value());
    EXPECT_EQ(QFileInfo(*page.logo).fileName(), QStringLiteral("logo.png"));
    EXPECT_EQ(fileNames(page.images), QStringList{QStringLiteral("img-0.png")});
    std::vector<std::string> fetched;
    for (const auto& r : downloads(site)) fetched.push_back(r.path);
    // The logo is fetched before the pictures. A path missing here was ruled out before its
    // download, not after it.
    EXPECT_EQ(fetched, (std::vector<std::string>{"/brand.png", "/twice.png"}));
}

// Twelve pictures of equal height make width alone decide the order. The two narrowest, 300 and
// 250, fall outside the ten, and one of the ten is then refused for its small body.
TEST(Scrape, FetchesTheTenLargestPicturesLargestFirstIntoOnePrivateFolder) {
    FakeServer site;
    testing::serveNothingElse(site);
    std::string body;
    // Document order is not size order.
    const int widths[] = {300, 900, 420, 1000, 250, 640, 720, 500, 820, 360, 560, 980};
    for (int w : widths) {
        const std::string path = "/w" + std::to_string(w) + ".png";
        body += img(path);
        // The width also seeds the noise, so each picture has its own content.
        site.always("GET", path, bytesReply(testing::noisyPng({w, 200}, w), "image/png"));
    }
    // Picture 1 (the second largest) is 800 bytes and skipped; the list closes the gap.
    site.always("GET", "/w980.png", bytesReply(testing::pngHeaded(800), "image/png"));
    site.always("GET", "/", htmlReply("<html><body>" + body + "</body></html>"));
    // The page's engine still needs a real picture there to know its size.
    site.script("GET", "/w980.png", bytesReply(testing::noisyPng({980, 200}), "image/png"));

    Scraping s;
    ASSERT_TRUE(s.run(site.base_url() + "/"));
    ASSERT_TRUE(s.result->has_value()) << s.result->error().text().toStdString();
    std::vector<std::string> fetched;
    for (const auto& r : downloads(site)) fetched.push_back(r.path);
    EXPECT_EQ(fetched, (std::vector<std::string>{"/w1000.png", "/w980.png", "/w900.png", "/w820.png", "/w720.png",
                                                 "/w640.png", "/w560.png", "/w500.png", "/w420.png", "/w360.png"}));
    // A file's number is its rank by size, not its place in the list. /w980.png has rank 1 and is
    // refused, so img-1.png is missing and the later files keep their numbers.
    EXPECT_EQ(fileNames((*s.result)->images),
              (QStringList{"img-0.png", "img-2.png", "img-3.png", "img-4.png", "img-5.png", "img-6.png", "img-7.png",
                           "img-8.png", "img-9.png"}));
    const QStringList folders = QDir(s.assets()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    // An upper-case UUID without braces. The anchors make the match cover the whole folder name.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(folders[0])
                    .hasMatch())
        << folders[0].toStdString();
    struct stat info {};
    ASSERT_EQ(::stat((s.assets() + QLatin1Char('/') + folders[0]).toLocal8Bit().constData(), &info), 0);
    // The mask removes the file type bits and leaves the permissions; 0700 gives access to the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const QString& file : (*s.result)->images) {
        EXPECT_EQ(QFileInfo(file).absolutePath(), s.assets() + QLatin1Char('/') + folders[0]);
    }
    // Hidden files are counted as well, so a leftover dot file would fail this. Nine are the ten
    // fetched less the refused one.
    EXPECT_EQ(QDir(s.assets() + QLatin1Char('/') + folders[0]).entryList(QDir::Files | QDir::Hidden).size(), 9);
}

// The logo points to a local file and the first picture to an ftp address on the server's own
// port. Neither may produce a file or a download, while the three http pictures are tried in order
// of size.
TEST(Scrape, ReachesNothingOutsideTheWebAndSendsNoCookies) {
    FakeServer site;
    testing::serveNothingElse(site);
    auto page = htmlReply("<html><body><header>" + img("file:///etc/hostname") + "</header>" +
                          img("ftp://127.0.0.1:" + std::to_string(site.port()) + "/f.png") + img("/big.png") +
                          img("/stall.png") + img("/ok.png") + "</body></html>");
    page.with_header("Set-Cookie", "session=secret; Path=/");
    site.always("GET", "/", page);
    // The page sees small pictures; the downloads get the large or stalling ones.
    site.script("GET", "/big.png", bytesReply(testing::noisyPng({900, 400}), "image/png"));
    // The page engine's request comes first and uses up this scripted reply, so the download that
    // follows meets the standing reply set below.
    site.script("GET", "/stall.png", bytesReply(testing::noisyPng({800, 400}), "image/png"));
    site.script("GET", "/ok.png", bytesReply(testing::noisyPng({700, 400}), "image/png"));
    // 30 << 20 is 31,457,280 bytes. The body starts like a PNG, so its beginning alone does not
    // give it away.
    auto huge = bytesReply(testing::pngHeaded(std::size_t{30} << 20), "image/png");
    site.always("GET", "/big.png", huge);
    site.always("GET", "/stall.png", ScriptedReply::stalled());
    site.always("GET", "/ok.png", bytesReply(testing::noisyPng({700, 400}), "image/png"));

    Scraping s;
    DownloadLimits limits;
    // Ends the stalled download after a second, so that the read can go on to /ok.png.
    limits.timeout = 1s;
    s.scraper.setDownloadLimits(limits);
    ASSERT_TRUE(s.run(site.base_url() + "/"));
    ASSERT_TRUE(s.result->has_value()) << s.result->error().text().toStdString();
    EXPECT_FALSE((*s.result)->logo.has_value());
    // The name shows rank 2, after the 900 and 800 pixel wide pictures that failed. A failed
    // download does not end the read.
    EXPECT_EQ(fileNames((*s.result)->images), QStringList{QStringLiteral("img-2.png")});
    std::vector<std::string> fetched;
    for (const auto& r : downloads(site)) {
        fetched.push_back(r.path);
        EXPECT_FALSE(r.header("Cookie").has_value()) << r.path;
    }
    EXPECT_EQ(fetched, (std::vector<std::string>{"/big.png", "/stall.png", "/ok.png"}));
    // The page's own engine did keep the cookie, so its absence above means something.
    bool pageSentCookie = false;
    for (const auto& r : site.requests()) pageSentCookie |= r.header("User-Agent").has_value() && r.header("Cookie").has_value();
    EXPECT_TRUE(pageSentCookie);
}

// Each round prepares a spare page, waits until it is ready and then reads with it. The page count
// shows whether the spare was used, and the cookie header shows whether the reads share state.
TEST(Scrape, APreparedPageServesOneReadAndCarriesNothingBetweenReads) {
    FakeServer site;
    testing::serveNothingElse(site);
    auto page = htmlReply("<html><head><title>Orbit</title></head><body><h1>Orbit</h1></body></html>");
    page.with_header("Set-Cookie", "session=secret; Path=/");
    site.always("GET", "/", page);
    // Requests the pages made for the document itself, in order.
    const auto pageRequests = [&] {
        std::vector<ve_test_http::RecordedRequest> out;
        for (auto& r : site.requests()) {
            if (r.path == "/" && r.header("User-Agent").has_value()) out.push_back(r);
        }
        return out;
    };

    Scraping s;
    for (int read = 0; read < 2; ++read) {
        s.scraper.prepare();
        ASSERT_TRUE(testing::waitUntil([&] { return s.scraper.hasReadySpare(); }, 60s));
        EXPECT_EQ(s.scraper.pagesMade(), read + 1);
        // Without this the second run() would return at once and the checks would see the first
        // read's result.
        s.answers = 0;
        ASSERT_TRUE(s.run(site.base_url() + "/"));
        ASSERT_TRUE(s.result->has_value()) << s.result->error().text().toStdString();
        EXPECT_EQ((*s.result)->title, QStringLiteral("Orbit"));
        // The read took the spare instead of making a page.
        EXPECT_EQ(s.scraper.pagesMade(), read + 1);
        EXPECT_FALSE(s.scraper.hasReadySpare());
    }
    const auto requests = pageRequests();
    // One document request for each read: preparing a spare does not load the address.
    ASSERT_EQ(requests.size(), 2u);
    // The second read's page is as new as the first: it had no cookie to send.
    EXPECT_FALSE(requests[1].header("Cookie").has_value());

    // A spare made under other waits is not used.
    s.scraper.prepare();
    ASSERT_TRUE(testing::waitUntil([&] { return s.scraper.hasReadySpare(); }, 60s));
    // Handing back the same values is enough to drop the spare; the test does not need a real
    // change.
    s.scraper.setTiming(s.scraper.timing());
    EXPECT_FALSE(s.scraper.hasReadySpare());
    s.answers = 0;
    ASSERT_TRUE(s.run(site.base_url() + "/"));
    EXPECT_TRUE(s.result->has_value());
    // Two pages from the loop, the dropped spare, and one made for this last read.
    EXPECT_EQ(s.scraper.pagesMade(), 4);
}

// Covers a refused connection, a load that never ends and three addresses that cannot be loaded: a
// local file, an ftp address and an https one without a host.
TEST(Scrape, LoadFailuresPassThroughUnchanged) {
    FakeServer site;
    testing::serveNothingElse(site);
    site.always("GET", "/never", ScriptedReply::stalled());
    struct Case {
        std::string url;
        std::chrono::milliseconds loadTimeout;
        WebPageErrorKind kind;
        // Pages the scraper should have made: 1 where a load is tried, 0 where the address is
        // turned down before that.
        int pages;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()) + "/", 30s, WebPageErrorKind::loadFailed, 1},
        {site.base_url() + "/never", 1s, WebPageErrorKind::timedOut, 1},
        {"file:///tmp/x.html", 30s, WebPageErrorKind::loadFailed, 0},
        {"ftp://127.0.0.1/", 30s, WebPageErrorKind::loadFailed, 0},
        {"https:///nohost", 30s, WebPageErrorKind::loadFailed, 0},
    };
    for (const Case& c : cases) {
        // A new object for each case starts the page and answer counts at zero and gives an assets
        // folder that does not exist yet.
        Scraping s;
        ScrapeTiming timing = s.scraper.timing();
        timing.loadTimeout = c.loadTimeout;
        s.scraper.setTiming(timing);
        ASSERT_TRUE(s.run(c.url)) << c.url;
        ASSERT_FALSE(s.result->has_value()) << c.url;
        EXPECT_EQ(s.result->error().kind, WebScrapeErrorKind::page) << c.url;
        // The outer kind only says that the page failed; the page's own error is carried inside
        // and has to keep its kind.
        EXPECT_EQ(s.result->error().page.kind, c.kind) << c.url;
        EXPECT_EQ(s.scraper.pagesMade(), c.pages) << c.url;
        EXPECT_EQ(s.answers, 1) << c.url;
        EXPECT_FALSE(QDir(s.assets()).exists()) << c.url;
    }
}

TEST(Scrape, CancellingDuringTheSettleWaitEndsWithTheCancelledError) {
    FakeServer site;
    testing::serveNothingElse(site);
    site.always("GET", "/", htmlReply("<html><body><h1>Orbit</h1></body></html>"));
    Scraping s;
    ScrapeTiming timing = s.scraper.timing();
    // Far longer than the 10 s allowed for the answer below, so an answer in that time can only
    // come from the cancel.
    timing.settle = 60s;
    s.scraper.setTiming(timing);
    const quint64 id = s.start(QString::fromStdString(site.base_url() + "/"));
    ASSERT_TRUE(testing::waitUntil([&] { return site.request_count() > 0; }, 60s));
    testing::waitUntil([] { return false; }, 1s);  // the load finishes; the settle wait begins
    s.scraper.cancel(id);
    ASSERT_TRUE(testing::waitUntil([&] { return s.answers > 0; }, 10s));
    ASSERT_FALSE(s.result->has_value());
    EXPECT_EQ(s.result->error().kind, WebScrapeErrorKind::cancelled);
    s.scraper.cancel(id);  // finished: nothing more happens
    // A plain pause that gives a wrong second answer time to arrive before the count is checked.
    testing::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(s.answers, 1);
}

// What the assistant relies on, whichever reader answers.
void expectContract(SiteReader& reader, const QUrl& page, const std::string& label) {
    std::optional<WebScrapeResult<ScrapedSite>> result;
    bool answeredInside = false;
    // True while read() is still running. The callback copies it, which reveals a reader that
    // answers before read() has returned.
    bool inside = true;
    reader.read(page, [&](WebScrapeResult<ScrapedSite> r) {
        answeredInside = inside;
        result = std::move(r);
    });
    inside = false;
    // A fatal assertion leaves only this helper, and the calling test carries on after it.
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }, 120s)) << label;
    EXPECT_FALSE(answeredInside) << label;
    ASSERT_TRUE(result->has_value()) << label << ": " << result->error().text().toStdString();
    const ScrapedSite& site = **result;
    EXPECT_TRUE(site.bg.isValid()) << label;
    EXPECT_TRUE(site.accent.isValid()) << label;
    EXPECT_FALSE(site.title.isEmpty()) << label;
    ASSERT_TRUE(site.logo.has_value()) << label;
    ASSERT_FALSE(site.images.isEmpty()) << label;
    // The logo's folder is the reference: all pictures of one read must lie directly beside it.
    const QString folder = QFileInfo(*site.logo).absolutePath();
    for (const QString& file : QStringList{*site.logo} + site.images) {
        EXPECT_TRUE(QFileInfo(file).isAbsolute()) << label << " " << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).isFile()) << label << " " << file.toStdString();
        EXPECT_EQ(QFileInfo(file).absolutePath(), folder) << label;
    }
}

TEST(SiteReaderContract, TheRealAndTheScriptedReaderKeepTheSamePromises) {
    FakeServer site;
    testing::serveNothingElse(site);
    site.always("GET", "/", htmlReply("<html><head><title>Orbit</title></head><body><header>" + img("/logo.png") +
                                      "</header>" + img("/a.png") + img("/b.png") + "</body></html>"));
    site.always("GET", "/logo.png", bytesReply(testing::noisyPng({200, 60}), "image/png"));
    site.always("GET", "/a.png", bytesReply(testing::noisyPng({640, 400}), "image/png"));
    site.always("GET", "/b.png", bytesReply(testing::noisyPng({320, 200}), "image/png"));
    Scraping s;
    expectContract(s.scraper, QUrl(QString::fromStdString(site.base_url() + "/")), "web scraper");

    QTemporaryDir folder;
    FakeSiteReader fake(folder.path().toStdString());
    // This answer has to leave a logo and pictures on disk, because the contract checks that the
    // files exist.
    fake.script({FakeSiteReader::sampleSite(), true, 3});
    expectContract(fake, QUrl(QStringLiteral("https://orbit.example/")), "scripted reader");
    EXPECT_EQ(fake.calls(), QList<QUrl>{QUrl(QStringLiteral("https://orbit.example/"))});
}

// Three reads meet two scripted answers: the first gets an error, the second is cancelled before
// it answers and the third finds nothing left.
TEST(FakeSiteReader, AnswersInTurnAndHonoursCancelling) {
    QTemporaryDir folder;
    FakeSiteReader fake(folder.path().toStdString());
    fake.script({ve_core::unexpected(WebScrapeError::unreadable(WebDemoError::writer(unreadablePageText))), false, 0});
    fake.script({FakeSiteReader::sampleSite(), false, 1});
    std::vector<WebScrapeResult<ScrapedSite>> answers;
    auto keep = [&](WebScrapeResult<ScrapedSite> r) { answers.push_back(std::move(r)); };
    fake.read(QUrl(QStringLiteral("https://a.example/")), keep);
    const quint64 second = fake.read(QUrl(QStringLiteral("https://b.example/")), keep);
    fake.read(QUrl(QStringLiteral("https://c.example/")), keep);  // nothing scripted
    fake.cancel(second);
    // A cancelled read still answers, so three answers are due. They are checked by position,
    // which also fixes their order.
    ASSERT_TRUE(testing::waitUntil([&] { return answers.size() == 3; }, 5s));
    EXPECT_EQ(answers[0].error().kind, WebScrapeErrorKind::content);
    EXPECT_EQ(answers[1].error().kind, WebScrapeErrorKind::cancelled);
    EXPECT_EQ(answers[2].error().kind, WebScrapeErrorKind::page);
    EXPECT_EQ(fake.cancels(), QList<quint64>{second});
    // The cancelled read had a sample site scripted, yet it must not leave a folder behind.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace kestrova::demos
