/*
 * Relays WebRTC signalling between the account service's WebSocket and one connection per viewer.
 * Incoming text frames are parsed and dispatched by type: joins create connections through the
 * factory, leaves close them, and answers and candidates go to the connection named by the sender.
 * The connections' own offers and candidates travel back through callbacks that wrap them in
 * addressed JSON. Socket and viewer map live separately, so losing or replacing the socket leaves
 * connected viewers running, while stopping ends both.
 */
#include "versions/review/streaming/review_signaling.hpp"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>

#include <cmath>
#include <limits>

namespace kestrova::versions {
namespace {

// Spelled out as ASCII ranges because Qt's own letter and digit tests also accept characters of
// other scripts.
bool tokenChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

// An integer of the signed 32-bit range, else 0.
int lineIndexOf(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double d = value.toDouble();
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. Negative numbers, 1.5 and 2147483648 all give 0.
    if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(d);
}

}  // namespace

bool isValidReviewToken(const QString& token) {
    if (token.isEmpty() || token.size() > 128) return false;
    for (QChar c : token) {
        if (!tokenChar(c)) return false;
    }
    return true;
}

QUrl signalingUrl(const std::string& accountBase, const QString& token) {
    QString base = QString::fromStdString(accountBase);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    if (base.startsWith(QLatin1String("https://"))) {
        base.replace(0, 5, QStringLiteral("wss"));
    } else if (base.startsWith(QLatin1String("http://"))) {
        base.replace(0, 4, QStringLiteral("ws"));
    }
    const QString path = QStringLiteral("/api/review/") + QString::fromLatin1(QUrl::toPercentEncoding(token)) +
                         QStringLiteral("/ws?role=host");
    return QUrl(base + path, QUrl::StrictMode);
}

ReviewSignaling::ReviewSignaling(ProxyFile proxy, std::shared_ptr<ViewerConnectionFactory> peers, QObject* parent)
    : QObject(parent), proxy_(std::move(proxy)), factory_(std::move(peers)) {}

ReviewSignaling::~ReviewSignaling() { stop(); }

// The earlier socket is dropped before the new one takes its place, so its late signals cannot
// reach this object. The handlers are connected before the socket opens, so an early failure is
// reported too.
void ReviewSignaling::open(const QUrl& url, const QString& accessToken) {
    dropSocket();
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_ = socket;
    QNetworkRequest request(url);
    request.setTransferTimeout(60'000);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    connect(socket, &QWebSocket::textMessageReceived, this, &ReviewSignaling::onTextFrame);
    // Binary frames carry nothing for the host.
    auto lost = [this, socket] {
        // One loss can raise both error and disconnected. The first clears socket_, so the second
        // stops here and dropped() goes out once.
        if (socket_ != socket) return;
        dropSocket();
        emit dropped();
    };
    connect(socket, &QWebSocket::disconnected, this, lost);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, lost);
    socket->open(request);
}

// socket_ is cleared and the signals are cut before abort(), so closing on purpose is not reported
// as a loss. Deletion is deferred because this can run inside one of the socket's own signals.
void ReviewSignaling::dropSocket() {
    if (socket_ == nullptr) return;
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// The map is emptied before the connections close, so anything that asks during the closing sees
// no viewers. No count is emitted; the destructor comes through here as well, and a second call
// finds nothing to do.
void ReviewSignaling::stop() {
    dropSocket();
    auto peers = std::move(peers_);
    peers_.clear();
    for (auto& [id, peer] : peers) peer->close();
}

void ReviewSignaling::send(const QJsonObject& message) {
    if (socket_ == nullptr) return;
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void ReviewSignaling::onTextFrame(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isObject()) handleSignal(doc.object());
}

void ReviewSignaling::handleSignal(const QJsonObject& message) {
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("viewer-joined")) {
        const QJsonValue id = message.value(QStringLiteral("viewerId"));
        if (id.isString()) openPeer(id.toString());
        return;
    }
    if (type == QLatin1String("viewer-left")) {
        const QJsonValue id = message.value(QStringLiteral("viewerId"));
        if (!id.isString()) return;
        // Taken out of the map before it is closed, so the map does not hold a connection that is
        // shutting down. An unknown id changes nothing, but the count is still announced.
        if (auto it = peers_.find(id.toString()); it != peers_.end()) {
            auto peer = std::move(it->second);
            peers_.erase(it);
            peer->close();
        }
        emit viewerCountChanged(viewerCount());
        return;
    }
    if (type != QLatin1String("signal") && type != QLatin1String("ice")) return;
    const QJsonValue from = message.value(QStringLiteral("from"));
    const QJsonValue payloadValue = message.value(QStringLiteral("payload"));
    if (!from.isString() || !payloadValue.isObject()) return;
    // The connection must exist already: a message that comes before its viewer's join, or after
    // the leave, is dropped and not kept for later.
    auto it = peers_.find(from.toString());
    if (it == peers_.end()) return;
    const QJsonObject payload = payloadValue.toObject();
    if (type == QLatin1String("signal")) {
        // Viewers answer; an offer from a viewer is not something the host takes.
        const QJsonValue sdp = payload.value(QStringLiteral("sdp"));
        if (payload.value(QStringLiteral("type")).toString() != QLatin1String("answer") || !sdp.isString()) return;
        it->second->setRemoteAnswer(sdp.toString().toStdString());
        return;
    }
    const QJsonValue candidate = payload.value(QStringLiteral("candidate"));
    if (!candidate.isString()) return;
    const QJsonValue mid = payload.value(QStringLiteral("sdpMid"));
    // A missing media id is passed as none rather than as an empty text, so the connection can
    // tell the two apart.
    it->second->addIceCandidate(candidate.toString().toStdString(),
                                mid.isString() ? std::optional<std::string>(mid.toString().toStdString()) : std::nullopt,
                                lineIndexOf(payload.value(QStringLiteral("sdpMLineIndex"))));
}

void ReviewSignaling::refuse(const QString& viewerId) {
    send(QJsonObject{{QStringLiteral("type"), QStringLiteral("signal")},
                     {QStringLiteral("to"), viewerId},
                     {QStringLiteral("payload"),
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("refused")},
                                  {QStringLiteral("reason"), QString::fromUtf8(reviewFullText)}}}});
}

// Joining takes a check for room, a new connection from the factory, then its place in the map.
// With eight viewers a ninth id is refused, while one of the eight may join again because its
// place is reused.
void ReviewSignaling::openPeer(const QString& viewerId) {
    if (!factory_) return;
    // A viewer that joins again keeps its place; a new one needs a free one.
    if (!peers_.contains(viewerId) && peers_.size() >= maxReviewViewers) {
        refuse(viewerId);
        emit viewerCountChanged(viewerCount());
        return;
    }
    // The callbacks are handed to the connection and may be held longer than this object lives;
    // the guarded pointer turns a late call into nothing. The id is captured by value for the same
    // reason.
    QPointer<ReviewSignaling> self(this);
    ViewerEvents events;
    events.offer = [self, viewerId](const std::string& sdp) {
        if (!self) return;
        self->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("signal")},
                               {QStringLiteral("to"), viewerId},
                               {QStringLiteral("payload"),
                                QJsonObject{{QStringLiteral("type"), QStringLiteral("offer")},
                                            {QStringLiteral("sdp"), QString::fromStdString(sdp)}}}});
    };
    events.ice = [self, viewerId](const std::string& candidate, const std::string& mid, int mline) {
        if (!self) return;
        self->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("ice")},
                               {QStringLiteral("to"), viewerId},
                               {QStringLiteral("payload"),
                                QJsonObject{{QStringLiteral("candidate"), QString::fromStdString(candidate)},
                                            {QStringLiteral("sdpMid"), QString::fromStdString(mid.empty() ? "0" : mid)},
                                            {QStringLiteral("sdpMLineIndex"), mline}}}});
    };
    // An offer raised while the factory is still opening can be sent, as the callbacks need the
    // viewer's id and the socket but no map entry.
    auto peer = factory_->open(proxy_, std::move(events));
    // Returning before the map is touched keeps a rejoining viewer's earlier connection when no
    // new one can be made.
    if (!peer) return;
    // A viewer that joins again gets a new connection; the old one is closed, not leaked.
    auto& slot = peers_[viewerId];
    // The new connection is in its slot before the old one closes, so the entry is valid
    // throughout and the count stays the same on a rejoin. The old one is destroyed when this
    // method returns.
    auto old = std::move(slot);
    slot = std::move(peer);
    if (old) old->close();
    emit viewerCountChanged(viewerCount());
}

}  // namespace kestrova::versions
