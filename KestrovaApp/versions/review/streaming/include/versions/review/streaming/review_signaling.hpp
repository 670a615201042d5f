#pragma once
// The host's side of a live review's signalling: one WebSocket to the account
// service, which relays between this computer and each browser viewer, and one peer
// connection per viewer. Main thread only. Frames that are not JSON objects,
// unknown types, offers from viewers and messages for unknown viewers are ignored.
#include "versions/review/streaming/viewer_connection.hpp"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>
#include <string>

class QWebSocket;

namespace kestrova::versions {

// A review token as the service issues them: 1 to 128 of A-Z, a-z, 0-9, "_" and "-".
bool isValidReviewToken(const QString& token);

// The account service's address with https turned into wss (plain http, allowed to
// this machine only, into ws), then "/api/review/<token>/ws?role=host" with the token
// percent-encoded as one path segment.
QUrl signalingUrl(const std::string& accountBase, const QString& token);

// Viewers served at once: each holds a media pipeline of its own.
inline constexpr std::size_t maxReviewViewers = 8;
// What a viewer past the limit is told, in a signal of type "refused".
inline constexpr const char* reviewFullText =
    "This review already has as many viewers as it can serve. Try again in a little while.";

class ReviewSignaling final : public QObject {
    Q_OBJECT

public:
    ReviewSignaling(ProxyFile proxy, std::shared_ptr<ViewerConnectionFactory> peers, QObject* parent = nullptr);
    ~ReviewSignaling() override;

    // Opens the socket with "Authorization: Bearer <accessToken>"; an earlier socket
    // is dropped without a report. Viewers already connected stay.
    void open(const QUrl& url, const QString& accessToken);
    // Closes the socket and every viewer's connection.
    void stop();

    void handleSignal(const QJsonObject& message);
    // One text frame, when a socket is there; failures are not reported.
    void send(const QJsonObject& message);

    int viewerCount() const { return static_cast<int>(peers_.size()); }
    bool hasSocket() const { return socket_ != nullptr; }

signals:
    // After every viewer-joined and viewer-left, even when the number stays.
    void viewerCountChanged(int count);
    // The open socket failed or was closed by the other side.
    void dropped();

private:
    void openPeer(const QString& viewerId);
    // Tells a viewer there is no room for it; it gets no connection.
    void refuse(const QString& viewerId);
    void dropSocket();
    void onTextFrame(const QString& text);

    ProxyFile proxy_;
    std::shared_ptr<ViewerConnectionFactory> factory_;
    QWebSocket* socket_ = nullptr;
    std::map<QString, std::unique_ptr<ViewerConnection>> peers_;
};

}  // namespace kestrova::versions
