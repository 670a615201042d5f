#pragma once
// What the relay tests share: certificates made at test time by a test
// authority, the relay program run as a child process, and a raw client that
// speaks relay messages by hand.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay_client.hpp"
#include "ve_collab/transport/relay_message.hpp"
#include "ve_collab/transport/secret_key.hpp"

namespace ve_collab_test {

struct TestCertificates {
    std::filesystem::path ca_file;    // the test authority
    std::filesystem::path cert_file;  // for the IP, signed by the authority
    std::filesystem::path key_file;
    std::filesystem::path rogue_cert_file;  // for the same IP, signed by nobody trusted
    std::filesystem::path rogue_key_file;
};

// Writes the files under `dir`; throws when OpenSSL refuses a step.
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& ip = "127.0.0.1");

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 nobody listens on at the moment and no other test process
// has chosen.
std::uint16_t free_port();

// The relay program on 127.0.0.1, killed with the object. With port 0 the first
// start takes the port the relay reports, and later starts keep it.
class RelayProcess {
public:
    RelayProcess(std::filesystem::path cert, std::filesystem::path key, std::uint16_t port,
                 std::vector<std::string> extra = {});
    ~RelayProcess() { kill(); }
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // Starts it and waits until it reports its port; false when it does not in time or
    // reports another port than a fixed one.
    bool start();
    void kill();
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::filesystem::path cert_, key_;
    std::uint16_t port_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
};

// A relay connection driven by hand from the test thread.
class RawRelayClient {
public:
    // Empty with the reason in `problem` when the connection or its TLS fails.
    static std::optional<RawRelayClient> open(const std::string& url, const std::string& ca_file,
                                              std::string* problem = nullptr);

    bool send(const ve_collab::transport::RelayMessage& message);
    bool send_bytes(const std::vector<std::uint8_t>& bytes);
    // The next message, or "closed: …" / "timeout" as an error.
    ve_core::expected<ve_collab::transport::RelayMessage, std::string> receive(
        std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The text of the next message when it is an error, else a description of what came.
    std::string receive_error(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // True when the relay ends the connection within `limit`.
    bool ends(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Hello, Challenge, Register signed by `signer` (by default the key itself), Registered.
    // Returns the answer to the Register: empty on success, else its error text.
    std::string register_as(const ve_collab::transport::SecretKey& key,
                            const ve_collab::transport::SecretKey* signer = nullptr);
    void close();

    std::shared_ptr<ve_collab::transport::RelayLink> link;
    std::shared_ptr<ve_collab::transport::Strand> strand;
};

std::string hex_id(const ve_collab::EndpointId& id);

}  // namespace ve_collab_test
