// Checks the review streaming against a real browser: Debian's chromium, headless,
// opens a small viewer page on loopback, this program plays the account service's
// signalling relay and the host, and the page reports the size and SHA-256 of what
// the "file" channel delivered. Runs in a private network of its own (as root), with
// the two test addresses on a veth pair, since ICE offers no loopback addresses.
#include "stream_test_network.hpp"
#include "versions/review/streaming/file_streamer.hpp"
#include "versions/review/streaming/review_signaling.hpp"
#include "versions/review/streaming/viewer_peer.hpp"

#include "ve_core/sha256.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <unistd.h>

using namespace kestrova::versions;

namespace {

// Exit code for a machine that lacks what the check needs, kept apart from 0 for a match and 1 for
// a failure.
constexpr int skipped = 77;

QByteArray viewerPage() {
    QFile f(QStringLiteral(":/interop/viewer_page.html"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The stream is a temporary, so the file is flushed and closed at the end of that statement,
// before the caller can serve it. The returned hash is what the browser's own must equal.
std::string randomFile(const std::string& path, std::size_t size) {
    const std::string bytes = kestrova::versions::testing::noiseBytes(size);
    std::ofstream(path, std::ios::binary) << bytes;
    return ve_core::sha256_hex(bytes);
}

}  // namespace

// Sets up the two servers and the host first, then starts the browser and lets the event loop
// carry everything until the page sends "result" or the timer fires. The callbacks capture main's
// locals by reference, which holds because they run from the loop while main is still on the
// stack. The STUN setting must be in place before defaultPeerConfig is called below.
int main(int argc, char** argv) {
    ::setenv("KESTROVA_STUN_URL", "none", 1);
    // Done before Qt, the media pipelines and the browser start: on Linux, threads and child
    // processes inherit the network namespace of the one that creates them.
    if (!kestrova::versions::testing::enterPrivateTestNetwork()) {
        std::puts("interop review: skipped (needs root for a private test network)");
        return skipped;
    }
    QCoreApplication app(argc, argv);
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        std::puts("interop review: skipped (Debian's chromium is not installed)");
        return skipped;
    }
    QTemporaryDir dir;
    // The default is 8392929 bytes: 512 full chunks of 16384 and a last one of 4321. That covers a
    // short final chunk and is more than the streamer's 4 MiB high mark. An argument that is not a
    // number gives 0, an empty file.
    const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8u * 1024 * 1024 + 4321;
    const std::string proxy = dir.filePath(QStringLiteral("review-proxy-interop.mp4")).toStdString();
    const std::string expected = randomFile(proxy, size);

    // The page and its socket share one loopback port: plain HTTP for the page, the
    // upgrade handed to the relay.
    QTcpServer web;
    // Port 0 lets the system pick a free one, read back on the next line for the browser's
    // address.
    web.listen(QHostAddress::LocalHost, 0);
    const quint16 port = web.serverPort();

    // The service's relay: the host's socket and the page's socket.
    QWebSocketServer relay(QStringLiteral("review"), QWebSocketServer::NonSecureMode);
    relay.listen(QHostAddress::LocalHost, 0);
    QWebSocket* hostSocket = nullptr;
    QWebSocket* viewerSocket = nullptr;
    QJsonObject result;
    int exitCode = 1;
    const QString viewerId = QStringLiteral("browser-1");
    // Stamps the sender on each message, as the signalling side looks its viewer up by "from". The
    // page's "result" is meant for this program, so it is kept and ends the loop instead of being
    // passed on.
    auto relayToHost = [&](QJsonObject m) {
        m.insert(QStringLiteral("from"), viewerId);
        if (m.value(QStringLiteral("type")).toString() == QLatin1String("result")) {
            result = m;
            app.quit();
            return;
        }
        if (hostSocket) hostSocket->sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
    };
    QObject::connect(&relay, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* s = relay.nextPendingConnection()) {
            // Both sockets arrive at the same server and are told apart by path: signalingUrl
            // builds one under /api/review/, and any other path is taken for the page.
            if (s->request().url().path().startsWith(QLatin1String("/api/review/"))) {
                hostSocket = s;
                QObject::connect(s, &QWebSocket::textMessageReceived, [&](const QString& text) {
                    QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
                    // With a single viewer the address has done its work here, so the page gets
                    // the message without it.
                    m.remove(QStringLiteral("to"));
                    if (viewerSocket) viewerSocket->sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
                });
            } else {
                viewerSocket = s;
                QObject::connect(s, &QWebSocket::textMessageReceived, [&](const QString& text) {
                    relayToHost(QJsonDocument::fromJson(text.toUtf8()).object());
                });
                // The join is announced once, when the page connects, so the host must be
                // connected by then; its socket is opened before the browser is started.
                if (hostSocket) {
                    hostSocket->sendTextMessage(QStringLiteral(R"({"type":"viewer-joined","viewerId":"browser-1"})"));
                }
            }
        }
    });

    // The host, as the application runs it.
    QObject context;
    auto factory = std::make_shared<ViewerPeerFactory>(defaultPeerConfig(), &context);
    ReviewSignaling signaling(ProxyFile{proxy, 12.5}, factory);
    signaling.open(signalingUrl("http://127.0.0.1:" + std::to_string(relay.serverPort()), QStringLiteral("interop")),
                   QStringLiteral("interop-access"));

    QObject::connect(&web, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = web.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &relay] {
                // Peeking leaves the bytes in the socket, so the relay can still read the whole
                // handshake itself. Lower case makes the header test below independent of how the
                // browser spells it.
                const QByteArray request = s->peek(8192).toLower();
                // The headers may arrive in pieces; wait for the blank line that ends them.
                if (!request.contains("\r\n\r\n")) return;
                // From here the socket belongs to the relay or is about to close, and later data
                // must not be taken for a new request.
                QObject::disconnect(s, &QTcpSocket::readyRead, s, nullptr);
                if (request.contains("upgrade: websocket")) {
                    relay.handleConnection(s);
                    return;
                }
                s->readAll();
                const QByteArray page = viewerPage();
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
                // Closes once the pending bytes are written, so the page is not cut short.
                s->disconnectFromHost();
            });
        }
    });

    QTemporaryDir profile;
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    // Chromium can hide local addresses behind mDNS names in its ICE candidates; that is turned
    // off so the candidates carry plain addresses. The temporary profile keeps the run apart from
    // any existing one.
    browser.start(chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                             QStringLiteral("--no-first-run"), QStringLiteral("--user-data-dir=") + profile.path(),
                             QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
                             QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    // Quitting without a result leaves the object empty, which is reported below as a failure
    // together with the browser's output.
    QTimer::singleShot(180'000, &app, [&] {
        std::puts("interop review: no result from the browser within 180 s");
        app.quit();
    });
    app.exec();
    browser.kill();
    browser.waitForFinished(5000);
    signaling.stop();

    if (result.isEmpty()) {
        std::printf("browser output:\n%s\n", browser.readAll().constData());
        return 1;
    }
    const QString got = result.value(QStringLiteral("sha256")).toString();
    std::printf("browser: %s\n", qPrintable(chromium));
    std::printf("channel: %s ordered=%s\n", qPrintable(result.value(QStringLiteral("label")).toString()),
                result.value(QStringLiteral("ordered")).toBool() ? "true" : "false");
    std::printf("meta: %s\n", QJsonDocument(result.value(QStringLiteral("meta")).toObject()).toJson(QJsonDocument::Compact).constData());
    std::printf("file: %zu bytes, sha256 %s\n", size, expected.c_str());
    std::printf("received: %lld bytes in %d chunks, sha256 %s\n",
                static_cast<long long>(result.value(QStringLiteral("size")).toDouble()),
                result.value(QStringLiteral("chunks")).toInt(), qPrintable(got));
    // JSON carries the size as a double, exact for whole numbers up to 2^53, so comparing for
    // equality is sound here. Both hash and size must match.
    exitCode = got.toStdString() == expected && result.value(QStringLiteral("size")).toDouble() == static_cast<double>(size) ? 0 : 1;
    std::puts(exitCode == 0 ? "interop review: OK, the browser received the whole file" : "interop review: MISMATCH");
    return exitCode;
}
