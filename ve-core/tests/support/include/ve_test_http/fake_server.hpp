#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: routes matched by method and path
// (exactly, by prefix or by suffix), a queue of replies per route, and a log of every
// request. An unscripted request gets 599 "unscripted" and fails the running test.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ve_test_http {

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json";
    // Waited before answering.
    std::chrono::milliseconds delay{0};
    // Hold the connection without answering until the client gives up or the server stops.
    bool stall = false;
    // Wait, before answering, until the server's gate opens (or the server stops).
    bool gated = false;
    // Send the body in chunks without a Content-Length.
    bool chunked = false;
    // Bytes per write of the body (0: the server library's choice, 64 when chunked).
    std::size_t piece_size = 0;
    // After this many body bytes the connection is closed without the rest.
    std::optional<std::size_t> close_after;
    // After this many body bytes the reply is held until the client hangs up or the
    // server stops.
    std::optional<std::size_t> hold_after;
    // The Content-Length announced instead of the body's own size (not chunked).
    std::optional<std::size_t> declared_length;

    static ScriptedReply json(int status, std::string body);
    static ScriptedReply text(int status, std::string body);
    static ScriptedReply stalled();
    ScriptedReply& with_header(std::string name, std::string value);
    ScriptedReply& after(std::chrono::milliseconds wait);
    ScriptedReply& at_gate();
};

enum class Match { Exact, Prefix, Suffix };

struct ReceivedPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string bytes;
};

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const noexcept;
};

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path
    std::string target;  // the request target exactly as received
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::multimap<std::string, std::string, CaseLess> headers;
    std::string body;
    std::vector<ReceivedPart> parts;  // multipart forms, in order

    std::optional<std::string> header(const std::string& name) const;
};

class FakeServer {
public:
    // With keep_alive false each connection serves one request, so stopping never
    // waits for idle connections.
    explicit FakeServer(bool keep_alive = false);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // "http://127.0.0.1:<port>".
    std::string base_url() const;
    int port() const noexcept { return port_; }

    // Queues one reply on the route (method "GET", "POST", ...).
    void script(std::string method, std::string path, ScriptedReply reply, Match match = Match::Exact);
    // A reply the route gives every time its queue is empty.
    void always(std::string method, std::string path, ScriptedReply reply, Match match = Match::Exact);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Replies still queued on every route.
    std::size_t pending_replies() const;
    // For each stalled request whose client closed the connection: how long after
    // the stall began the close was seen (to within about 10 ms), in close order.
    std::vector<std::chrono::milliseconds> stall_closes() const;

    // Requests of gated replies waiting now; opening the gate answers them and every
    // later one at once.
    std::size_t waiting_at_gate() const;
    void open_gate();

    // Ends stalls, stops listening and joins the server thread (also done on destruction).
    void stop();

private:
    struct Route {
        std::string method;
        std::string path;
        Match match;
        std::vector<std::shared_ptr<const ScriptedReply>> queue;  // front first
        std::shared_ptr<const ScriptedReply> repeat;
    };
    Route& route_for(const std::string& method, const std::string& path, Match match);
    std::shared_ptr<const ScriptedReply> take_reply(const std::string& method, const std::string& path);
    void wait_for(std::chrono::milliseconds d, bool indefinitely);
    // Holds a stalled request until the server stops or its client hangs up.
    void stall(int remote_port);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    bool gate_open_ = false;
    std::size_t at_gate_ = 0;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> log_;
    std::vector<std::chrono::milliseconds> stall_closes_;
};

// A loopback port that was bound and closed again: nothing listens there.
int closed_port();

}  // namespace ve_test_http
