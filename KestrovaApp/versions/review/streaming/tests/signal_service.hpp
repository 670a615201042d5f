#pragma once
// A loopback WebSocket server standing in for the account service's review
// signalling: it keeps each host connection, its request and the frames it sends.
#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::versions::testing {

class SignalService {
public:
    SignalService() : server(QStringLiteral("review"), QWebSocketServer::NonSecureMode) {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* s = server.nextPendingConnection()) {
                // The server hands the socket over: as its child it goes with the server.
                s->setParent(&server);
                sockets.push_back(s);
                requests.push_back(s->request());
                QObject::connect(s, &QWebSocket::textMessageReceived,
                                 [this](const QString& text) { frames.push_back(text); });
            }
        });
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.serverPort()); }

    QWebSocketServer server;
    std::vector<QWebSocket*> sockets;
    std::vector<QNetworkRequest> requests;
    std::vector<QString> frames;
};

}  // namespace kestrova::versions::testing
