/*
 * Checks which addresses a page may fetch under the local and the web policy, first in real pages
 * and then by asking the deciding function directly. The test documents hold probes that try an
 * image, a fetch or a socket and write the outcome as JSON into the page title, which the test
 * polls by script. The helper script has to stand in the head, because the probes call its
 * function as soon as they finish. The direct test covers paths and schemes that would be slow to
 * try in a page.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "demos/webpage/request_gate.hpp"
#include "support/page_harness.hpp"
#include "ve_test_http/fake_server.hpp"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

// The picture has to be a real PNG: the engine fires onerror for bytes it cannot decode, which
// would look like a blocked request.
QByteArray tinyPng(QColor colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into the byte array, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A write returns the number of bytes taken or -1, so the comparison catches short writes as
    // well as errors.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Each probe reports 1 (loaded) or 0 (failed) under its name in the page title.
const char* probeScript = R"(<script>
var results = {};
function mark(name, ok) { results[name] = ok; document.title = JSON.stringify(results); }
</script>)";

QByteArray imageProbe(const char* name, const QString& src) {
    // Both arguments are replaced in one pass, so a percent sign in the address, as in %20, is not
    // taken for a placeholder. The address goes into the attribute unescaped and must not contain
    // a double quote. For the name "inside" the handlers become mark('inside',1) and
    // mark('inside',0).
    return QStringLiteral("<img src=\"%1\" onload=\"mark('%2',1)\" onerror=\"mark('%2',0)\">\n")
        .arg(src, QLatin1String(name))
        .toUtf8();
}

// Waits until the page reported `count` probes and answers them.
QJsonObject probeResults(OffscreenWebPage& page, int count) {
    QJsonObject results;
    // The result of the wait is dropped: when time runs out, the caller gets the last, incomplete
    // object and has to notice missing names itself.
    testing::waitUntil([&] {
        auto title = testing::runScript(page, "document.title");
        if (!title.has_value()) return false;
        // Before the first probe reports, the title is not JSON; parsing then gives an empty
        // object and the polling goes on.
        results = QJsonDocument::fromJson(title.value().toString().toUtf8()).object();
        // The size counts names, not calls, so a probe that reports twice is still one entry.
        if (results.size() >= count) return true;
        testing::pump(50ms);
        return false;
    }, 120s);
    return results;
}

TEST(PageRequests, ALocalPageReachesOnlyItsFolder) {
    ve_test_http::FakeServer server;  // any request to it fails the test
    QTemporaryDir folder, outside;
    ASSERT_TRUE(folder.isValid() && outside.isValid());
    ASSERT_TRUE(writeFile(folder.filePath("inside.png"), tinyPng(Qt::red)));
    ASSERT_TRUE(writeFile(outside.filePath("outside.png"), tinyPng(Qt::blue)));
    // The link's name lies inside the folder while its target lies outside, so a check of the
    // path's text alone would let it through.
    ASSERT_TRUE(QFile::link(outside.filePath("outside.png"), folder.filePath("link.png")));

    const QString base = QString::fromStdString(server.base_url());
    QByteArray html = "<!doctype html><html><head>" + QByteArray(probeScript) + "</head><body>\n";
    html += imageProbe("serverImage", base + "/image.png");
    html += imageProbe("systemFile", QStringLiteral("file:///etc/hostname"));
    html += imageProbe("outsideFile", QUrl::fromLocalFile(outside.filePath("outside.png")).toString());
    // A relative address resolves against the document's own, so this and the next probe point
    // into the page's folder.
    html += imageProbe("linkOut", QStringLiteral("link.png"));
    html += imageProbe("inside", QStringLiteral("inside.png"));
    html += imageProbe("dataImage", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(tinyPng(Qt::green).toBase64()));
    // Fetches and sockets do not go through image loading, so they get probes of their own. The
    // catch covers a socket whose constructor throws, which would otherwise leave the probe
    // without a report.
    html += QStringLiteral("<script>fetch('%1/api').then(() => mark('fetch', 1), () => mark('fetch', 0));\n"
                           "try { var ws = new WebSocket('ws://127.0.0.1:%2/socket');"
                           " ws.onopen = () => mark('socket', 1); ws.onerror = () => mark('socket', 0); }"
                           " catch (e) { mark('socket', 0); }</script>")
                .arg(base)
                .arg(server.port())
                .toUtf8();
    html += "</body></html>";

    OffscreenWebPage page(testing::patientOptions());
    ASSERT_TRUE(testing::loadDocument(page, html, folder.path()).has_value());
    // Six images, the fetch and the socket make eight; another probe needs a higher count here, or
    // the poll may return before it has answered.
    const QJsonObject results = probeResults(page, 8);

    struct Expect {
        const char* probe;
        int loaded;
    };
    // The two probes expected to load show that the method can report a 1, so the zeros are not
    // just the sign of a broken page.
    for (const Expect& e : {Expect{"serverImage", 0}, Expect{"systemFile", 0}, Expect{"outsideFile", 0},
                            Expect{"linkOut", 0}, Expect{"fetch", 0}, Expect{"socket", 0}, Expect{"inside", 1},
                            Expect{"dataImage", 1}}) {
        // A missing value also converts to 0 and would pass as blocked, so its presence is checked
        // first.
        ASSERT_TRUE(results.contains(QLatin1String(e.probe))) << e.probe;
        EXPECT_EQ(results.value(QLatin1String(e.probe)).toInt(), e.loaded) << e.probe;
    }
    // A fetch can fail in the page although the server was asked, for example under the
    // cross-origin rules. The server's own count shows that nothing was sent.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(PageRequests, AWebPageLoadsItsImagesButNoFiles) {
    ve_test_http::FakeServer server(true);
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_TRUE(writeFile(outside.filePath("outside.png"), tinyPng(Qt::blue)));
    QByteArray html = "<!doctype html><html><head>" + QByteArray(probeScript) + "</head><body>\n";
    html += imageProbe("siteImage", QStringLiteral("/image.png"));
    html += imageProbe("localFile", QUrl::fromLocalFile(outside.filePath("outside.png")).toString());
    html += "</body></html>";
    auto pageReply = ve_test_http::ScriptedReply::text(200, html.toStdString());
    // The engine goes by the declared type, and the probes run only if the body is parsed as HTML.
    pageReply.content_type = "text/html";
    server.always("GET", "/", pageReply);
    auto imageReply = ve_test_http::ScriptedReply::text(200, tinyPng(Qt::red).toStdString());
    imageReply.content_type = "image/png";
    server.always("GET", "/image.png", imageReply);
    server.always("GET", "/favicon.ico", ve_test_http::ScriptedReply::text(404, ""));

    WebPageOptions options = testing::patientOptions();
    options.requestPolicy = RequestPolicy::webOnly;
    options.navigationPolicy = NavigationPolicy::free;
    OffscreenWebPage page(options);
    ASSERT_TRUE(testing::loadUrl(page, QUrl(QString::fromStdString(server.base_url() + "/"))).has_value());
    const QJsonObject results = probeResults(page, 2);
    // The default of -1 keeps a probe that never reported apart from one that reported 0.
    EXPECT_EQ(results.value("siteImage").toInt(-1), 1);
    EXPECT_EQ(results.value("localFile").toInt(-1), 0);
}

TEST(RequestGate, DecidesByPolicySchemeAndCanonicalPlace) {
    QTemporaryDir folder, outside;
    ASSERT_TRUE(folder.isValid() && outside.isValid());
    ASSERT_TRUE(writeFile(folder.filePath("in.png"), "x"));
    ASSERT_TRUE(writeFile(outside.filePath("out.png"), "x"));
    ASSERT_TRUE(QFile::link(outside.filePath("out.png"), folder.filePath("link.png")));
    // The temporary folder's path may itself run through a link, so the root is passed in
    // canonical form, the form in which places are compared.
    const QString root = QFileInfo(folder.path()).canonicalFilePath();
    const auto file = [](const QString& p) { return QUrl::fromLocalFile(p); };

    struct Case {
        RequestPolicy policy;
        QUrl url;
        bool allowed;
    };
    // A canonical path exists only if each folder on the way does, so "missing/../in.png" is
    // refused although its text reduces to a good path, while "./in.png" passes. The sibling case
    // guards against a bare prefix comparison: with a root of /tmp/a, the path
    // /tmp/a-sibling/x.png begins with the same text. The root folder itself is refused too. QUrl
    // lowers the case of a scheme, so "HTTPS" counts as https.
    const Case cases[] = {
        {RequestPolicy::localOnly, file(folder.filePath("in.png")), true},
        {RequestPolicy::localOnly, file(folder.filePath("./in.png")), true},
        {RequestPolicy::localOnly, file(folder.filePath("missing/../in.png")), false},
        {RequestPolicy::localOnly, file(folder.filePath("link.png")), false},
        {RequestPolicy::localOnly, file(folder.filePath("../") + QFileInfo(outside.path()).fileName() + "/out.png"), false},
        {RequestPolicy::localOnly, file(root), false},
        {RequestPolicy::localOnly, file(root + "-sibling/x.png"), false},
        {RequestPolicy::localOnly, QUrl("file:///etc/hostname"), false},
        {RequestPolicy::localOnly, QUrl("data:image/png;base64,AAAA"), true},
        {RequestPolicy::localOnly, QUrl("blob:null/1234"), true},
        {RequestPolicy::localOnly, QUrl("about:blank"), true},
        {RequestPolicy::localOnly, QUrl("http://127.0.0.1/"), false},
        {RequestPolicy::localOnly, QUrl("https://example.test/"), false},
        {RequestPolicy::localOnly, QUrl("ws://127.0.0.1/"), false},
        {RequestPolicy::localOnly, QUrl("ftp://127.0.0.1/"), false},
        {RequestPolicy::webOnly, QUrl("http://127.0.0.1/"), true},
        {RequestPolicy::webOnly, QUrl("HTTPS://example.test/"), true},
        {RequestPolicy::webOnly, QUrl("data:text/plain,x"), true},
        {RequestPolicy::webOnly, file(folder.filePath("in.png")), false},
        {RequestPolicy::webOnly, QUrl("ftp://127.0.0.1/"), false},
        {RequestPolicy::webOnly, QUrl("wss://example.test/"), false},
        {RequestPolicy::webOnly, QUrl("gopher://127.0.0.1/"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requestAllowed(c.policy, c.url, root), c.allowed) << c.url.toString().toStdString();
    }
    // Without a root no file is inside it: the same file that the first case allows is refused
    // here.
    EXPECT_FALSE(requestAllowed(RequestPolicy::localOnly, file(folder.filePath("in.png")), QString()));
}

}  // namespace
}  // namespace kestrova::demos
