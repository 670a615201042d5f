/*
 * Runs an HTTP server on loopback that answers from scripted replies and records what it receives.
 * A request is logged, then matched to a route, whose queued replies go out in order before its
 * repeating one. The reply's settings decide whether it stalls, waits at the gate, is delayed, or
 * is cut off partway. Handlers run on the library's pool threads, so the log, routes, gate and
 * stop flag share one mutex, and one condition variable wakes the waits. Script a reply before its
 * request arrives, since an unscripted request fails the test.
 */
#include "ve_test_http/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include "ve_core/http/percent_encoding.hpp"

namespace ve_test_http {

using ve_core::http::percent_decode;

// Leaves content_type at the struct's default, whereas text() sets its own.
ScriptedReply ScriptedReply::json(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

ScriptedReply ScriptedReply::text(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
}

// Status and body are not used for this reply: the handler waits until the client closes or the
// server stops.
ScriptedReply ScriptedReply::stalled() {
    ScriptedReply r;
    r.stall = true;
    return r;
}

// Returns the object itself so that calls can be chained. On a temporary, the reference is good
// until the end of the full expression, so store the result by value.
ScriptedReply& ScriptedReply::at_gate() {
    gated = true;
    return *this;
}

ScriptedReply& ScriptedReply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

ScriptedReply& ScriptedReply::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

// Orders names without regard to case, so a search for "content-type" finds "Content-Type". It
// must stay a strict less-than, because the container takes two names as equal when neither sorts
// before the other.
bool CaseLess::operator()(const std::string& a, const std::string& b) const noexcept {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

namespace {

// Splits first and decodes afterwards, so an encoded '&' or '=' stays inside its name or value.
// For "/a?x=1&&y#f" the fragment is cut off, the empty item is skipped, and the result is {x, 1}
// and {y, empty}. Order and repeated names are kept.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> out;
    auto q = target.find('?');
    if (q == std::string::npos) return out;
    std::string_view rest(target);
    rest.remove_prefix(q + 1);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        out.emplace_back(percent_decode(name, true), percent_decode(value, true));
    }
    return out;
}

bool matches(Match m, const std::string& pattern, const std::string& path) {
    switch (m) {
    case Match::Exact: return path == pattern;
    case Match::Prefix: return path.starts_with(pattern);
    case Match::Suffix: return path.ends_with(pattern);
    }
    return false;
}

}  // namespace

FakeServer::FakeServer(bool keep_alive) : server_(std::make_unique<httplib::Server>()) {
    // Enough threads that tests can hold many requests open at once.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // A limit of one request makes the library close each connection after its reply.
    if (!keep_alive) server_->set_keep_alive_max_count(1);
    // An idle connection occupies a pool thread, so it is given up after a second.
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(30, 0);

    // Shared by the handlers of all methods, which differ in how they collect the body. The
    // request is logged before its reply is chosen, so a test can see it in requests() while the
    // reply is still stalled or held at the gate.
    auto handle = [this](const httplib::Request& req, httplib::Response& res, RecordedRequest rec) {
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        rec.query = query_pairs(req.target);
        for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::move(rec));
        }
        // The reply is a shared pointer because the library calls the content providers after this
        // handler has returned; their copies keep the body alive until then.
        auto reply = take_reply(req.method, req.path);
        if (!reply) {
            // Fails the test that is running, and still answers so that the client does not wait
            // for its own timeout.
            ADD_FAILURE() << "unscripted request " << req.method << " " << req.path;
            res.status = 599;
            res.set_content("unscripted", "text/plain");
            return;
        }
        if (reply->stall) {
            stall(req.remote_port);
            res.status = 599;
            return;
        }
        if (reply->gated) {
            std::unique_lock lock(mutex_);
            // The count lets a test wait until its requests have arrived before it opens the gate.
            // The gate stays open from then on, so later gated replies pass straight through.
            ++at_gate_;
            // The stop flag ends this wait too; otherwise stop() would wait for a handler that
            // nobody wakes.
            stop_cv_.wait(lock, [this] { return gate_open_ || stopping_; });
            --at_gate_;
        }
        if (reply->delay.count() > 0) wait_for(reply->delay, false);
        res.status = reply->status;
        for (const auto& [k, v] : reply->headers) res.set_header(k, v);
        // Hands out the body piece by piece, honouring early closes and holds; false
        // from a provider makes the library drop the connection.
        auto write_piece = [this, reply, remote = req.remote_port](std::size_t offset, std::size_t length,
                                                                     httplib::DataSink& sink) {
            const std::size_t end = reply->body.size();
            // The close is tested before the hold, so if both fall on the same offset the
            // connection is dropped without a stall.
            if (reply->close_after && offset >= *reply->close_after) return false;
            if (reply->hold_after && offset >= *reply->hold_after) {
                stall(remote);
                return false;
            }
            // Reached when the declared length is greater than the body. With 5 bytes declared as
            // 8, five are sent and the connection then drops three short.
            if (offset >= end) return false;
            std::size_t n = std::min(length, end - offset);
            if (reply->piece_size > 0) n = std::min(n, reply->piece_size);
            // Trims the piece so that it ends exactly at the cut. With a body of 10, pieces of 4
            // and close_after 6, it sends 4, then 2, and the call at offset 6 drops the
            // connection.
            if (reply->close_after) n = std::min(n, *reply->close_after - offset);
            if (reply->hold_after) n = std::min(n, *reply->hold_after - offset);
            return sink.write(reply->body.data() + offset, n);
        };
        if (reply->chunked) {
            res.set_chunked_content_provider(reply->content_type,
                                             [reply, write_piece](std::size_t offset, httplib::DataSink& sink) {
                                                 // done() sends the end marker of a chunked body.
                                                 // With a close or hold set, that marker is withheld
                                                 // and write_piece decides, so the client sees an
                                                 // unfinished reply even if the whole body went out.
                                                 if (offset >= reply->body.size() && !reply->close_after &&
                                                     !reply->hold_after) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 // The library offers no length for chunked replies,
                                                 // so a piece is 64 bytes unless the script sets a
                                                 // size.
                                                 const std::size_t piece = reply->piece_size > 0 ? reply->piece_size : 64;
                                                 return write_piece(offset, piece, sink);
                                             });
            return;
        }
        const std::size_t length = reply->declared_length.value_or(reply->body.size());
        // An empty reply has no pieces, so it goes out as ordinary content and the close and hold
        // settings play no part.
        if (length == 0) {
            res.set_content("", reply->content_type);
            return;
        }
        // Streamed from the scripted reply itself, so a large body is not copied.
        res.set_content_provider(length, reply->content_type, write_piece);
    };
    // For these methods the library has already put any body in the request, so no reader is
    // involved.
    auto plain = [handle](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.body = req.body;
        handle(req, res, std::move(rec));
    };
    auto with_body = [handle](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
        RecordedRequest rec;
        if (req.is_multipart_form_data()) {
            // The first callback opens a part and the second may run several times for its data,
            // so the bytes are added to the newest part.
            reader(
                [&](const httplib::MultipartFormData& file) {
                    rec.parts.push_back(ReceivedPart{file.name, file.filename, file.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    rec.parts.back().bytes.append(data, n);
                    return true;
                });
        } else {
            const std::string declared = req.get_header_value("Content-Length");
            // Stays zero when the header is missing or is not a number, because from_chars leaves
            // its output alone on failure.
            std::size_t length = 0;
            std::from_chars(declared.data(), declared.data() + declared.size(), length);
            // Reserving avoids repeated growth for large uploads. The limit of 1 GiB keeps a
            // declared number alone from claiming more memory; a longer body is still read and
            // grows as it comes.
            if (length <= (std::size_t{1} << 30)) rec.body.reserve(length);
            reader([&](const char* data, std::size_t n) {
                rec.body.append(data, n);
                return true;
            });
        }
        handle(req, res, std::move(rec));
    };
    // The patterns match any path, so choosing a route is left to take_reply().
    server_->Get(".*", plain);
    server_->Delete(".*", plain);
    server_->Post(".*", with_body);
    server_->Put(".*", with_body);
    server_->Patch(".*", with_body);

    int listen_fd = -1;
    // The callback writes to a local variable, which works because the library creates the socket,
    // and so calls it, inside bind_to_any_port() below.
    server_->set_socket_options([&listen_fd](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Inherited by accepted connections: replies go out at once instead of waiting
        // for the client's delayed acknowledgement.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        listen_fd = fd;
    });
    // The system picks a free port, so servers can run side by side. The number is stored before
    // the thread starts, since handlers use it to find their connection.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of five; tests open dozens of connections at
    // once, and a full backlog would cost them a one-second SYN retry.
    if (listen_fd >= 0) ::listen(listen_fd, 512);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Connections queue on the bound socket at once; waiting for the accept loop
    // keeps an early stop() from racing its start.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() { stop(); }

std::size_t FakeServer::waiting_at_gate() const {
    std::lock_guard lock(mutex_);
    return at_gate_;
}

void FakeServer::open_gate() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a handler cannot test the flag, miss the notification and then
        // sleep on.
        gate_open_ = true;
    }
    stop_cv_.notify_all();
}

void FakeServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // A repeated call, such as the destructor after an explicit stop(), ends here once the
        // thread has been joined.
        if (stopping_ && !thread_.joinable()) return;
        // The flag and the notification come before the library's own stop: handlers in a wait
        // have to leave it first, or the join below would not finish.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// With forever set, d is ignored and the wait lasts until stop(). Otherwise it ends at d or at
// stop(), whichever comes first.
void FakeServer::wait_for(std::chrono::milliseconds d, bool forever) {
    std::unique_lock lock(mutex_);
    if (forever) {
        stop_cv_.wait(lock, [this] { return stopping_; });
    } else {
        stop_cv_.wait_for(lock, d, [this] { return stopping_; });
    }
}

namespace {

// The server's own socket of the connection from `remote_port`: the handler is not
// given it, so it is found among the process's descriptors by its two ports.
int connection_fd(int local_port, int remote_port) {
    // With an error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and the result is -1.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        // Files and pipes fail here and are skipped.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        // If the client is in this process, its end of the connection has the two ports the other
        // way round, so this test passes over it.
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) continue;
        // The listening socket has the same local port but no peer, so it drops out here.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        if (ntohs(peer.sin_port) == remote_port) return fd;
    }
    return -1;
}

}  // namespace

// Holds the handler until the client closes or the server stops. A close by the client is stored
// with the time since the stall began, so tests can check how long a client waited before it gave
// up.
void FakeServer::stall(int remote_port) {
    const auto began = std::chrono::steady_clock::now();
    const int fd = connection_fd(port_, remote_port);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // This wait also sets the pace of the loop: 10 ms between looks at the connection, so
            // a recorded time may be about that much late. With no descriptor found, just stop()
            // can end the stall, and one second is enough.
            if (stop_cv_.wait_for(lock, std::chrono::milliseconds(fd < 0 ? 1000 : 10), [this] { return stopping_; })) {
                return;
            }
        }
        if (fd < 0) continue;
        // Only looked at, never read: the connection stays the server library's.
        pollfd p{fd, POLLRDHUP, 0};
        // The zero timeout makes poll() return at once. POLLRDHUP reports that the client has
        // closed its sending side; the other two flags cover a full hang-up and an error.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            std::lock_guard lock(mutex_);
            stall_closes_.push_back(after);
            return;
        }
    }
}

std::vector<std::chrono::milliseconds> FakeServer::stall_closes() const {
    std::lock_guard lock(mutex_);
    return stall_closes_;
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The caller must hold the mutex and use the reference before letting go of it. The same method,
// path and match kind give the same route, so script() and always() can fill one route together.
FakeServer::Route& FakeServer::route_for(const std::string& method, const std::string& path, Match match) {
    for (auto& r : routes_) {
        if (r.method == method && r.path == path && r.match == match) return r;
    }
    routes_.push_back(Route{method, path, match, {}, nullptr});
    return routes_.back();
}

void FakeServer::script(std::string method, std::string path, ScriptedReply reply, Match match) {
    std::lock_guard lock(mutex_);
    // Added at the back, so replies scripted for one route are handed out in the order they were
    // written.
    route_for(method, path, match).queue.push_back(std::make_shared<const ScriptedReply>(std::move(reply)));
}

void FakeServer::always(std::string method, std::string path, ScriptedReply reply, Match match) {
    std::lock_guard lock(mutex_);
    // A second call for the same route replaces the earlier repeating reply.
    route_for(method, path, match).repeat = std::make_shared<const ScriptedReply>(std::move(reply));
}

std::shared_ptr<const ScriptedReply> FakeServer::take_reply(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    // Exact routes win over prefix and suffix routes.
    for (Match pass : {Match::Exact, Match::Prefix, Match::Suffix}) {
        for (auto& r : routes_) {
            // A route with an empty queue and no repeating reply does not end the search. If an
            // exact "/a" is used up, a prefix route "/" can still answer; within one pass, the
            // route added first wins.
            if (r.match != pass || r.method != method || !matches(r.match, r.path, path)) continue;
            if (!r.queue.empty()) {
                auto reply = std::move(r.queue.front());
                r.queue.erase(r.queue.begin());
                return reply;
            }
            if (r.repeat) return r.repeat;
        }
    }
    // The handler takes null as an unscripted request.
    return nullptr;
}

std::vector<RecordedRequest> FakeServer::requests() const {
    // The log is copied under the lock, so the caller can go through it while more requests
    // arrive.
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

std::size_t FakeServer::pending_replies() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Repeating replies are not counted, so zero means that all queued replies have been handed
    // out.
    for (const auto& r : routes_) n += r.queue.size();
    return n;
}

// Gives a port on which a connection should be refused: the system assigns a free one, its number
// is read back, and the socket is closed without ever listening. Use it soon, as another socket
// may be given the same number.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // Remains the answer when bind() or getsockname() fails, just as when no socket could be made.
    int port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace ve_test_http
