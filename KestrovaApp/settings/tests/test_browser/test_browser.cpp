// Stands in for the user's browser during the sign-in tests: installed as `xdg-open`
// first on PATH, it reads the callback port and state from the page address it is
// given and calls the callback with tokens and a user, as the account site would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

// Plays the browser's part of a sign-in with a single local HTTP request: it takes the port and
// state out of the page address, builds the callback address and sends it to the listener on
// loopback. Each failure has its own exit code, from 2 for a missing argument to 6 for an
// incomplete send. Values are percent-encoded byte by byte, so the user's JSON stays one query
// value; for example '@' (0x40) becomes %40.
std::string percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Matches the redirect address in its encoded form. Group 1 is the port and group 2 the state,
    // which must go back unchanged.
    static const std::regex page(R"(redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fcallback&state=([0-9A-Za-z]+))");
    std::smatch m;
    const std::string url = argv[1];
    if (!std::regex_search(url, m, page)) return 3;
    const int port = std::stoi(m[1].str());
    const char* access = std::getenv("KESTROVA_TEST_ACCESS_TOKEN");
    const char* refresh = std::getenv("KESTROVA_TEST_REFRESH_TOKEN");
    const std::string user = R"({"clerk_id":"user-1","email":"ada@example.com","name":"Ada Lovelace","avatar_url":null,"plan":"pro"})";
    const std::string target = "/callback?access_token=" + percentEncode(access ? access : "access") +
                               "&refresh_token=" + percentEncode(refresh ? refresh : "refresh") +
                               "&expires_in=3600&state=" + m[2].str() + "&user=" + percentEncode(user);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 4;
    // Limits each read to ten seconds, so a listener that keeps the connection open cannot hang
    // the program.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 5;
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a fatal SIGPIPE.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 6;
    char buffer[4096];
    // Drains the reply until the listener closes; closing with unread data could reset the
    // connection.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
