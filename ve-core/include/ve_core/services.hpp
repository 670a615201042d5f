#pragma once
// Addresses of the outside services and their time limits, in one place. Each base
// address can be overridden from the environment; an override that is neither
// https nor http to this machine is ignored with a warning.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ve_core::services {

inline constexpr std::string_view account_api_default = "https://api.kestrova.app";
inline constexpr std::string_view account_web_default = "https://kestrova.app";
inline constexpr std::string_view ai_proxy_default = "https://ai.kestrova.app";
inline constexpr std::string_view update_default = "https://downloads.kestrova.app";

// KESTROVA_ACCOUNT_URL overrides both account addresses.
inline constexpr std::string_view account_url_variable = "KESTROVA_ACCOUNT_URL";
inline constexpr std::string_view ai_proxy_url_variable = "KESTROVA_AI_PROXY_URL";
inline constexpr std::string_view update_url_variable = "KESTROVA_UPDATE_URL";

// Where collaboration endpoints listen, as "address:port" ("127.0.0.1:0"); unset
// means every interface on an ephemeral port.
inline constexpr std::string_view collab_listen_variable = "KESTROVA_COLLAB_LISTEN";

// The relay that collaboration endpoints register at and dial through, as
// "https://host[:port]/"; the value "none" disables the relay.
inline constexpr std::string_view relay_default = "https://relay.kestrova.app/";
inline constexpr std::string_view relay_url_variable = "KESTROVA_RELAY_URL";
// An extra PEM trust anchor for the relay's certificate (tests, self-hosted relays).
inline constexpr std::string_view relay_ca_file_variable = "KESTROVA_RELAY_CA_FILE";

// The STUN server review peers ask for their public address, as "stun://host:port";
// the value "none" sets none. The peer connection takes one server: the second
// address is the fallback a configuration may name in its place.
inline constexpr std::string_view stun_default = "stun://stun.kestrova.app:3478";
inline constexpr std::string_view stun_fallback = "stun://stun.kestrova.app:19302";
inline constexpr std::string_view stun_url_variable = "KESTROVA_STUN_URL";

// Read from the environment on every call, so tests can point them at a loopback server.
std::string account_api_url();
std::string account_web_url();
std::string ai_proxy_url();
std::string update_url();
std::optional<std::string> collab_listen();
// None when the relay is disabled. The address is checked where it is used.
std::optional<std::string> relay_url();
std::optional<std::string> relay_ca_file();
// None when STUN is disabled.
std::optional<std::string> stun_url();

struct ServiceTimeouts {
    std::chrono::milliseconds renewal{30'000};
    std::chrono::milliseconds sign_out{30'000};
    std::chrono::milliseconds credits{15'000};
    std::chrono::milliseconds review{15'000};
    // The demo operations' usage report, sent after the work has succeeded.
    std::chrono::milliseconds usage_report{30'000};
};

ServiceTimeouts timeouts();
// Tests shorten them; the engine never calls this.
void set_timeouts(const ServiceTimeouts& t);

}  // namespace ve_core::services
