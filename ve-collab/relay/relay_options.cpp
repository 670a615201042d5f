/*
 * Turns the relay program's arguments into RelayOptions, starting from the struct's defaults and
 * overwriting what the command line names. Parsing stops at the first problem, and its message is
 * the error. Help comes back by the same path, so the caller prints either one and exits.
 */
#include "relay_options.hpp"

#include <charconv>

namespace ve_collab::relay {
namespace {

// Takes plain decimal digits only: from_chars refuses a sign or leading space, and the end check
// refuses a tail, so "64" passes while "+64", "64k" and "" fail. Zero and numbers too large for
// size_t fail too. On failure `out` keeps its value.
bool parse_count(const std::string& text, std::size_t& out) {
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return false;
    out = value;
    return true;
}

}  // namespace

// The defaults are written out here as text; a change to RelayOptions' initial values has to be
// repeated by hand.
std::string relay_usage() {
    return "usage: kestrova-relay --cert FILE --key FILE [--listen ADDR:PORT] [--max-endpoints N]\n"
           "                      [--max-splices-per-endpoint N] [--max-connections-per-second N]\n"
           "  --listen ADDR:PORT                where to accept connections (default 0.0.0.0:443); port 0\n"
           "                                    takes any free port\n"
           "The port listened on is printed on standard output, alone on one line.\n"
           "  --cert FILE, --key FILE           the relay's certificate chain and key, PEM\n"
           "  --max-endpoints N                 registrations held at once (default 10000)\n"
           "  --max-splices-per-endpoint N      relayed connections to one endpoint (default 64)\n"
           "  --max-connections-per-second N    new connections per source address (default 20)\n";
}

ve_core::expected<RelayOptions, std::string> parse_relay_options(const std::vector<std::string>& args) {
    RelayOptions out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // Tested before the value check, so a lone "--help" works. In a value's place it is taken
        // as the value: "--cert --help" names a file.
        if (name == "--help" || name == "-h") return ve_core::unexpected(relay_usage());
        if (i + 1 >= args.size()) return ve_core::unexpected(name + " needs a value");
        // Steps past the value, so the loop's own increment lands on the next option name. A
        // repeated option overwrites the earlier one.
        const std::string& value = args[++i];
        if (name == "--listen") {
            auto where = SocketAddress::parse(value);
            if (!where) return ve_core::unexpected("--listen: not an address and port: " + value);
            out.listen = *where;
        } else if (name == "--cert") {
            out.cert_file = value;
        } else if (name == "--key") {
            out.key_file = value;
        } else if (name == "--max-endpoints") {
            if (!parse_count(value, out.max_endpoints)) return ve_core::unexpected("--max-endpoints: not a positive number");
        } else if (name == "--max-splices-per-endpoint") {
            if (!parse_count(value, out.max_splices_per_endpoint)) {
                return ve_core::unexpected("--max-splices-per-endpoint: not a positive number");
            }
        } else if (name == "--max-connections-per-second") {
            if (!parse_count(value, out.max_connections_per_second)) {
                return ve_core::unexpected("--max-connections-per-second: not a positive number");
            }
        } else {
            return ve_core::unexpected("unknown option " + name);
        }
    }
    // Checked after the loop, so options may come in any order. An empty value counts as missing.
    if (out.cert_file.empty() || out.key_file.empty()) {
        return ve_core::unexpected(std::string("--cert and --key are required"));
    }
    return out;
}

}  // namespace ve_collab::relay
