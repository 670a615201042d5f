#include "collab_session_support.hpp"

#include <stdexcept>

#include "ve_collab/session_code.hpp"
#include "ve_collab/transport/secret_key.hpp"
#include "ve_project/vesk_codec/reader.hpp"

namespace ve_collab_test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

SessionLink::SessionLink(const std::filesystem::path& folder) {
    auto opened = ve_project::load_project_vesk(folder);
    if (!opened.has_value()) throw std::runtime_error(opened.error().message);
    session_ = opened->session;
    file_ = session_->path();
}

ve_core::expected<bool, std::string> SessionLink::import_update(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    ++imports_;
    auto imported = session_->import_remote(bytes);
    if (!imported.has_value()) return ve_core::unexpected(imported.error().message);
    return *imported;
}

std::optional<ve_collab::Bytes> SessionLink::export_update(bool full) {
    std::lock_guard lock(mutex_);
    auto bytes = session_->export_snapshot(full);
    exports_.push_back(ExportCall{full, bytes});
    return bytes;
}

ve_core::expected<std::vector<ve_core::MediaItem>, std::string> SessionLink::media_items() {
    std::lock_guard lock(mutex_);
    auto project = session_->project();
    if (!project.has_value()) return ve_core::unexpected(project.error().message);
    std::vector<ve_core::MediaItem> items;
    for (const auto& [id, item] : project->media_pool) items.push_back(item);
    return items;
}

void SessionLink::edit(const std::function<void(ve_core::Project&)>& change) {
    std::lock_guard lock(mutex_);
    auto project = session_->project();
    if (!project.has_value()) throw std::runtime_error(project.error().message);
    change(*project);
    auto saved = session_->save_project(*project);
    if (!saved.has_value()) throw std::runtime_error(saved.error().message);
}

ve_core::Project SessionLink::project() {
    std::lock_guard lock(mutex_);
    auto project = session_->project();
    if (!project.has_value()) throw std::runtime_error(project.error().message);
    return *project;
}

vesk::VersionVector SessionLink::version() {
    std::lock_guard lock(mutex_);
    return session_->doc().oplog_vv();
}

std::vector<ExportCall> SessionLink::exports() {
    std::lock_guard lock(mutex_);
    return exports_;
}

std::size_t SessionLink::import_calls() {
    std::lock_guard lock(mutex_);
    return imports_;
}

void SessionLink::with_session(const std::function<void(ve_project::ProjectSession&)>& use) {
    std::lock_guard lock(mutex_);
    use(*session_);
}

void RecordingPresence::receive(std::span<const std::uint8_t> record) {
    std::lock_guard lock(mutex_);
    records_.emplace_back(record.begin(), record.end());
}

std::vector<std::string> RecordingPresence::presence_ids() {
    std::lock_guard lock(mutex_);
    return ids_;
}

void RecordingPresence::set_ids(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    ids_ = std::move(ids);
}

std::vector<std::string> RecordingPresence::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

ve_collab::transport::EndpointConfig loopback_config() {
    ve_collab::transport::EndpointConfig config;
    config.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
    config.relay_url = "none";
    return config;
}

namespace {

CollabPeer make_collab_peer(const std::filesystem::path& folder, ve_collab::CollabState state) {
    CollabPeer p;
    p.folder = folder;
    p.link = std::make_shared<SessionLink>(folder);
    auto key = ve_collab::transport::SecretKey::generate();
    if (!key) throw std::runtime_error("no key");
    auto endpoint = run(ve_collab::create_endpoint(*key, loopback_config()));
    if (!endpoint.has_value()) throw std::runtime_error(endpoint.error().text());
    p.endpoint = *endpoint;
    p.sync = ve_collab::EditSync::create(p.endpoint->id());
    p.roster = std::make_shared<ve_collab::SessionRoster>(state);
    p.handles.running = std::make_shared<std::atomic<bool>>(true);
    p.handles.revision = std::make_shared<std::atomic<std::uint64_t>>(0);
    p.handles.presence = p.presence;
    return p;
}

}  // namespace

CollabPeer::~CollabPeer() {
    if (!endpoint) return;
    handles.running->store(false);
    run(endpoint->shutdown_router());
}

ve_collab::SessionTicket CollabPeer::ticket() const {
    return ve_collab::make_ticket(endpoint->id(), std::nullopt, {endpoint->endpoint().local_address()}, "p");
}

void CollabPeer::start_update_tasks(ve_collab::UpdateTiming timing) {
    auto& runtime = ve_core::runtime::engine_runtime();
    runtime.spawn(ve_collab::run_update_broadcaster(link, handles, sync, timing));
    runtime.spawn(ve_collab::run_update_receiver(link, handles, sync, timing));
}

CollabPeer make_host(const std::filesystem::path& folder) {
    CollabPeer host = make_collab_peer(folder, ve_collab::CollabState::Waiting);
    ve_core::runtime::engine_runtime().spawn(
        ve_collab::run_accept_loop(host.endpoint, host.roster, ve_collab::PeerServices{host.sync}));
    return host;
}

CollabPeer make_joiner(const std::filesystem::path& folder, const CollabPeer& host) {
    CollabPeer joiner = make_collab_peer(folder, ve_collab::CollabState::Connecting);
    auto connected = run(ve_collab::connect_to_host(*joiner.endpoint, host.ticket()));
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
