// Two endpoints, each behind a router that masquerades its subnet and drops new
// connections into it, reach each other only through the relay. The test builds
// its own namespaces on addresses of 198.18.0.0/15 that exist only inside them.
// Needs root, `ip netns` and `iptables`; skipped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../transport/netns_support.hpp"
#include "../transport/transport_support.hpp"
#include "relay_support.hpp"

namespace {

using namespace ve_collab_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Must stay equal to the suite and name of the child test below. A plain test run passes over
// names that begin with DISABLED_, which matters because that body fails at once when the role
// variable is not set.
constexpr const char* child_test = "RelayAcrossNats.DISABLED_ChildRole";
constexpr std::size_t payload_size = 10 * 1024 * 1024;
// The address is that of leaf 0 in NattedNetwork. It has to agree with the relay's --listen
// argument and with the address in the relay's certificate.
const std::string relay_url = "https://198.18.0.2:443/";

// The product alone repeats every 256 bytes, so the shifted term changes the value from one
// 8192-byte block to the next and a swapped block shows up. For example pattern(0) is 17, while
// pattern(8192) is 17 ^ 1 = 16. The whole pattern repeats only after 2 MiB.
std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 131 + 17) ^ (i >> 13)); }

// `command -v` is built into the shell, so it has to be run through sh.
bool have(const char* program) {
    return run_program({"sh", "-c", std::string("command -v ") + program});
}

// A router namespace joined to three leaves: the relay on subnet 0, host A on
// subnet 1 and joiner B on subnet 2, A and B each behind masquerading.
class NattedNetwork {
public:
    // Each step runs only if the ones before it succeeded, so made_ ends up true only for a
    // complete network. A failure does not throw; the caller has to ask made().
    NattedNetwork() {
        std::string tag = std::to_string(::getpid());
        // Linux limits an interface name to 15 characters. With at most 8 digits of the process id
        // the longest name here has 12, as in "knr0" plus 8 digits.
        std::string tail = tag.substr(tag.size() > 8 ? tag.size() - 8 : 0);
        router_ = "kestrova-nat-r-" + tag;
        leaves_ = {"kestrova-nat-s-" + tag, "kestrova-nat-a-" + tag, "kestrova-nat-b-" + tag};
        made_ = run_program({"ip", "netns", "add", router_}) &&
                run_program({"ip", "-n", router_, "link", "set", "lo", "up"}) &&
                run_program({"ip", "netns", "exec", router_, "sysctl", "-qw", "net.ipv4.ip_forward=1"});
        for (int n = 0; n < 3 && made_; ++n) {
            std::string subnet = "198.18." + std::to_string(n) + ".";
            std::string outer = "knr" + std::to_string(n) + tail;
            std::string inner = "knl" + std::to_string(n) + tail;
            leaf_links_.push_back(inner);
            // Both ends of the pair are made in the current namespace and then moved, hence the
            // process id in their names. Addresses and the up state are set after the move because
            // changing namespace clears them. The default route comes last, since its gateway must
            // already be reachable.
            made_ = run_program({"ip", "netns", "add", leaves_[n]}) &&
                    run_program({"ip", "link", "add", outer, "type", "veth", "peer", "name", inner}) &&
                    run_program({"ip", "link", "set", outer, "netns", router_}) &&
                    run_program({"ip", "link", "set", inner, "netns", leaves_[n]}) &&
                    run_program({"ip", "-n", router_, "addr", "add", subnet + "1/24", "dev", outer}) &&
                    run_program({"ip", "-n", leaves_[n], "addr", "add", subnet + "2/24", "dev", inner}) &&
                    run_program({"ip", "-n", router_, "link", "set", outer, "up"}) &&
                    run_program({"ip", "-n", leaves_[n], "link", "set", inner, "up"}) &&
                    run_program({"ip", "-n", leaves_[n], "link", "set", "lo", "up"}) &&
                    run_program({"ip", "-n", leaves_[n], "route", "add", "default", "via", subnet + "1"});
        }
        for (const char* subnet : {"198.18.1.0/24", "198.18.2.0/24"}) {
            made_ = made_ &&
                    run_program({"ip", "netns", "exec", router_, "iptables", "-t", "nat", "-A", "POSTROUTING", "-s",
                                 subnet, "!", "-d", subnet, "-j", "MASQUERADE"}) &&
                    run_program({"ip", "netns", "exec", router_, "iptables", "-A", "FORWARD", "-d", subnet, "-m",
                                 "conntrack", "--ctstate", "NEW", "-j", "DROP"});
        }
    }
    // Named namespaces outlive the process, so they are deleted here even after a partial build; a
    // delete that finds nothing just fails and is ignored. Deleting a namespace takes its veth
    // ends and their peers with it.
    ~NattedNetwork() {
        for (const auto& leaf : leaves_) run_program({"ip", "netns", "del", leaf});
        run_program({"ip", "netns", "del", router_});
    }
    NattedNetwork(const NattedNetwork&) = delete;
    NattedNetwork& operator=(const NattedNetwork&) = delete;

    bool made() const { return made_; }
    const std::string& relay() const { return leaves_[0]; }
    const std::string& host() const { return leaves_[1]; }
    const std::string& joiner() const { return leaves_[2]; }
    // Call only when made() is true, because leaf_links_ is filled as the leaves are built. Taking
    // the link down inside A's namespace silences A in both directions without ending its process,
    // so A cannot tell its peer goodbye.
    bool host_link_down() { return run_program({"ip", "-n", leaves_[1], "link", "set", leaf_links_[1], "down"}); }

private:
    std::string router_;
    std::vector<std::string> leaves_;
    std::vector<std::string> leaf_links_;
    bool made_ = false;
};

// The relay program inside the relay's namespace.
class NamespacedRelay {
public:
    // `ip netns exec` enters the namespace and then becomes the relay program, so pid_ is the
    // relay's own process and the destructor's signal reaches it.
    NamespacedRelay(const std::string& ns, const TestCertificates& certs) {
        std::vector<std::string> args = {"ip", "netns", "exec", ns, KESTROVA_RELAY_PROGRAM, "--listen", "198.18.0.2:443",
                                         "--cert", certs.cert_file.string(), "--key", certs.key_file.string()};
        // These pointers lead into the strings of args, which must not change until the spawn call
        // has returned.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~NamespacedRelay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    NamespacedRelay(const NamespacedRelay&) = delete;
    NamespacedRelay& operator=(const NamespacedRelay&) = delete;
    // True once the process was spawned, which does not yet mean that the relay listens. The host
    // role covers the gap by waiting to come online.
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Runs in a separate process inside one leaf's namespace, and the role variable picks the side.
// Its only channel to the parent test is the lines it reports, so each failure becomes an "error
// ..." line followed by a return.
TEST(RelayAcrossNats, DISABLED_ChildRole) {
    const char* role = std::getenv(role_variable);
    ASSERT_NE(role, nullptr);
    EndpointConfig config;
    if (std::string(role) == "host") {
        config.listen = ve_collab::SocketAddress::parse("198.18.1.2:0");
        Peer a = make_peer(config, true);
        // Shorter than the parent's 40 s wait for the id, so the parent can still receive this
        // role's own error line.
        auto deadline = Clock::now() + 30s;
        while (!a.endpoint->is_online() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        if (!a.endpoint->is_online()) return report("error never online");
        // Reported only once A is online. The parent starts the joiner after reading these two
        // lines, so B does not dial too early.
        report("id " + hex(a.endpoint->id()));
        report("port " + std::to_string(a.endpoint->local_address().port()));
        auto conn = a.recorder->connection(0, 60s);
        if (!conn) return report("error no connection came");
        report("connected");
        auto stream = run(conn->accept_uni());
        if (!stream.has_value()) return report("error " + stream.error().text());
        auto body = run(stream->read_to_end(payload_size + 1));
        if (!body.has_value()) return report("error " + body.error().text());
        bool intact = body->size() == payload_size;
        // The loop stops at the first wrong byte and does not start at all when the size is wrong.
        for (std::size_t i = 0; intact && i < body->size(); ++i) intact = (*body)[i] == pattern(i);
        report(intact ? "received intact" : "received damaged");
        report("closed " + run(conn->closed()).text());
    } else {
        config.listen = ve_collab::SocketAddress::parse("198.18.2.2:0");
        Peer b = make_peer(config);
        // B is given both the relay and A's direct address. The router drops new connections to
        // that direct address, so a connection that comes up must have gone through the relay.
        ve_collab::PeerAddress to{from_hex(std::getenv("KESTROVA_NETNS_PEER_ID")), relay_url,
                                  {*ve_collab::SocketAddress::parse(std::string("198.18.1.2:") +
                                                                    std::getenv("KESTROVA_NETNS_PEER_PORT"))}};
        auto conn = run(b.endpoint->connect(to, collab_alpn));
        if (!conn.has_value()) return report("error " + conn.error().text());
        report("connected");
        ve_collab::Bytes payload(payload_size);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = pattern(i);
        auto stream = run(conn->open_uni());
        if (!stream.has_value()) return report("error " + stream.error().text());
        auto written = run(stream->write_all(payload));
        // Finishing the stream is tried only after a complete write; both results share one
        // variable, so one check covers them.
        if (written.has_value()) written = run(stream->finish());
        if (!written.has_value()) return report("error " + written.error().text());
        report("sent");
        report("closed " + run(conn->closed()).text());
    }
}

TEST(RelayAcrossNats, JoinerReachesAHostBehindANatOnlyThroughTheRelay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, ip netns and iptables to build the NATs";
    if (!have("iptables")) GTEST_SKIP() << "needs iptables to build the NATs";
    NattedNetwork net;
    if (!net.made()) GTEST_SKIP() << "needs root, ip netns and iptables to build the NATs";
    TempDir dir;
    auto certs = make_test_certificates(dir.path(), "198.18.0.2");
    // Declared after net, so it is destroyed first and the relay is gone before its namespace is
    // deleted.
    NamespacedRelay relay(net.relay(), certs);
    ASSERT_TRUE(relay.started());
    std::vector<std::string> env = {"KESTROVA_RELAY_URL=" + relay_url, "KESTROVA_RELAY_CA_FILE=" + certs.ca_file.string()};

    Child host(net.host(), child_test, "host", env);
    std::string id = host.value("id", 40s);
    std::string port = host.value("port", 5s);
    // An id is 32 bytes, two hex digits each.
    ASSERT_EQ(id.size(), 64u) << id;
    env.push_back("KESTROVA_NETNS_PEER_ID=" + id);
    env.push_back("KESTROVA_NETNS_PEER_PORT=" + port);
    Child joiner(net.joiner(), child_test, "joiner", env);
    ASSERT_EQ(joiner.line(40s), "connected");
    EXPECT_EQ(host.line(10s), "connected");
    EXPECT_EQ(joiner.line(120s), "sent");
    EXPECT_EQ(host.line(60s), "received intact");

    // The link is cut only after the host has confirmed the payload, so the cut cannot disturb the
    // transfer. B keeps its own link and hears nothing more from A, which is why a timeout is
    // expected and not a close reason.
    ASSERT_TRUE(net.host_link_down());
    EXPECT_EQ(joiner.line(60s), "closed connection timed out");
}

}  // namespace
