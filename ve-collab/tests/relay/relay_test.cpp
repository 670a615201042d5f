// Endpoints behind a relay: registration, relayed dials and the relay's own
// refusals, against the relay program on 127.0.0.1 with a certificate from a
// test authority.
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "../transport/transport_support.hpp"
#include "endpoint_state.hpp"
#include "relay_server.hpp"
#include "relay_support.hpp"
#include "ve_test/scoped_env.hpp"

namespace {

using namespace ve_collab_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ve_collab::Bytes;
using namespace asio::experimental::awaitable_operators;

// The value of a transport result run to completion; a failure fails the test by throwing.
template <typename T>
T must(asio::awaitable<Result<T>> body) {
    // Runs the coroutine to its end on the calling thread's behalf and turns a failed result into
    // an exception carrying its text. GoogleTest reports that exception as a failure of the
    // running test, so helpers that return a value can use this where ASSERT macros cannot stand.
    auto r = run(std::move(body));
    if (!r.has_value()) throw std::runtime_error(r.error().text());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Polls about every 20 ms. A false answer costs the whole limit, which matters when a test expects
// the condition never to hold.
bool eventually(const std::function<bool()>& condition, Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

// The public half of a new key whose secret half is dropped on return, so the id is well formed
// but no test can register it.
ve_collab::EndpointId random_id() {
    auto key = SecretKey::generate();
    return key->public_id();
}

SecretKey new_key() { return *SecretKey::generate(); }

// Sends `payload` on a new bidirectional stream and returns what the other side read.
Bytes send_across(Connection from, Connection to, const Bytes& payload) {
    // The connections are copied into the coroutine, while the payload stays a reference to the
    // caller's bytes. That holds because must() does not return before the coroutine has finished.
    return must([](Connection from, Connection to, const Bytes& payload) -> asio::awaitable<Result<Bytes>> {
        auto writer = [&]() -> asio::awaitable<Result<void>> {
            auto opened = co_await from.open_bi();
            if (!opened.has_value()) co_return ve_core::unexpected(opened.error());
            auto written = co_await opened->first.write_all(payload);
            if (!written.has_value()) co_return written;
            // Finishing the stream is what lets the reader's read_to_end return. After a failed
            // write this step is skipped and the write error is handed back instead.
            co_return co_await opened->first.finish();
        };
        auto reader = [&]() -> asio::awaitable<Result<Bytes>> {
            auto accepted = co_await to.accept_bi();
            if (!accepted.has_value()) co_return ve_core::unexpected(accepted.error());
            // The cap of 64 MiB is far above the 3 MiB that the largest caller sends.
            co_return co_await accepted->second.read_to_end(64 * 1024 * 1024);
        };
        // Both halves run at once, because a large payload may need a reader draining it before
        // the writer can go on. A failed Result is an ordinary return value and not an exception,
        // so it does not cancel the other half: both must end before either is looked at.
        auto [sent, got] = co_await (writer() && reader());
        if (!sent.has_value()) co_return ve_core::unexpected(sent.error());
        co_return got;
    }(from, to, payload));
}

// Gives each test its own certificates and one notion of where the relay is. A test either fixes
// `port` before making the relay, or leaves it 0 and starts the relay before asking for url().
// After that it points the settings at the relay and then creates its peers.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        certs = make_test_certificates(dir.path());
    }

    // Unless a test fixed `port` first, the relay picks its own and `url()` follows it.
    std::unique_ptr<RelayProcess> relay_process(std::vector<std::string> extra = {}, bool rogue = false) {
        auto made = std::make_unique<RelayProcess>(rogue ? certs.rogue_cert_file : certs.cert_file,
                                                   rogue ? certs.rogue_key_file : certs.key_file, port,
                                                   std::move(extra));
        // Only borrowed: the test owns the process object. While `port` is 0, url() reads through
        // this pointer, so the object must outlive those calls. Killing and restarting the same
        // object keeps the pointer good.
        last_relay = made.get();
        return made;
    }

    std::string url() const {
        const std::uint16_t at = port != 0 ? port : last_relay != nullptr ? last_relay->port() : 0;
        // A relay that was made but not yet started with port 0 also ends here, so a wrong order
        // of calls fails at once instead of giving a URL with port 0.
        if (at == 0) throw std::logic_error("the relay's address is asked before it has a port");
        return "https://127.0.0.1:" + std::to_string(at) + "/";
    }

    // Points the engine's relay settings at the test relay.
    void point_at_relay() {
        // Kept in fixture members rather than locals, so the settings last past this call and
        // until the test object goes.
        url_env.emplace("KESTROVA_RELAY_URL", url());
        ca_env.emplace("KESTROVA_RELAY_CA_FILE", certs.ca_file.string());
    }

    // The tests wait for peers of this kind to come online at the relay. Those made with false
    // instead are used only to dial.
    Peer relay_peer() { return make_peer({}, true); }

    // Carries no direct addresses, so a dial to it can succeed by the relay path alone.
    ve_collab::PeerAddress via_relay(const ve_collab::EndpointId& id) const { return {id, url(), {}}; }

    RawRelayClient raw() {
        std::string problem;
        auto client = RawRelayClient::open(url(), certs.ca_file.string(), &problem);
        if (!client) throw std::runtime_error("cannot reach the relay: " + problem);
        return std::move(*client);
    }

    // Holds the certificate files. Relays are locals of the test bodies and end before the fixture
    // does, so the files exist for as long as a relay may read them.
    TempDir dir;
    TestCertificates certs;
    std::uint16_t port = 0;
    const RelayProcess* last_relay = nullptr;
    std::optional<ve_test::ScopedEnv> url_env;
    std::optional<ve_test::ScopedEnv> ca_env;
};

// The configured relay and the advertised one are different things: relay_url() gives the setting
// from the start, while current_address() names the relay only after registration. The endpoint is
// created before the relay runs, so it also has to keep trying after a failed first attempt.
TEST_F(RelayTest, EndpointIsOnlineOnlyOnceRegisteredAndOnlyThenCarriesTheRelay) {
    port = free_port();  // the address is known before any relay runs
    point_at_relay();
    Peer a = relay_peer();  // the relay is not up yet
    EXPECT_FALSE(a.endpoint->is_online());
    EXPECT_FALSE(a.endpoint->current_address().relay_url.has_value());
    EXPECT_EQ(a.endpoint->relay_url(), url());

    auto relay = relay_process();
    ASSERT_TRUE(relay->start());
    ASSERT_TRUE(eventually([&] { return a.endpoint->is_online(); }, 15s));
    // Already registered at this point, so this checks that waiting for a state that has been
    // reached succeeds.
    must(a.endpoint->online());
    auto address = a.endpoint->current_address();
    EXPECT_EQ(address.relay_url, url());
    EXPECT_EQ(address.endpoint_id, a.endpoint->id());
    EXPECT_EQ(address.direct_addresses, a.endpoint->direct_addresses());
    a.endpoint->close();
}

TEST_F(RelayTest, NoneDisablesTheRelay) {
    ve_test::ScopedEnv off("KESTROVA_RELAY_URL", "none");
    Peer a = relay_peer();
    auto started = Clock::now();
    must(a.endpoint->online());
    // Nothing to wait for: no relay is tried.
    EXPECT_LT(Clock::now() - started, 10s);
    // With no relay to register at, the endpoint counts as online, so code that waits for online()
    // is not held up.
    EXPECT_TRUE(a.endpoint->is_online());
    EXPECT_FALSE(a.endpoint->relay_url().has_value());
    EXPECT_FALSE(a.endpoint->current_address().relay_url.has_value());
    a.endpoint->close();
}

TEST_F(RelayTest, RelayWithAnUntrustedCertificateIsRefused) {
    // The rogue certificate names the same IP, and the clients still trust only the test
    // authority. The signer is therefore the one thing that can cause the refusal.
    auto relay = relay_process({}, true);
    ASSERT_TRUE(relay->start());
    point_at_relay();
    std::string problem;
    EXPECT_FALSE(RawRelayClient::open(url(), certs.ca_file.string(), &problem));
    EXPECT_NE(problem.find("certificate verify failed"), std::string::npos) << problem;

    Peer a = relay_peer();
    // Runs the full 3.5 s when it passes, since it has to see that the endpoint stays offline.
    EXPECT_FALSE(eventually([&] { return a.endpoint->is_online(); }, 3500ms));
    EXPECT_FALSE(a.endpoint->current_address().relay_url.has_value());
    a.endpoint->close();
}

TEST_F(RelayTest, RegistrationSignedByAnotherKeyIsRefused) {
    auto relay = relay_process();
    ASSERT_TRUE(relay->start());
    SecretKey k = new_key();
    SecretKey other = new_key();
    RawRelayClient forger = raw();
    // The Hello names k, but the signature over the challenge comes from the other key.
    EXPECT_EQ(forger.register_as(k, &other), "bad registration");
    EXPECT_TRUE(forger.ends());

    // A dial from a separate connection shows that the refused attempt left no entry for k behind.
    RawRelayClient dialler = raw();
    ASSERT_TRUE(dialler.send(RelayConnect{k.public_id()}));
    EXPECT_EQ(dialler.receive_error(), "endpoint not online");
}

TEST_F(RelayTest, SignatureFromAnEarlierChallengeIsRefused) {
    auto relay = relay_process();
    ASSERT_TRUE(relay->start());
    SecretKey k = new_key();

    RawRelayClient first = raw();
    ASSERT_TRUE(first.send(RelayHello{k.public_id()}));
    auto challenge = first.receive();
    ASSERT_TRUE(challenge.has_value() && std::holds_alternative<RelayChallenge>(*challenge));
    // The signed bytes cover the relay's nonce as well as the id, which ties the signature to this
    // one challenge.
    RelaySignature earlier = k.sign(relay_register_signed_bytes(std::get<RelayChallenge>(*challenge).nonce, k.public_id()));
    ASSERT_TRUE(first.send(RelayRegister{earlier}));
    auto registered = first.receive();
    // The signature has to be accepted here first. Otherwise its refusal below could come from a
    // bad signature rather than from the changed nonce.
    ASSERT_TRUE(registered.has_value() && std::holds_alternative<RelayRegistered>(*registered));
    first.close();

    RawRelayClient replay = raw();
    ASSERT_TRUE(replay.send(RelayHello{k.public_id()}));
    auto fresh = replay.receive();
    ASSERT_TRUE(fresh.has_value() && std::holds_alternative<RelayChallenge>(*fresh));
    // If the relay repeated a nonce, the earlier signature would be valid again.
    EXPECT_NE(std::get<RelayChallenge>(*fresh).nonce, std::get<RelayChallenge>(*challenge).nonce);
    ASSERT_TRUE(replay.send(RelayRegister{earlier}));
    EXPECT_EQ(replay.receive_error(), "bad registration");
    EXPECT_TRUE(replay.ends());
}

// The relay in this process, so the test can see every byte it forwards.
class InProcessRelay {
public:
    InProcessRelay(const TestCertificates& certs) {
        ve_collab::relay::RelayOptions options;
        // Port 0 lets the system choose a free port, and port() reads the chosen one back from the
        // server.
        options.listen = *ve_collab::SocketAddress::parse("127.0.0.1:0");
        options.cert_file = certs.cert_file.string();
        options.key_file = certs.key_file.string();
        auto started = ve_collab::relay::RelayServer::start(io_, options);
        if (!started.has_value()) throw std::runtime_error(started.error());
        server_.emplace(*started);
        // Set before the thread starts running io_, so no byte can be forwarded unrecorded. The
        // hook runs while the test thread may call forwarded(), hence the lock on both sides.
        server_->set_forward_hook([this](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex_);
            forwarded_.insert(forwarded_.end(), bytes.begin(), bytes.end());
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    // The order matters: work_ keeps io_.run() from returning by itself, so without io_.stop() the
    // join would wait forever. After the join nothing on that thread can touch the mutex or the
    // recorded bytes, which are destroyed next.
    ~InProcessRelay() {
        server_->stop();
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_->local_address().port(); }
    // Returns a copy taken under the lock, so the caller can search it while the relay goes on
    // forwarding.
    Bytes forwarded() {
        std::lock_guard lock(mutex_);
        return forwarded_;
    }

private:
    // Declared first and so destroyed last, after the work guard and the server that use it.
    asio::io_context io_{1};
    // Keeps run() going while the relay has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::optional<ve_collab::relay::RelayServer> server_;
    std::thread thread_;
    std::mutex mutex_;
    Bytes forwarded_;
};

TEST_F(RelayTest, RelayOnlyJoinCarriesStreamsBothWaysEncryptedEndToEnd) {
    InProcessRelay relay(certs);
    port = relay.port();
    point_at_relay();
    Peer a = relay_peer();
    Peer b = relay_peer();
    ASSERT_TRUE(eventually([&] { return a.endpoint->is_online(); }, 10s));

    Connection to_a = must(b.endpoint->connect(via_relay(a.endpoint->id()), collab_alpn));
    EXPECT_EQ(to_a.remote_id(), a.endpoint->id());
    auto at_a = a.recorder->connection(0);
    ASSERT_TRUE(at_a);
    EXPECT_EQ(at_a->remote_id(), b.endpoint->id());

    // Sixteen fixed bytes to look for in what the relay saw. The sequence is long enough that
    // encrypted data will practically never contain it by chance.
    const Bytes marker = {0x6b, 0x65, 0x73, 0x74, 0x72, 0x6f, 0x76, 0x61, 0x2d, 0x6d, 0x61, 0x72, 0x6b, 0x65, 0x72, 0x21};
    Bytes large(3 * 1024 * 1024);
    // Gives 7, 38, 69 and so on, modulo 256. As 31 is odd, all 256 values occur before the pattern
    // repeats, so lost or shifted data shows up unless the shift is a multiple of 256.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31 + 7);
    EXPECT_EQ(send_across(to_a, *at_a, marker), marker);
    // The other direction: here the side that accepted the connection opens the stream.
    EXPECT_EQ(send_across(*at_a, to_a, large), large);

    Bytes seen = relay.forwarded();
    // Proves that the payload really went through the relay. Without this, the missing marker
    // below would also be explained by traffic that took another path.
    EXPECT_GT(seen.size(), large.size());
    EXPECT_EQ(std::search(seen.begin(), seen.end(), marker.begin(), marker.end()), seen.end());
    a.endpoint->close();
    b.endpoint->close();
}

TEST_F(RelayTest, RelayErrorsReachTheirConnections) {
    // Many relayed dials in a row: lift the per-address connection rate.
    auto relay = relay_process({"--max-connections-per-second", "1000"});
    ASSERT_TRUE(relay->start());
    point_at_relay();
    Peer b = make_peer({}, false);

    // Reduces a dial to one text. The words in angle brackets occur in no expected text, so a dial
    // that unexpectedly connects fails its row and shows why.
    auto dial_error = [&](const ve_collab::EndpointId& id) {
        auto r = ve_core::runtime::engine_runtime().block_on(b.endpoint->connect(via_relay(id), collab_alpn));
        if (!r.has_value()) return std::string("<runtime>");
        return r->has_value() ? std::string("<connected>") : r->error().text();
    };

    struct Row {
        const char* name;
        std::function<std::string()> observe;
        std::string expected;
    };
    // Rows run in order against the same relay and the same dialler, so what one row leaves behind
    // is there for the next.
    std::vector<Row> rows = {
        {"dialling an id nobody registered", [&] { return dial_error(random_id()); }, "relay: endpoint not online"},
        {"accepting with a token the relay never drew",
         [&] {
             RawRelayClient c = raw();
             c.send(RelayAccept{RelayToken{1, 2, 3}});
             return c.receive_error();
         },
         "unknown token"},
        {"a target that never answers",
         [&] {
             SecretKey k = new_key();
             // This client registers and then never reads or answers what the relay sends it, so
             // the dial can end only when the relay gives up waiting.
             RawRelayClient home = raw();
             if (!home.register_as(k).empty()) return std::string("<not registered>");
             auto started = Clock::now();
             std::string text = dial_error(k.public_id());
             auto took = Clock::now() - started;
             if (took < 9s || took > 30s) return "took " + std::to_string(took / 1ms) + " ms: " + text;
             return text;
         },
         "relay: accept timed out"},
        {"one splice more than a target may have",
         [&] {
             Peer a = relay_peer();
             if (!eventually([&] { return a.endpoint->is_online(); }, 10s)) return std::string("<not online>");
             // Holding each connection keeps its splice in use. The loop fills 64 places, and the
             // dial after it is the 65th, the first that must be refused.
             std::vector<Connection> held;
             for (int i = 0; i < 64; ++i) {
                 auto r = ve_core::runtime::engine_runtime().block_on(
                     b.endpoint->connect(via_relay(a.endpoint->id()), collab_alpn));
                 if (!r.has_value() || !r->has_value()) {
                     return "splice " + std::to_string(i + 1) + ": " + (r.has_value() ? r->error().text() : "");
                 }
                 held.push_back(**r);
             }
             std::string text = dial_error(a.endpoint->id());
             a.endpoint->close();
             return text;
         },
         "relay: relay busy"},
        {"a second registration of the same id",
         [&] {
             // Both connections prove the same key, so the newer registration is valid and takes
             // over. The notice is read on the older connection.
             SecretKey k = new_key();
             RawRelayClient first = raw();
             RawRelayClient second = raw();
             if (!first.register_as(k).empty() || !second.register_as(k).empty()) return std::string("<not registered>");
             std::string text = first.receive_error();
             return first.ends() ? text : text + " <still open>";
         },
         "replaced by a newer registration"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string observed = row.observe();
        // Looks for the text inside the answer, because the layers above may put their own words
        // around it.
        EXPECT_NE(observed.find(row.expected), std::string::npos) << observed;
    }
    b.endpoint->close();
}

TEST_F(RelayTest, MalformedMessageClosesOnlyItsConnection) {
    auto relay = relay_process();
    ASSERT_TRUE(relay->start());
    struct Row {
        const char* name;
        Bytes bytes;
    };
    // A correctly framed message whose only offence is its place: no Hello came before it.
    Bytes register_first = frame_relay_message(RelayRegister{});
    // A frame is a four-byte length, high byte first, then a variant byte and the body: 0x13 0x88
    // is 19 * 256 + 136 = 5,000. That row sends only four bytes after the length and still expects
    // an answer, so the relay must refuse by the length alone and not wait for the rest. The
    // truncated hello has a consistent length of 5 but only four bytes of an id.
    std::vector<Row> rows = {
        {"length 0", {0, 0, 0, 0}},
        {"length 5,000", {0, 0, 0x13, 0x88, 0, 1, 2, 3}},
        {"variant 11", {0, 0, 0, 1, 11}},
        {"truncated hello", {0, 0, 0, 5, 0, 1, 2, 3, 4}},
        {"register before hello", register_first},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawRelayClient c = raw();
        ASSERT_TRUE(c.send_bytes(row.bytes));
        EXPECT_EQ(c.receive_error(), "protocol violation");
        EXPECT_TRUE(c.ends());
        SecretKey next = new_key();
        // A new client registers after each bad message, which shows that the relay itself carried
        // on.
        EXPECT_EQ(raw().register_as(next), "");
    }
}

TEST_F(RelayTest, EndpointsRegisterAgainAfterTheRelayRestarts) {
    auto relay = relay_process();
    ASSERT_TRUE(relay->start());
    point_at_relay();
    Peer a = relay_peer();
    Peer b = make_peer({}, false);
    Peer c = make_peer({}, false);
    ASSERT_TRUE(eventually([&] { return a.endpoint->is_online(); }, 10s));

    // Connected before the relayed one, so the recorder of `a` holds this at index 0, the relayed
    // connection at 1 and the one made after the restart at 2. Changing the order of the dials
    // changes these indexes.
    Connection direct = must(c.endpoint->connect(a.address(), collab_alpn));
    auto direct_at_a = a.recorder->connection(0);
    ASSERT_TRUE(direct_at_a);
    Connection relayed = must(b.endpoint->connect(via_relay(a.endpoint->id()), collab_alpn));
    ASSERT_TRUE(a.recorder->connection(1));
    EXPECT_EQ(send_across(relayed, *a.recorder->connection(1), Bytes{1, 2, 3}), (Bytes{1, 2, 3}));

    relay->kill();
    std::string reason = run(relayed.closed()).text();
    // Either ending is accepted, as the dialler may see its link break or just stop hearing from
    // the other side.
    EXPECT_TRUE(reason.starts_with("connection lost: ") || reason == "connection timed out") << reason;
    EXPECT_TRUE(eventually([&] { return !a.endpoint->is_online(); }, 5s));
    EXPECT_FALSE(a.endpoint->current_address().relay_url.has_value());
    // The direct connection does not depend on the relay and has to keep carrying data while the
    // relay is down.
    EXPECT_EQ(send_across(direct, *direct_at_a, Bytes{4, 5}), (Bytes{4, 5}));

    // The same object keeps the port from its first start, so the URL the endpoint was given is
    // valid again and no setting has to change.
    ASSERT_TRUE(relay->start());
    ASSERT_TRUE(eventually([&] { return a.endpoint->is_online(); }, 60s));
    Connection again = must(b.endpoint->connect(via_relay(a.endpoint->id()), collab_alpn));
    auto again_at_a = a.recorder->connection(2);
    ASSERT_TRUE(again_at_a);
    EXPECT_EQ(send_across(again, *again_at_a, Bytes{6}), Bytes{6});
    // The direct connection has now outlived both the loss and the return of the relay. This time
    // the stream is opened from the accepting side.
    EXPECT_EQ(send_across(*direct_at_a, direct, Bytes{7, 8}), (Bytes{7, 8}));
    a.endpoint->close();
    b.endpoint->close();
    c.endpoint->close();
}

TEST_F(RelayTest, DialPrefersWhicheverPathFinishesFirstAndReportsBothFailures) {
    auto relay = relay_process();
    ASSERT_TRUE(relay->start());
    point_at_relay();
    Peer a = relay_peer();
    Peer b = make_peer({}, false);
    ASSERT_TRUE(eventually([&] { return a.endpoint->is_online(); }, 10s));

    // A direct address that answers nothing useful, then the relay wins.
    ve_collab::PeerAddress both = via_relay(a.endpoint->id());
    // Nothing listens on this port, so the direct path fails. That failure must not end the dial
    // while the relay path can still succeed.
    both.direct_addresses = {*ve_collab::SocketAddress::parse("127.0.0.1:" + std::to_string(free_port()))};
    Connection conn = must(b.endpoint->connect(both, collab_alpn));
    EXPECT_EQ(conn.remote_id(), a.endpoint->id());

    // Neither path reaches an unregistered id: both failures are named.
    ve_collab::PeerAddress nobody = both;
    // Only the id changes: the dead direct address and the relay URL stay, so both paths are tried
    // and both fail.
    nobody.endpoint_id = random_id();
    auto r = ve_core::runtime::engine_runtime().block_on(b.endpoint->connect(nobody, collab_alpn));
    // There are two layers here: the outer result tells whether the runtime ran the dial, the
    // inner one whether the dial connected.
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_NE(r->error().text().find("connection refused"), std::string::npos) << r->error().text();
    EXPECT_NE(r->error().text().find("relay: endpoint not online"), std::string::npos) << r->error().text();
    a.endpoint->close();
    b.endpoint->close();
}

TEST_F(RelayTest, RelayJoiningTheDiallerToAnotherEndpointFailsTheHandshake) {
    auto relay = relay_process();
    ASSERT_TRUE(relay->start());
    point_at_relay();
    Peer impostor = relay_peer();
    Peer b = make_peer({}, false);
    SecretKey k = new_key();
    RawRelayClient home = raw();  // registered as K, but hands its splices to another endpoint
    ASSERT_EQ(home.register_as(k), "");

    std::promise<std::string> outcome;
    auto dialled = outcome.get_future();
    // The dial runs in the background because the test thread has to play the target meanwhile: it
    // receives the relay's notice and passes the token on.
    asio::co_spawn(ve_core::runtime::engine_runtime().executor(),
                   [&]() -> asio::awaitable<void> {
                       auto r = co_await b.endpoint->connect(via_relay(k.public_id()), collab_alpn);
                       outcome.set_value(r.has_value() ? std::string("<connected>") : r.error().text());
                   },
                   asio::detached);
    auto incoming = home.receive();
    ASSERT_TRUE(incoming.has_value() && std::holds_alternative<RelayIncoming>(*incoming));
    Strand strand = asio::make_strand(ve_core::runtime::engine_runtime().executor());
    // The impostor redeems a token meant for k. The relay joins the two sides, but the impostor
    // can prove only its own key, so the dialler has to notice the mismatch in the handshake.
    asio::co_spawn(strand, impostor.endpoint->state()->accept_relayed(std::get<RelayIncoming>(*incoming).token, strand),
                   asio::detached);
    // A bounded wait, so a dial that never ends is reported as a failure before get() could block
    // on it.
    ASSERT_EQ(dialled.wait_for(30s), std::future_status::ready);
    std::string text = dialled.get();
    EXPECT_NE(text.find("relay: handshake failed: peer key mismatch"), std::string::npos) << text;
    impostor.endpoint->close();
    b.endpoint->close();
}

}  // namespace
