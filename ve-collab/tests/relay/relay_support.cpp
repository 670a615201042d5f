/*
 * Gives the relay tests throwaway certificates, temporary folders, ports, a relay process they can
 * start and kill, and a client that speaks the relay's messages directly. Certificates are built
 * in memory with OpenSSL and written as PEM files, whose paths the tests hand to the relay and its
 * clients. The relay runs as a child process and counts as started only after it has printed its
 * port. The raw client runs its sends and receives as coroutines on one strand per connection,
 * while the calling test thread blocks for the result. Setup mistakes throw, whereas relay
 * refusals and timeouts come back as values that tests can compare.
 */
#include "relay_support.hpp"

#include <arpa/inet.h>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include "deadline.hpp"
#include "ve_core/runtime.hpp"

// Handed to posix_spawn so that the relay inherits this process's environment.
extern char** environ;

namespace ve_collab_test {
namespace {

using namespace ve_collab::transport;

// With these deleters a key or certificate is released even when check() throws halfway through.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + step);
}

Pkey new_key() {
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// For a self-signed certificate the issuer is the certificate itself. Extensions are covered by
// the signature, so they have to be added before signing. X509_add_ext stores a copy, so the
// extension made here is still ours to free.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

// A null issuer and issuer key make the certificate self-signed. The address goes only into
// certificates that are not authorities; with ca set, ip is ignored.
Cert new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, const std::string& ip) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The generator is static, so certificates made in one process draw successive serials. The
    // shift clears the top bit and keeps the serial below 2^63.
    static std::mt19937_64 serials{std::random_device{}()};
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serials() >> 1);
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // Valid from one hour ago, which tolerates a small clock difference, until 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The subject must be set by now, because a self-signed certificate copies its own subject as
    // the issuer name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, ("IP:" + ip).c_str());
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last since it covers all fields above. X509_sign returns the signature's size,
    // or 0 on failure.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr && PEM_write_X509(f, cert) == 1, "write certificate");
    std::fclose(f);
}

void write_pem(const std::filesystem::path& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and can be read without a passphrase.
    check(f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
    std::fclose(f);
}

// Runs the coroutine on the strand and blocks the calling thread until it ends. A failure of the
// run itself throws; a failure the body reports is part of its T and goes back to the caller.
template <typename T>
T on_strand(const std::shared_ptr<Strand>& strand, asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(asio::co_spawn(*strand, std::move(body), asio::use_awaitable));
    if (!r.has_value()) throw std::runtime_error(r.error().text());
    return std::move(*r);
}

}  // namespace

// The rogue certificate has the same name and address as the relay's but signs itself, so a client
// that trusts only ca.pem has just the signer to object to. The authority's private key is not
// written out.
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& ip) {
    TestCertificates out;
    Pkey ca_key = new_key();
    Cert ca = new_cert(ca_key.get(), "kestrova test authority", nullptr, nullptr, true, ip);
    Pkey key = new_key();
    Cert cert = new_cert(key.get(), "kestrova test relay", ca.get(), ca_key.get(), false, ip);
    Pkey rogue_key = new_key();
    Cert rogue = new_cert(rogue_key.get(), "kestrova test relay", nullptr, nullptr, false, ip);
    out.ca_file = dir / "ca.pem";
    out.cert_file = dir / "relay.pem";
    out.key_file = dir / "relay-key.pem";
    out.rogue_cert_file = dir / "rogue.pem";
    out.rogue_key_file = dir / "rogue-key.pem";
    write_pem(out.ca_file, ca.get());
    write_pem(out.cert_file, cert.get());
    write_pem(out.key_file, key.get());
    write_pem(out.rogue_cert_file, rogue.get());
    write_pem(out.rogue_key_file, rogue_key.get());
    return out;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs this modifiable string,
    // which then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-relay-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Binds to port 0 so that the kernel picks a port, then reads the choice back. The socket is
// closed before returning, so the number is free at that moment but not reserved.
std::uint16_t unbound_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A lock on the port's file for the rest of this process. The relay starts some time
// after its port is chosen (some tests fix the address before any relay runs), and
// the kernel can hand the same unbound port to another test process in between; the
// lock keeps two test processes from ever choosing the same port.
bool claim_port(std::uint16_t port) {
    const auto dir = std::filesystem::temp_directory_path() / "kestrova-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const auto file = dir / std::to_string(port);
    // Close-on-exec keeps a spawned relay from inheriting the descriptor, which would hold the
    // lock beyond this process's life.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // no lock to be had: the old, unguarded choice
    // The lock belongs to this particular open of the file, so a second claim of the same port
    // fails even within one process. Without waiting, a taken port is reported at once and the
    // caller tries another.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open, holding the lock until the process ends
}

}  // namespace

// Tries up to 64 ports until one can be claimed, then settles for an unclaimed one so that a
// caller still gets a number.
std::uint16_t free_port() {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint16_t port = unbound_port();
        if (claim_port(port)) return port;
    }
    return unbound_port();
}

RelayProcess::RelayProcess(std::filesystem::path cert, std::filesystem::path key, std::uint16_t port,
                           std::vector<std::string> extra)
    : cert_(std::move(cert)), key_(std::move(key)), port_(port), extra_(std::move(extra)) {}

// May be called again to restart the relay. The first success stores the real port, so a later
// start asks for the same one and clients can keep their address. When it returns false, no relay
// process is left behind.
bool RelayProcess::start() {
    kill();
    // Port 0 on the first start: the relay takes a free port itself and prints it,
    // so no other process can take it between a choice and the bind.
    int out[2];
    // Both ends close on exec, and the child keeps only the copy made on its standard output. The
    // parent closes its write end after the spawn; otherwise a relay that died would never produce
    // an end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {KESTROVA_RELAY_PROGRAM, "--listen", "127.0.0.1:" + std::to_string(port_),
                                     "--cert", cert_.string(), "--key", key_.string()};
    args.insert(args.end(), extra_.begin(), extra_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Only the presence of the variable counts. When it is set, the relay's error output stays
    // visible.
    if (!std::getenv("KESTROVA_RELAY_TEST_LOG")) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        return false;
    }
    // The port line comes once the relay listens; an end of file means it stopped.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop notice its deadline even when the relay prints
        // nothing.
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[64];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // The line may arrive in pieces, so they are collected until a newline appears.
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    unsigned listening = 0;
    const auto end = line.find('\n');
    // Without a newline the range is empty and parsing fails. For "41523\n" it yields 41523 and
    // rest points at the newline; for "41523 x\n" rest stops at the space and the start is
    // refused.
    const auto [rest, ec] = std::from_chars(line.data(), line.data() + (end == std::string::npos ? 0 : end), listening);
    // A relay asked for a fixed port must report that very port; with port_ 0 any value from 1 to
    // 65535 is accepted.
    if (end == std::string::npos || ec != std::errc() || rest != line.data() + end || listening == 0 ||
        listening > 65535 || (port_ != 0 && listening != port_)) {
        kill();
        return false;
    }
    port_ = static_cast<std::uint16_t>(listening);
    return true;
}

// Does nothing without a running relay, so it can be repeated. Waiting for the process to end
// matters for a restart, which needs the old relay's port released.
void RelayProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// A malformed URL throws, as it is a mistake in the test. A link that cannot be opened is a
// possible test outcome, so it gives nullopt and puts the reason in problem if that is not null.
std::optional<RawRelayClient> RawRelayClient::open(const std::string& url, const std::string& ca_file,
                                                   std::string* problem) {
    auto parsed = parse_relay_url(url);
    if (!parsed.has_value()) throw std::runtime_error(parsed.error());
    auto client = make_relay_client(*parsed, ca_file);
    auto strand = std::make_shared<Strand>(asio::make_strand(ve_core::runtime::engine_runtime().executor()));
    auto link = on_strand(strand, open_relay_link(client, *strand, std::chrono::seconds(10), std::chrono::seconds(10)));
    if (!link.has_value()) {
        if (problem) *problem = link.error();
        return std::nullopt;
    }
    RawRelayClient out;
    out.link = *link;
    out.strand = strand;
    return out;
}

bool RawRelayClient::send(const RelayMessage& message) { return send_bytes(frame_relay_message(message)); }

// Takes bytes as they are, so a test can also send something that is not a well-formed message.
bool RawRelayClient::send_bytes(const std::vector<std::uint8_t>& bytes) {
    auto l = link;
    // The lambda captures nothing because captures would live in the lambda object, while
    // parameters are moved into the coroutine's own frame. The write yields an error, hence the
    // negation: true means it was written.
    return on_strand(strand, [](std::shared_ptr<RelayLink> l, std::vector<std::uint8_t> b) -> asio::awaitable<bool> {
        co_return !(co_await l->pipe()->write(b));
    }(l, bytes));
}

ve_core::expected<RelayMessage, std::string> RawRelayClient::receive(std::chrono::milliseconds limit) {
    auto l = link;
    auto s = strand;
    return on_strand(strand, [](std::shared_ptr<RelayLink> l, std::shared_ptr<Strand> s,
                                std::chrono::milliseconds limit)
                                 -> asio::awaitable<ve_core::expected<RelayMessage, std::string>> {
        Deadline deadline(*s, l->pipe()->socket(), limit);
        auto got = co_await l->receive();
        // The deadline is asked before the result, so a receive that ended because time ran out is
        // reported as "timeout" and not as closed. ends() relies on the "closed" prefix used on
        // the next line.
        if (deadline.fired()) co_return ve_core::unexpected(std::string("timeout"));
        if (!got.has_value()) co_return ve_core::unexpected("closed: " + got.error());
        co_return got;
    }(l, s, limit));
}

// Only text sent by the relay in an error message comes back bare. Anything else is put in angle
// brackets, such as "<timeout>", so a test cannot mistake one for the other.
std::string RawRelayClient::receive_error(std::chrono::milliseconds limit) {
    auto got = receive(limit);
    if (!got.has_value()) return "<" + got.error() + ">";
    if (auto* e = std::get_if<RelayError>(&*got)) return e->text;
    return "<message " + std::to_string(got->index()) + ">";
}

// Messages still arriving are thrown away until a receive fails. The limit applies to each receive
// and not to the whole wait, and running into it gives false.
bool RawRelayClient::ends(std::chrono::milliseconds limit) {
    for (;;) {
        auto got = receive(limit);
        if (!got.has_value()) return got.error().starts_with("closed");
    }
}

// Goes through the whole registration: hello with the id, challenge with a nonce, signature over
// nonce and id, then the answer. An empty string means registered. Passing signer signs with
// another key than the one whose id is claimed, which lets a test try a false registration.
std::string RawRelayClient::register_as(const SecretKey& key, const SecretKey* signer) {
    if (!send(RelayHello{key.public_id()})) return "<send failed>";
    auto challenge = receive();
    if (!challenge.has_value()) return "<" + challenge.error() + ">";
    auto* c = std::get_if<RelayChallenge>(&*challenge);
    if (c == nullptr) return "<no challenge>";
    const SecretKey& by = signer ? *signer : key;
    if (!send(RelayRegister{by.sign(relay_register_signed_bytes(c->nonce, key.public_id()))})) return "<send failed>";
    auto answer = receive();
    if (!answer.has_value()) return "<" + answer.error() + ">";
    if (std::holds_alternative<RelayRegistered>(*answer)) return "";
    if (auto* e = std::get_if<RelayError>(&*answer)) return e->text;
    return "<unexpected message>";
}

void RawRelayClient::close() {
    if (!link) return;
    auto l = link;
    // The link is closed on its strand, like its other work, and this call returns without waiting
    // for that. The captured pointer keeps the link alive until then.
    asio::post(*strand, [l] { l->close(); });
}

std::string hex_id(const ve_collab::EndpointId& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : id) {
        // The high half comes first and leading zeros stay, so the byte 0x0f becomes "0f" and each
        // byte takes exactly two characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace ve_collab_test
