// kestrova-relay: joins collaboration endpoints that cannot reach each other.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "relay_server.hpp"
#include "ve_core/log.hpp"

namespace {

// Every registration holds a socket: allow as many as the system does.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = ve_collab::relay::parse_relay_options(args);
    if (!options.has_value()) {
        std::fputs(options.error().c_str(), stderr);
        if (options.error().back() != '\n') std::fputs("\n", stderr);
        return 2;
    }
    raise_descriptor_limit();
    auto& log = ve_core::log::logger("kestrova_relay");
    asio::io_context io(1);
    auto server = ve_collab::relay::RelayServer::start(io, *options);
    if (!server.has_value()) {
        log.error("{}", server.error());
        return 1;
    }
    log.info("relay listening on {}", server->local_address().to_string());
    // Whoever started the relay with port 0 learns here which port it got.
    std::printf("%u\n", static_cast<unsigned>(server->local_address().port()));
    std::fflush(stdout);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code&, int) {
        log.info("relay stopping");
        server->stop();
        io.stop();
    });
    io.run();
    return 0;
}
