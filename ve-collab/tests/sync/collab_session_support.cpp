/*
 * Builds the collaborating peers the sync tests run on, along with the project folders they start
 * from. make_collab_peer assembles the parts common to both roles; make_host then starts an accept
 * loop, while make_joiner dials the host and registers it. Neither starts the update tasks, so a
 * test that wants edits to flow calls start_update_tasks itself. Setup failures are thrown as
 * runtime_error.
 */
#include "collab_session_support.hpp"

#include <stdexcept>

#include "ve_collab/session_code.hpp"
#include "ve_collab/transport/secret_key.hpp"
#include "ve_project/vesk_codec/reader.hpp"

namespace ve_collab_test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and a change during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::filesystem::path> shared_folders(const std::filesystem::path& root,
                                                  std::initializer_list<const char*> names) {
    std::vector<std::filesystem::path> out;
    for (const char* n : names) {
        out.push_back(root / n);
        std::filesystem::create_directories(out.back());
    }
    {
        // The inner scope destroys the link before the project file is copied below. At least one
        // name is needed, since out[0] is used unconditionally.
        SessionLink first(out[0]);
        first.edit([](ve_core::Project& p) { p.name = "Shared"; });
    }
    for (std::size_t i = 1; i < out.size(); ++i) {
        // copy_file fails if the target exists, so the folders must not already hold a project.
        std::filesystem::copy_file(out[0] / "project.vesk", out[i] / "project.vesk");
    }
    return out;
}

bool has_marker(const std::filesystem::path& folder, const std::string& name) {
    auto p = ve_project::read_project_vesk_file(folder / "project.vesk");
    // An unreadable file counts as having no marker, so a caller polling with eventually simply
    // tries again.
    if (!p.has_value()) return false;
    for (const auto& m : p->sequences.at(0).markers) {
        if (m.name == name) return true;
    }
    return false;
}

namespace {

CollabPeer make_collab_peer(const std::filesystem::path& folder, ve_collab::CollabState state,
                            ve_collab::transport::EndpointConfig config) {
    CollabPeer p;
    p.folder = folder;
    p.link = std::make_shared<SessionLink>(folder);
    auto key = ve_collab::transport::SecretKey::generate();
    if (!key) throw std::runtime_error("no key");
    auto endpoint = run(ve_collab::create_endpoint(*key, std::move(config)));
    // Throwing here leaves p.endpoint null, so the destructor of p has nothing to shut down.
    if (!endpoint.has_value()) throw std::runtime_error(endpoint.error().text());
    p.endpoint = *endpoint;
    p.sync = ve_collab::EditSync::create(p.endpoint->id());
    p.roster = std::make_shared<ve_collab::SessionRoster>(state);
    p.handles.running = std::make_shared<std::atomic<bool>>(true);
    p.handles.revision = std::make_shared<std::atomic<std::uint64_t>>(0);
    p.handles.presence = p.presence;
    p.sync->route_presence(p.presence, nullptr);
    return p;
}

}  // namespace

CollabPeer::~CollabPeer() {
    // A default-constructed or moved-from peer has no endpoint, and its handles must not be
    // touched. This is what allows peers to be returned by value and moved out of futures.
    if (!endpoint) return;
    handles.running->store(false);
    run(endpoint->shutdown_router());
}

ve_collab::SessionTicket CollabPeer::ticket() const {
    // The ticket carries the endpoint's actual local address, so peers that listen on port 0 can
    // still be dialled.
    return ve_collab::make_ticket(endpoint->id(), std::nullopt, {endpoint->endpoint().local_address()}, "p");
}

void CollabPeer::start_update_tasks(ve_collab::UpdateTiming timing) {
    auto& runtime = ve_core::runtime::engine_runtime();
    runtime.spawn(ve_collab::run_update_broadcaster(link, handles, sync, timing));
    runtime.spawn(ve_collab::run_update_receiver(link, handles, sync, timing));
}

CollabPeer make_host(const std::filesystem::path& folder, ve_collab::transport::EndpointConfig config) {
    CollabPeer host = make_collab_peer(folder, ve_collab::CollabState::Waiting, std::move(config));
    ve_core::runtime::engine_runtime().spawn(
        ve_collab::run_accept_loop(host.endpoint, host.roster, ve_collab::PeerServices{host.sync}));
    return host;
}

CollabPeer make_joiner(const std::filesystem::path& folder, const ve_collab::SessionTicket& host,
                       ve_collab::transport::EndpointConfig config) {
    // If dialling fails, the exception destroys this peer and thereby shuts its router down. The
    // state stays Connecting until the host has been added to the roster.
    CollabPeer joiner = make_collab_peer(folder, ve_collab::CollabState::Connecting, std::move(config));
    auto connected = run(ve_collab::connect_to_host(*joiner.endpoint, host));
    if (!connected.has_value()) throw std::runtime_error(connected.error().text());
    joiner.roster->add_peer(connected->id);
    joiner.roster->set_state(ve_collab::CollabState::Active);
    ve_collab::admit_peer(ve_collab::PeerServices{joiner.sync}, *connected);
    return joiner;
}

ve_core::VideoClip test_clip(double start, double duration) {
    return ve_core::VideoClip::make("media-1", 0, start, duration);
}

}  // namespace ve_collab_test
