// The collaboration operations through the engine's C entry points. One session
// can be recorded per process, so the other side of each session is a peer made
// in the test from the collaboration module's own parts, on loopback.
#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ffi_test_support.hpp"
#include "support/blocked_working_file.hpp"
#include "idle_connections.hpp"
#include "ve_collab/crockford32.hpp"
#include "ve_collab/edit_payload.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/presence.hpp"
#include "ve_collab/session.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_collab/vcs.hpp"
#include "ve_core/log.hpp"
#include "ve_core/project.hpp"
#include "ve_core/runtime.hpp"
#include "ve_collab/project_link.hpp"
#include "ve_ffi/collab_bodies.hpp"
#include "ve_ffi/collab_hooks.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/pull_requests.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_ffi::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The deadline runs on the real steady clock, not the fixture's manual one, so a wait here can end
// while session time stands still. The condition is tested before the deadline, so it runs at
// least once even with a zero limit. On timeout the result is false and the caller has to assert
// it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A file that cannot be opened reads as an empty string rather than an error, so two missing files
// compare equal.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Throws instead of using ASSERT, which cannot be used in a function that returns a value. That
// also lets it be called from polling lambdas and other threads.
FfiCollabInfo info() {
    auto out = call_returning(&ve_ffi_fn_collab_info);
    if (out.code != 0) throw std::runtime_error("collab_info failed");
    return result_of<FfiCollabInfo>(out);
}
Outcome start(const std::string& path) { return call_returning(&ve_ffi_fn_collab_start, arg(path)); }
Outcome join(const std::string& code, const std::string& path) {
    return call_void(&ve_ffi_fn_collab_join, arg(code), arg(path));
}
// The ASSERT only leaves this helper: a failing stop marks the test as failed, but the test body
// goes on. Calling it with no session running must also give 0, since TearDown calls it after
// tests that have already stopped.
void stop() { ASSERT_EQ(call_void(&ve_ffi_fn_collab_stop).code, 0); }
Seq<FfiPeer> presence() { return result_of<Seq<FfiPeer>>(call_returning(&ve_ffi_fn_collab_presence)); }
void set_presence(const std::string& name, double playhead, const std::string& selected, double cursor) {
    ASSERT_EQ(call_void(&ve_ffi_fn_collab_set_presence, arg(name), playhead, arg(selected), cursor).code, 0);
}
Outcome submit(const std::string& path, const std::string& title, const std::string& name) {
    return call_void(&ve_ffi_fn_collab_submit_edit, arg(path), arg(title), arg(name));
}
// Throws on a refused start, so a test cannot go on with an error's bytes taken for a session
// code.
std::string started_code(const std::string& path) {
    auto out = start(path);
    if (out.code != 0) throw std::runtime_error("collab_start failed: " + error_of(out).message);
    // A text result travels as its bare bytes.
    return std::string(out.result.begin(), out.result.end());
}

// The endpoint id of the session this process has recorded.
ve_collab::EndpointId own_endpoint_id() {
    // The guard is held until the function returns, so the session cannot be taken out of the
    // record while its endpoint is read. The id is copied into the return value before the guard
    // is released.
    auto active = ve_collab::active_collab().lock();
    if (!active->has_value()) throw std::runtime_error("no session");
    return (*active)->session.endpoint->id();
}

// Sorted, so that a comparison depends on who is listed and not on the order in which the peers
// are stored.
std::vector<std::string> peer_ids_of(const Seq<FfiPeer>& peers) {
    std::vector<std::string> out;
    for (const auto& p : peers) out.push_back(p.id);
    std::sort(out.begin(), out.end());
    return out;
}

// Blocks the calling thread until the task is done. There are two layers of failure: a task that
// broke off makes this throw, while a task that returns an expected of its own hands that back for
// the caller to check, as raw_join does.
template <class T>
T run(asio::awaitable<T> task) {
    auto done = ve_core::runtime::engine_runtime().block_on(std::move(task));
    if (!done.has_value()) throw std::runtime_error(done.error().text());
    if constexpr (!std::is_void_v<T>) return std::move(*done);
}

// Keeps what arrives and hands it on to a real presence map.
class RecordingPresence final : public ve_collab::PresenceSink {
public:
    explicit RecordingPresence(std::shared_ptr<ve_collab::PresenceMap> map) : map_(std::move(map)) {}
    // The body is stored before the map judges it, so bodies() also holds records the map refuses.
    // The return value is the map's own verdict. The lock covers only the copy and is released
    // before the map is called.
    bool receive(const ve_collab::EndpointId& from, std::span<const std::uint8_t> body) override {
        {
            std::lock_guard lock(mutex_);
            bodies_.emplace_back(body.begin(), body.end());
        }
        return map_->receive(from, body);
    }
    std::vector<std::string> presence_ids() override { return map_->presence_ids(); }
    // Returns a copy made under the lock, because runtime threads may append while the test reads.
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    ve_collab::PresenceMap& map() { return *map_; }

private:
    std::shared_ptr<ve_collab::PresenceMap> map_;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
};

// The other side of a session, made from the module's parts and never recorded
// as the process's session.
struct RawPeer {
    ve_collab::CollabSession session;
    // These parts are shared pointers because the spawned tasks get copies of them and may still
    // hold them after this struct is gone. Clearing the flag is how close() tells those tasks to
    // end.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<std::uint64_t>> revision = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<RecordingPresence> presence;
    std::shared_ptr<ve_collab::BlobMap> blob_map = std::make_shared<ve_collab::BlobMap>();
    std::shared_ptr<ve_collab::PeerIdList> peer_ids = std::make_shared<ve_collab::PeerIdList>();

    // Presence ages by the clock in the session settings, so the settings must be in place before
    // a peer is made. The sink is routed here, before a test can spawn a task on the session, so
    // early records reach it too. The session member is declared first and is therefore ready for
    // this body.
    explicit RawPeer(ve_collab::CollabSession s) : session(std::move(s)) {
        auto map = std::make_shared<ve_collab::PresenceMap>(session.edit_sync->own_id(), session.host_id,
                                                            ve_collab::session_settings().clock);
        presence = std::make_shared<RecordingPresence>(std::move(map));
        session.edit_sync->route_presence(presence, nullptr);
    }
    ~RawPeer() { close(); }
    // The exchange makes a second call do nothing: a test may close the peer itself and the
    // destructor then finds the flag already false. The flag goes down before the session is
    // closed, so the tasks see the end coming rather than only a broken connection.
    void close() {
        if (!running->exchange(false)) return;
        run(ve_collab::close_session(session));
    }

    const ve_collab::EndpointId& id() const { return session.edit_sync->own_id(); }
    std::string presence_id() const { return ve_collab::presence_id(id()); }

    // Receives edits and presence; with a project folder also sends its edits.
    void run_update_tasks(const std::string& project_path) {
        auto link = std::make_shared<RegistryProjectLink>(project_path);
        ve_collab::UpdateTaskHandles handles{running, revision, presence, nullptr};
        auto& rt = ve_core::runtime::engine_runtime();
        rt.spawn(ve_collab::run_update_receiver(link, handles, session.edit_sync));
        rt.spawn(ve_collab::run_update_broadcaster(link, handles, session.edit_sync));
    }
    // Sends the folder's live project to those who connect, as a host does; takes
    // nothing in.
    void serve_project(const std::string& project_path) {
        {
            // Opens the project, or makes one, before the broadcaster's link looks it up by path.
            // A folder that gives no session throws here instead of leaving a host that silently
            // sends nothing.
            if (!ensure_session(project_path).has_value()) throw std::runtime_error("no project");
        }
        auto link = std::make_shared<RegistryProjectLink>(project_path);
        ve_collab::UpdateTaskHandles handles{running, revision, presence, nullptr};
        // Only the broadcaster is spawned. With no receiver on this side, edits sent by a joiner
        // are not merged into the served folder.
        ve_core::runtime::engine_runtime().spawn(ve_collab::run_update_broadcaster(link, handles, session.edit_sync));
    }
    void run_blob_sync(std::vector<ve_collab::EndpointId> from) {
        {
            std::lock_guard lock(peer_ids->mutex);
            // The list is filled under its lock and before the spawn, so the first round of blob
            // sync already has peers to ask.
            peer_ids->ids = std::move(from);
        }
        ve_collab::spawn_blob_sync(ve_collab::BlobSyncHandles{session.blob_sync, peer_ids, blob_map, revision,
                                                              running, nullptr});
    }
    // Sends a presence record as it is, under any id.
    void send_presence(const std::string& as_id, const std::string& name) {
        const std::string text = ve_collab::write_presence_message({as_id, name, 0.0, "", -1.0});
        ve_collab::Bytes payload = ve_collab::make_edit_payload(
            ve_collab::EditPayloadKind::Presence,
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        run(ve_collab::broadcast_edit(session.edit_sync, std::move(payload)));
    }
    // Only entries still fresh by the session clock are returned, sorted for comparison. Advancing
    // the manual clock can therefore empty this list with no message arriving.
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (const auto& e : presence->map().fresh_entries()) out.push_back(e.id);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Joins without using the process's one session record, so it can join a host started through the
// entry point. Dropping the result closes the session.
std::unique_ptr<RawPeer> raw_join(const std::string& code, const std::string& path) {
    auto joined = run(ve_collab::join_session(code, path));
    if (!joined.has_value()) throw std::runtime_error(joined.error().text());
    return std::make_unique<RawPeer>(std::move(*joined));
}

// Hosts without taking the process's session record, which leaves that free for join() in the same
// test. It sends no project until serve_project is called, and one test relies on that.
std::unique_ptr<RawPeer> raw_host(const std::string& path) {
    auto started = run(ve_collab::start_session(std::nullopt, path, "raw"));
    if (!started.has_value()) throw std::runtime_error(started.error().text());
    return std::make_unique<RawPeer>(std::move(*started));
}

// A TCP port that accepts connections and never answers on them.
class SilentListener {
public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. Nothing calls accept: the kernel completes the TCP handshake for connections
    // in the backlog of 16, so a client connects and then hears nothing.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            throw std::runtime_error("listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class CollabOperations : public ::testing::Test {
protected:
    // The settings are global to the process, so each test sets its own before any session is
    // made. Port 0 on loopback avoids clashes between sessions, the relay is off, and session
    // deadlines follow a clock that moves only when the test advances it.
    void SetUp() override {
        ve_collab::SessionSettings s;
        s.clock = clock;
        s.endpoint.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
        s.endpoint.relay_url = "none";
        ve_collab::set_session_settings(s);
    }
    // The order matters. The session is stopped while its settings and folders still exist, then
    // the defaults come back, then the registry lets go of the folders' projects. The temporary
    // directory is a member and is removed only after this.
    void TearDown() override {
        stop();
        ve_collab::set_session_settings({});
        for (const auto& p : folders_) drop_sessions(p);
    }

    // Reads, changes and writes back the whole settings, so what SetUp chose, such as the manual
    // clock, stays unless the change touches it. Call it before making the session it is meant
    // for.
    void with_settings(const std::function<void(ve_collab::SessionSettings&)>& change) {
        auto s = ve_collab::session_settings();
        change(s);
        ve_collab::set_session_settings(s);
    }

    // May be called again with the same name: the directory is then left as it is and the same
    // path comes back, which the tests use instead of keeping a variable. The path is then noted
    // twice, so TearDown drops its sessions twice.
    std::string folder(const std::string& name) {
        const fs::path p = tmp.path() / name;
        fs::create_directories(p);
        folders_.push_back(p.string());
        return p.string();
    }

    // A folder with a version store and one commit on main.
    std::string committed_folder(const std::string& name) {
        const std::string path = folder(name);
        auto store = ve_project::ProjectStore::create(path, name);
        if (!store.has_value()) throw std::runtime_error(store.error().text());
        ve_core::Project project = ve_core::Project::make(name);
        auto opened = ve_project::load_project_vesk(path);
        if (!opened.has_value() || !opened->session->save_project(project).has_value()) throw std::runtime_error("save");
        if (!ve_project::commit_project(*store, project, "Start").has_value()) throw std::runtime_error("commit");
        return path;
    }

    // Changes the live project of a folder the way a save does.
    static void edit_live(const std::string& path, const std::function<void(ve_core::Project&)>& change) {
        auto session = ensure_session(path);
        if (!session.has_value()) throw std::runtime_error(session.error().message);
        auto project = (*session)->project();
        change(*project);
        if (!(*session)->save_project(*project).has_value()) throw std::runtime_error("save");
    }
    // Looks the project up without opening it, so a path that is not open throws instead of
    // yielding a fresh project. The result is a copy and stays as it was when later edits arrive.
    static ve_core::Project live(const std::string& path) {
        auto session = find_session(path);
        if (!session) throw std::runtime_error("not open");
        return *session->project();
    }

    std::shared_ptr<ve_core::ManualSteadyClock> clock =
        std::make_shared<ve_core::ManualSteadyClock>(std::chrono::steady_clock::time_point(std::chrono::hours(1)));
    ve_test::TempDir tmp;
    std::vector<std::string> folders_;
};

// Follows the one recorded session through offline, waiting, active and back to offline, and
// checks at each step that the reported fields agree.
TEST_F(CollabOperations, StatesFollowTheSessionAndOnlyOneRunsAtATime) {
    const FfiCollabInfo before = info();
    EXPECT_FALSE(before.active);
    EXPECT_FALSE(before.is_host);
    EXPECT_EQ(before.state, "offline");
    EXPECT_EQ(before.code, "");
    EXPECT_TRUE(before.peers.empty());
    EXPECT_EQ(before.revision, 0u);

    const std::string host_path = folder("Cut One");
    // The joiner's copy starts from the host's project, as a shared project does.
    edit_live(host_path, [](ve_core::Project&) {});
    const std::string joiner_path = folder("joiner");
    fs::copy_file(fs::path(host_path) / "project.vesk", fs::path(joiner_path) / "project.vesk");
    const std::string code = started_code(host_path);
    // The code starts with the protocol version as two bytes, low byte first. For version 1 these
    // are 01 00, or 00000001 00000000 in bits. Cut into fives that gives 00000, 00100, 00000,
    // which are the digits 0, 4 and 0.
    EXPECT_TRUE(code.starts_with("040")) << code;
    FfiCollabInfo hosting = info();
    EXPECT_TRUE(hosting.active);
    EXPECT_TRUE(hosting.is_host);
    EXPECT_EQ(hosting.state, "waiting");
    EXPECT_EQ(hosting.code, code);
    EXPECT_EQ(hosting.revision, 0u);
    EXPECT_EQ(ve_collab::decode_session_code(code)->project_name, "Cut One");

    // A second start or a join while the first runs is refused.
    const FfiError refused = FfiError::io("a collaboration session is already active");
    EXPECT_EQ(error_of(start(folder("other"))), refused);
    EXPECT_EQ(error_of(join(code, folder("mine"))), refused);
    // An empty code gets the same refusal, so the active session is checked before the code is
    // read. With no session running the answer would be that the code is too short.
    EXPECT_EQ(error_of(join("", folder("mine"))), refused);
    // The refused calls must leave the running session's record alone.
    EXPECT_EQ(info().code, code);

    // A joiner makes the host active; its edits count on the host.
    edit_live(joiner_path, [](ve_core::Project&) {});
    auto joiner = raw_join(code, joiner_path);
    joiner->run_update_tasks(joiner_path);
    EXPECT_TRUE(eventually([] { return info().state == "active"; }));
    edit_live(joiner_path, [](ve_core::Project& p) {
        p.sequences.at(0).markers.push_back(ve_core::Marker::make("from joiner", 1.0));
    });
    EXPECT_TRUE(eventually([] { return info().revision > 0; }));
    // The revision only says that something came in. This checks that the marker itself reached
    // the host's live project.
    EXPECT_TRUE(eventually([&] {
        const ve_core::Project on_host = live(host_path);
        for (const auto& m : on_host.sequences.at(0).markers) {
            if (m.name == "from joiner") return true;
        }
        return false;
    }));

    // The first session still serves its joiner after the refused start.
    set_presence("Host", 2.0, "", -1.0);
    // Exactly one entry: the joiner sees the host and does not list itself.
    EXPECT_TRUE(eventually([&] { return joiner->listed().size() == 1; }));

    stop();
    // A second stop finds no session and still succeeds.
    stop();
    const FfiCollabInfo after = info();
    EXPECT_FALSE(after.active);
    EXPECT_EQ(after.state, "offline");
    EXPECT_EQ(after.code, "");
    joiner.reset();

    // A new session counts from 0; a path without a last component is "project".
    const std::string root_code = started_code("/");
    EXPECT_EQ(ve_collab::decode_session_code(root_code)->project_name, "project");
    EXPECT_EQ(info().revision, 0u);
    EXPECT_EQ(info().state, "waiting");
}

// Each bad code must fail with its own text and leave no session behind, otherwise the next row
// would be refused for an active session instead.
TEST_F(CollabOperations, JoinFailuresAreIoErrorsWithTheirTexts) {
    struct Row {
        std::string code;
        std::string text;
    };
    const std::string valid = ve_collab::encode_session_code(ve_collab::make_ticket({}, std::nullopt, {}, "p")).value();
    // A whole ticket behind version 2.
    ve_collab::Bytes v2 = {0x02, 0x00};
    ve_collab::write_ticket(v2, ve_collab::make_ticket({}, std::nullopt, {}, "p"));
    const std::string another_version = ve_collab::crockford32::encode(v2);
    // The 80 letters Q show why the version alone cannot decide. Q is 23, or 10111, so the text
    // decodes to 50 bytes starting BD EF, which read as a version would be 61373. The expected
    // answer is still that this is no session code, not that a newer build made it.
    const std::vector<Row> rows = {
        {"", "Invalid session code: session code too short"},
        {valid + "=", "Invalid session code: Invalid base32 encoding"},
        {another_version,
         "incompatible collaboration protocol: this build speaks v1, but the session code was created with v2. "
         "Update Kestrova so both peers are on the same version."},
        // Garbage that happens to decode is no code at all, not a newer one.
        {"hello world", "Invalid session code: session code too short"},
        {std::string(80, 'Q'), "Invalid session code: not a Kestrova session code"},
    };
    const std::string path = folder("joiner");
    for (const Row& row : rows) {
        auto out = join(row.code, path);
        ASSERT_EQ(out.code, 1) << row.code;
        EXPECT_EQ(error_of(out), FfiError::io(row.text));
        EXPECT_EQ(info().state, "offline");
    }
}

using ve_ffi::test::IdleConnections;

// The cases share one fixture, so a case that changes a setting puts it back, and the loop stops
// the session before the next one begins.
TEST_F(CollabOperations, SessionsStartAndEndWithClearAnswers) {
    struct Case {
        std::string name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"a start with no address to offer is refused and says why",
         [&] {
             with_settings([](ve_collab::SessionSettings& s) {
                 // With the relay already off, an empty address list leaves nothing to put in a
                 // code. The start must then fail rather than hand out a code that no one could
                 // use.
                 s.endpoint.direct_addresses = [] { return std::vector<ve_collab::SocketAddress>{}; };
             });
             EXPECT_EQ(error_of(start(folder("offline host"))),
                       FfiError::io("Connection failed: no address to offer: this computer has no network connection "
                                    "besides loopback and the relay is off"));
             EXPECT_EQ(info().state, "offline");
             // Without this the hosts made in the later cases would have no address either.
             with_settings([](ve_collab::SessionSettings& s) { s.endpoint.direct_addresses = nullptr; });
         }},
        {"idle connections on the host's port lock no join out and are dropped",
         [&] {
             // Set before the host is made, and shorter than the ten seconds put back at the end,
             // so that the wait for the idle connections to be dropped stays short.
             with_settings([](ve_collab::SessionSettings& s) { s.endpoint.handshake_timeout = 2s; });
             auto host = raw_host(folder("busy host"));
             host->serve_project(folder("busy host"));
             // The idle connections are opened first, so the join has to get through while all 100
             // are already there.
             IdleConnections idle(host->session.endpoint->endpoint().local_address().port(), 100);
             ASSERT_EQ(idle.size(), 100u);
             const Outcome joined = join(ve_collab::current_session_code(host->session), folder("busy joiner"));
             EXPECT_EQ(joined.code, 0) << error_of(joined).message;
             EXPECT_EQ(info().state, "active");
             // Each idle connection must be closed by the host in the end, while the join made in
             // between has gone through.
             EXPECT_TRUE(eventually([&] { return idle.closed() == idle.size(); }));
             with_settings([](ve_collab::SessionSettings& s) { s.endpoint.handshake_timeout = 10s; });
         }},
        {"a join reads the media of the host's project without a warning",
         [&] {
             const std::string host_path = folder("media host");
             const fs::path still = fs::path(host_path) / "still.png";
             // The file exists but does not decode as an image, so reading this item is a likely
             // place for a warning.
             std::ofstream(still) << "not really a picture";
             edit_live(host_path, [&](ve_core::Project& p) {
                 ve_core::MediaItem item = ve_core::MediaItem::make(still.string());
                 item.id = "m1";
                 p.media_pool.emplace(item.id, item);
             });
             auto host = raw_host(host_path);
             host->serve_project(host_path);
             // Capture starts after the host is set up, so the records checked below begin with
             // the join.
             ve_core::log::Capture logs;
             ASSERT_EQ(join(ve_collab::current_session_code(host->session), folder("media joiner")).code, 0);
             for (const auto& r : logs.records()) {
                 EXPECT_LT(r.level, spdlog::level::warn) << r.target << ": " << r.message;
             }
         }},
        {"a joiner's session shows as closed once its host leaves",
         [&] {
             auto host = raw_host(folder("leaving host"));
             host->serve_project(folder("leaving host"));
             ASSERT_EQ(join(ve_collab::current_session_code(host->session), folder("left joiner")).code, 0);
             EXPECT_EQ(info().state, "active");
             host->close();
             EXPECT_TRUE(eventually([] { return info().state == "closed"; }));
             // The record stays after the host has left: the state reads closed while active is
             // still true, until a stop clears it.
             EXPECT_TRUE(info().active);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        // The case's own host is a local of its lambda and has already been closed when this runs,
        // so the stop here ends a session whose other side is gone.
        stop();
        EXPECT_EQ(info().state, "offline");
    }
}

TEST_F(CollabOperations, AJoinThatCannotReachItsHostTimesOutAfterSixtySeconds) {
    SilentListener silent;
    // The endpoint's own timeouts are pushed out to an hour, so the sixty seconds of the join are
    // the only limit that can end this attempt.
    with_settings([](ve_collab::SessionSettings& s) {
        s.endpoint.connect_timeout = std::chrono::hours(1);
        s.endpoint.handshake_timeout = std::chrono::hours(1);
    });
    // A properly generated key gives the ticket a valid host id, so the join passes its checks and
    // gets as far as dialling the silent port.
    auto key = ve_collab::transport::SecretKey::generate();
    const std::string code = ve_collab::encode_session_code(
        ve_collab::make_ticket(key->public_id(), std::nullopt,
                               {ve_collab::SocketAddress::v4({127, 0, 0, 1}, silent.port())}, "p")).value();
    const std::string path = folder("joiner");
    // The join blocks its caller, so it runs on another thread while this one moves the clock.
    auto joining = std::async(std::launch::async, [&] { return join(code, path); });
    EXPECT_EQ(joining.wait_for(300ms), std::future_status::timeout);
    // Both of the join's deadlines (the whole join, the dial) are read, and the dial is polling.
    ASSERT_TRUE(eventually([&] { return clock->reads() >= 3; }));
    // 59 seconds must not end the join and one more must, which pins the limit to exactly sixty.
    // The 300 ms waits are real time, there to notice a join that returns too early.
    clock->advance(59s);
    EXPECT_EQ(joining.wait_for(300ms), std::future_status::timeout);
    // Nothing is recorded while the join is still dialling, so the state stays offline.
    EXPECT_EQ(info().state, "offline");
    clock->advance(1s);
    ASSERT_EQ(joining.wait_for(30s), std::future_status::ready);
    const Outcome out = joining.get();
    EXPECT_EQ(error_of(out), FfiError::io("Connection failed: Connection timed out after 60s. The host may be "
                                          "offline, or both networks are blocking Kestrova's relay traffic."));
    EXPECT_EQ(info().state, "offline");
}

TEST_F(CollabOperations, AStartWaitsForItsRelayAtMostTenSecondsAndLogsNoSecrets) {
    SilentListener silent_relay;
    with_settings([&](ve_collab::SessionSettings& s) {
        // The relay address points at a port that accepts and stays silent, so the start waits on
        // it instead of failing at once.
        s.endpoint.relay_url = "https://127.0.0.1:" + std::to_string(silent_relay.port()) + "/";
    });
    ve_core::log::Capture logs;
    const std::string path = folder("host");
    auto starting = std::async(std::launch::async, [&] { return start(path); });
    EXPECT_EQ(starting.wait_for(300ms), std::future_status::timeout);
    // The relay deadline is read and the start is polling it.
    ASSERT_TRUE(eventually([&] { return clock->reads() >= 2; }));
    const FfiCollabInfo waiting = info();
    EXPECT_FALSE(waiting.active);
    EXPECT_EQ(waiting.state, "offline");
    // Reaching the limit does not fail the start. The session goes ahead without a relay, so the
    // code holds direct addresses and no relay address.
    clock->advance(10s);
    ASSERT_EQ(starting.wait_for(30s), std::future_status::ready);
    const Outcome out = starting.get();
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    const std::string code(out.result.begin(), out.result.end());
    auto ticket = ve_collab::decode_session_code(code);
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(ticket->relay_url, std::nullopt);
    EXPECT_FALSE(ticket->direct_addresses.empty());
    // The process has one session record, and the join below needs it.
    stop();

    // A join through the entry point, to a host made here.
    with_settings([](ve_collab::SessionSettings& s) { s.endpoint.relay_url = "none"; });
    auto host = raw_host(folder("raw host"));
    host->serve_project(folder("raw host"));
    const std::string host_code = ve_collab::current_session_code(host->session);
    ASSERT_EQ(join(host_code, folder("joiner")).code, 0);
    const ve_collab::EndpointId joiner_id = own_endpoint_id();
    // The whole codes and full endpoint ids must not appear in a log message. The short form of a
    // peer id may, and the last check expects it.
    const std::vector<std::string> secrets = {code, host_code, ve_collab::hex_string(ticket->endpoint_id),
                                              ve_collab::hex_string(host->id()), ve_collab::hex_string(joiner_id)};
    // Looks through the records of the whole test, so the start, the stop and the join are all
    // covered.
    for (const auto& record : logs.records()) {
        for (const auto& secret : secrets) EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
    EXPECT_TRUE(logs.contains("ve_collab::session", spdlog::level::info, "Joining collaboration session"));
    EXPECT_TRUE(logs.contains("ve_collab::session", spdlog::level::info,
                              "Joining host " + ve_collab::short_peer_id(host->id())));
}

TEST_F(CollabOperations, AJoinerTakesTheHostsProjectWholeAndKeepsNothingOfItsOwn) {
    // Two independently made projects merge key by key, and which root layout wins
    // depends on the peers' random ids: several rounds, each with new ids.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string host_path = folder("host " + std::to_string(round));
        edit_live(host_path, [](ve_core::Project& p) {
            p.sequences.at(0).markers.push_back(ve_core::Marker::make("host's cut", 2.0));
        });
        // A copy taken before the join, to compare the joiner's project with.
        const ve_core::Project hosted = live(host_path);
        auto host = raw_host(host_path);
        host->serve_project(host_path);

        // The new project the browser makes to receive the session, with content of its own.
        const std::string joiner_path = folder("joiner " + std::to_string(round));
        edit_live(joiner_path, [](ve_core::Project& p) {
            p.name = "Joined Session";
            p.sequences.at(0).markers.push_back(ve_core::Marker::make("joiner's own", 1.0));
        });
        ASSERT_EQ(join(ve_collab::current_session_code(host->session), joiner_path).code, 0);

        // On return the live project and the working file are the host's.
        EXPECT_EQ(live(joiner_path), hosted);
        // Loads the file afresh instead of asking the live session, so it shows what was really
        // written.
        auto on_disk = ve_project::load_project_vesk(joiner_path);
        ASSERT_TRUE(on_disk.has_value());
        EXPECT_EQ(on_disk->project, hosted);
        // What the joiner then edits lands in the host's timeline.
        edit_live(joiner_path, [](ve_core::Project& p) {
            p.sequences.at(0).markers.push_back(ve_core::Marker::make("joiner's edit", 3.0));
        });
        // Two markers are the host's cut and the joiner's edit. Had the joiner's own marker
        // survived the join there would be three.
        EXPECT_EQ(live(joiner_path).sequences.at(0).markers.size(), 2u);
        // Frees the session record for the next round's join.
        stop();
        host.reset();
    }
}

TEST_F(CollabOperations, AJoinWhoseHostNeverSendsItsProjectTimesOutAndKeepsTheFolder) {
    const std::string joiner_path = folder("joiner");
    edit_live(joiner_path, [](ve_core::Project& p) { p.name = "Joined Session"; });
    const std::string joiner_file = file_bytes(fs::path(joiner_path) / "project.vesk");
    // A host that accepts the connection and sends nothing.
    auto host = raw_host(folder("mute host"));
    auto joining = std::async(std::launch::async,
                              [&] { return join(ve_collab::current_session_code(host->session), joiner_path); });
    // Connected, and waiting for the project.
    ASSERT_TRUE(eventually([] { return info().active; }));
    EXPECT_EQ(joining.wait_for(300ms), std::future_status::timeout);
    clock->advance(60s);
    ASSERT_EQ(joining.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(error_of(joining.get()), FfiError::io("Connection timed out waiting for the host's project."));
    // The failed join must also take back the record it had already made.
    EXPECT_EQ(info().state, "offline");
    // The folder's project is as it was, in memory and on disk.
    EXPECT_EQ(live(joiner_path).name, "Joined Session");
    EXPECT_EQ(file_bytes(fs::path(joiner_path) / "project.vesk"), joiner_file);
}

TEST_F(CollabOperations, PresenceIsSentCheckedForwardedAndAged) {
    // Without a session there is nothing to send or list.
    set_presence("Nobody", 0.0, "", -1.0);
    EXPECT_TRUE(presence().empty());

    const std::string code = started_code(folder("host"));
    auto ann = raw_join(code, folder("ann"));
    auto bob = raw_join(code, folder("bob"));
    // Both joiners need a receiver running, because presence arrives on the same channel as the
    // edits.
    ann->run_update_tasks(folder("ann"));
    bob->run_update_tasks(folder("bob"));
    const ve_collab::EndpointId host_id = own_endpoint_id();
    const std::string host_pid = ve_collab::presence_id(host_id);
    // Presence goes once to whoever is connected when it is sent (the application
    // sends it every tenth of a second); a joiner is back from joining before the
    // host may have taken its connection, so wait for both.
    ASSERT_TRUE(eventually([&] {
        auto active = ve_collab::active_collab().lock();
        return active->has_value() && (*active)->session.edit_sync->peers().size() == 2;
    }));

    set_presence("Ann's host", 1.5, "ABC", -1.0);
    ASSERT_TRUE(eventually([&] { return !ann->presence->bodies().empty(); }));
    // Compares the whole text sent between peers: keys in alphabetical order, whole numbers
    // written with a decimal point, and the id filled in by the host, as the caller passes only a
    // name and values.
    EXPECT_EQ(ann->presence->bodies().front(),
              R"({"cursor":-1.0,"id":")" + host_pid + R"(","name":"Ann's host","playhead":1.5,"selected":"ABC"})");

    // Each joiner speaks for itself; Ann also tries to speak for Bob.
    ann->send_presence(ann->presence_id(), "Ann");
    // The host must check the id against the connection it came from. Accepting this record would
    // list Bob under a false name before he has said anything.
    ann->send_presence(bob->presence_id(), "Not Bob");
    ASSERT_TRUE(eventually([&] { return peer_ids_of(presence()) == std::vector<std::string>{ann->presence_id()}; }));
    // Bob hears of Ann through the host, and of the host itself.
    std::vector<std::string> bob_sees = {ann->presence_id(), host_pid};
    std::sort(bob_sees.begin(), bob_sees.end());
    ASSERT_TRUE(eventually([&] { return bob->listed() == bob_sees; }));

    bob->send_presence(bob->presence_id(), "Bob");
    std::vector<std::string> both = {ann->presence_id(), bob->presence_id()};
    std::sort(both.begin(), both.end());
    ASSERT_TRUE(eventually([&] { return peer_ids_of(presence()) == both; }));
    for (const FfiPeer& p : presence()) {
        EXPECT_TRUE(p.online);
        // The host does not list itself among its peers.
        EXPECT_NE(p.id, host_pid);
        EXPECT_NE(p.name, "Not Bob");
    }
    EXPECT_EQ(peer_ids_of(info().peers), both);

    // Quiet peers stay listed five whole seconds, not six.
    clock->advance(5999ms);
    EXPECT_EQ(peer_ids_of(presence()), both);
    clock->advance(1ms);
    EXPECT_TRUE(presence().empty());
    EXPECT_TRUE(info().peers.empty());

    stop();
    EXPECT_TRUE(presence().empty());
    set_presence("After", 0.0, "", -1.0);
}

TEST_F(CollabOperations, ASubmissionBecomesAReviewBranchOnTheHost) {
    const std::string host_path = committed_folder("host");
    // Kept to show at the end that filing submissions does not touch the host's working file.
    const std::string working_before = file_bytes(fs::path(host_path) / "project.vesk");
    auto host = raw_host(host_path);
    host->serve_project(host_path);
    // Without this handler nothing on the host would turn a submission into a branch and a pull
    // request. It shares the peer's running flag, so closing the host ends it too.
    ve_collab::spawn_vcs_handler(host->session.edit_sync, host_path, true, host->running);

    const std::string joiner_path = folder("joiner");
    ASSERT_EQ(join(ve_collab::current_session_code(host->session), joiner_path).code, 0);
    edit_live(joiner_path, [](ve_core::Project& p) {
        p.sequences.at(0).markers.push_back(ve_core::Marker::make("tighter", 3.0));
    });
    const ve_core::Project submitted = live(joiner_path);

    ASSERT_EQ(submit(joiner_path, "Tighter intro", "blue fox").code, 0);
    // More right after it (several within one second) are each filed too.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(submit(joiner_path, "Again", "blue fox").code, 0);

    // Opens the store anew on each call, because the branches are written by the handler on a
    // runtime thread and an already open store may hold an older view.
    auto review_branches = [&] {
        std::vector<std::string> out;
        auto store = ve_project::ProjectStore::open(host_path);
        const auto branches = store->branches();
        for (const auto& b : *branches) {
            if (b.starts_with("review-")) out.push_back(b);
        }
        return out;
    };
    auto pull_requests = [&] {
        auto store = ve_project::ProjectStore::open(host_path);
        return *ve_project::version::list_pull_requests(store->repository);
    };
    ASSERT_TRUE(eventually([&] { return pull_requests().size() == 10; }));
    // Counted after the pull requests: by the time ten of them are listed, each must have a branch
    // of its own.
    EXPECT_EQ(review_branches().size(), 10u);

    auto store = ve_project::ProjectStore::open(host_path);
    // Submissions are filed without checking their branches out, so the host stays on main.
    EXPECT_EQ(store->repository.current_branch, "main");
    const auto prs = pull_requests();
    // Starts one past the end to mean not found, and the ASSERT after the loop relies on that.
    std::size_t first = prs.size();
    for (std::size_t i = 0; i < prs.size(); ++i) {
        SCOPED_TRACE(prs[i].source_branch);
        // The space in "blue fox" is dropped for the branch name, while the author below keeps the
        // name as typed.
        EXPECT_TRUE(prs[i].source_branch.starts_with("review-bluefox-"));
        EXPECT_EQ(prs[i].target_branch, "main");
        EXPECT_EQ(prs[i].status, ve_project::PullRequestStatus::Open);
        // Filed under the submitter's name, from the joiner's endpoint.
        EXPECT_EQ(prs[i].author, "blue fox");
        EXPECT_TRUE(prs[i].is_remote);
        // The peer id is that of the joiner's endpoint, which the submitter's typed name does not
        // affect.
        EXPECT_EQ(prs[i].remote_peer, ve_collab::short_peer_id(own_endpoint_id()));
        const auto tip = *store->repository.read_branch_tip(prs[i].source_branch);
        auto record = ve_project::read_commit(store->repository.objects, tip);
        EXPECT_EQ(record->author, "blue fox");
        // Each submission branches off the tip of main, so ten in a row sit side by side and do
        // not build on each other.
        EXPECT_EQ(record->parent, *store->repository.read_branch_tip("main"));
        // The submitted title becomes the commit message. Only the first submission has this one,
        // which picks it out of a list whose order is not relied on.
        if (record->message == "Tighter intro") first = i;
    }
    ASSERT_LT(first, prs.size());
    const auto tip = *store->repository.read_branch_tip(prs[first].source_branch);
    // The committed snapshot must equal the joiner's whole project as it stood when it was
    // submitted, not only the added marker.
    EXPECT_EQ(*ve_core::Project::from_json_bytes(*ve_project::commit_snapshot(store->repository, tip)), submitted);
    EXPECT_EQ(file_bytes(fs::path(host_path) / "project.vesk"), working_before);

    // A project this process has not opened.
    EXPECT_EQ(error_of(submit(folder("never opened"), "t", "n")), FfiError::io("no project"));
    // The host gone: nobody takes the submission.
    host->close();
    // The joiner's session is still recorded here, so the error speaks of delivery. After the stop
    // the same call answers that there is no session.
    EXPECT_EQ(error_of(submit(joiner_path, "t", "n")),
              FfiError::io("submission not delivered: no connected peer received it"));
    stop();
    EXPECT_EQ(error_of(submit(joiner_path, "t", "n")), FfiError::io("no session"));
}

TEST_F(CollabOperations, ClosingOrMergingAPullRequestTellsThePeers) {
    const std::string host_path = committed_folder("host");
    // Two branches with a commit each, and a pull request from each into main.
    std::vector<std::string> prs;
    for (const std::string branch : {"feature-a", "feature-b"}) {
        auto store = ve_project::ProjectStore::open(host_path);
        ASSERT_TRUE(store->create_branch(branch).has_value());
        ASSERT_TRUE(store->checkout(branch).has_value());
        ve_core::Project p = ve_core::Project::make(branch);
        ASSERT_TRUE(ve_project::commit_project(*store, p, branch).has_value());
        // Back to main before the pull request is made, so the next branch also starts from main
        // and the host ends up on it.
        ASSERT_TRUE(store->checkout("main").has_value());
        auto pr = ve_project::version::create_pull_request(store->repository, branch, "main", branch);
        ASSERT_TRUE(pr.has_value());
        prs.push_back(pr->id);
    }
    auto count = [](const ve_core::log::Capture& logs, std::string_view text) {
        std::size_t n = 0;
        // Adds one for each message that matches in full, since the comparison counts as 0 or 1.
        for (const auto& r : logs.records()) n += r.message == text;
        return n;
    };
    // Capture starts before the first approval, so a notice sent without a session would be
    // counted at the end as well.
    ve_core::log::Capture logs;
    // Without a session nothing is sent.
    ASSERT_EQ(call_void(&ve_ffi_fn_vc_approve_pr, arg(host_path), arg(prs[0])).code, 0);

    const std::string code = started_code(host_path);
    auto joiner = raw_join(code, folder("joiner"));
    // A joiner takes its messages off the channel and drops them.
    ve_collab::spawn_vcs_handler(joiner->session.edit_sync, folder("joiner"), false, joiner->running);
    const std::string joiner_before = file_bytes(fs::path(folder("joiner")) / "project.vesk");
    // An approval tells the peers nothing even with a session running. Of the four calls in this
    // test, only the close and the merge are expected to send.
    ASSERT_EQ(call_void(&ve_ffi_fn_vc_approve_pr, arg(host_path), arg(prs[1])).code, 0);
    ASSERT_EQ(call_void(&ve_ffi_fn_vc_close_pr, arg(host_path), arg(prs[0])).code, 0);
    // Waits for the first notice to arrive before the merge, so the second count can be put down
    // to the merge.
    ASSERT_TRUE(eventually([&] { return count(logs, "[edit_sync] parsed VCS message: PullRequestUpdate") == 1; }));
    ASSERT_EQ(call_returning(&ve_ffi_fn_vc_merge_pr, arg(host_path), arg(prs[1])).code, 0);
    ASSERT_TRUE(eventually([&] { return count(logs, "[edit_sync] parsed VCS message: PullRequestUpdate") == 2; }));
    // Only the two notices were sent, and the joiner changed nothing.
    std::size_t sends = 0;
    for (const auto& r : logs.records()) sends += r.message.starts_with("[edit_sync] broadcast_vcs:");
    EXPECT_EQ(sends, 2u);
    EXPECT_EQ(file_bytes(fs::path(folder("joiner")) / "project.vesk"), joiner_before);
}

// Media item "m1", named "clip.wav", at `path`.
void add_media(ve_core::Project& p, const std::string& path) {
    ve_core::MediaItem item;
    item.id = "m1";
    item.name = "clip.wav";
    item.path = path;
    item.duration = 1.0;
    p.media_pool.insert_or_assign(item.id, item);
}

// Holds every worker of the engine's runtime until released, as a flood of work
// or a stalled shutdown would.
class StalledRuntime {
public:
    StalledRuntime() {
        auto& rt = ve_core::runtime::engine_runtime();
        // Twice as many blockers as workers, so that each worker is kept busy. Each task captures
        // its own copy of the shared future, as they all wait on the one gate.
        for (unsigned i = 0; i < 2 * rt.worker_count(); ++i) {
            asio::post(rt.next_executor(), [gate = gate_] { gate.wait(); });
        }
    }
    ~StalledRuntime() { release(); }
    void release() {
        // A promise can be set only once and a second set_value throws, so the flag lets a test
        // release early and the destructor call this again.
        if (!released_) released_ = (open_.set_value(), true);
    }

private:
    std::promise<void> open_;
    // Has to be declared after the promise, because members are initialised in order of
    // declaration and this one takes its future from it.
    std::shared_future<void> gate_ = open_.get_future().share();
    bool released_ = false;
};

TEST_F(CollabOperations, AStopThatWaitsOnItsShutdownHoldsUpNoPollAndNoTimelineRead) {
    const std::string host_path = folder("host");
    edit_live(host_path, [](ve_core::Project& p) { add_media(p, "/media/clip.wav"); });
    started_code(host_path);

    StalledRuntime stalled;
    // Runs on its own thread because the call is expected to block until the runtime is released.
    auto stopping = std::async(std::launch::async, [] { return call_void(&ve_ffi_fn_collab_stop).code; });
    // The record goes at once; the shutdown after it cannot finish while the runtime is held.
    auto poll = std::async(std::launch::async, [] {
        // Gives up after sixty seconds of real time, so a record that is not removed shows up as a
        // failed check and not as an endless loop.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (info().active && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return info().active;
    });
    ASSERT_EQ(poll.wait_for(60s), std::future_status::ready) << "collab_info waited on the stop";
    EXPECT_FALSE(poll.get());
    // The timeline read takes the collaboration lock for its media: it does not wait either.
    auto read = std::async(std::launch::async,
                           [&] { return call_returning(&ve_ffi_fn_current_timeline, arg(host_path)); });
    ASSERT_EQ(read.wait_for(60s), std::future_status::ready) << "current_timeline waited on the stop";
    auto timeline = read.get();
    ASSERT_EQ(timeline.code, 0);
    // No copy of this file was received from a peer, so the timeline shows the item's stored path,
    // even though no such file was made here.
    EXPECT_EQ(result_of<FfiTimeline>(timeline).media.at(0).path, "/media/clip.wav");
    // This makes the two checks above mean something: the stop was still waiting on its shutdown
    // while the poll and the read came back.
    EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout) << "the stop did not wait on its shutdown";

    stalled.release();
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(stopping.get(), 0);
    EXPECT_EQ(info().state, "offline");
}

// A collaboration link whose export breaks, as a broken invariant in the document would.
class BrokenLink final : public ve_collab::ProjectLink {
public:
    ve_core::expected<bool, std::string> import_update(std::span<const std::uint8_t>) override { return false; }
    std::optional<ve_collab::Bytes> export_update(bool) override {
        // The exception leaves through the broadcaster task that asked for the export, so it tests
        // how the session deals with a task that throws.
        throw std::runtime_error("document export broke");
    }
    ve_core::expected<std::vector<ve_core::MediaItem>, std::string> media_items() override {
        return std::vector<ve_core::MediaItem>{};
    }
};

TEST_F(CollabOperations, ASessionTaskThatThrowsFailsTheSessionWithItsText) {
    ve_core::log::Capture logs;
    const std::string host_path = folder("host");
    // Goes below the C entry point because that one takes no link of the caller's. The session is
    // still recorded for the process, so info() and stop() work on it.
    auto code = ve_collab::collab_start(host_path, std::make_shared<BrokenLink>());
    ASSERT_TRUE(code.has_value()) << code.error();
    // No joiner is needed: the broadcaster asks for an export by itself, and its failure moves the
    // state away from waiting.
    ASSERT_TRUE(eventually([] { return info().state != "waiting"; }, 60s));
    const FfiCollabInfo failed = info();
    // A failed session keeps its record, with the exception's text in the state, until it is
    // stopped.
    EXPECT_TRUE(failed.active);
    EXPECT_EQ(failed.state, "failed: document export broke");
    EXPECT_TRUE(logs.contains("ve_core::runtime", spdlog::level::err,
                              "task collab update broadcaster failed: document export broke"));
    stop();
    EXPECT_EQ(info().state, "offline");
}

TEST_F(CollabOperations, APeersEditWhoseFileWriteFailsStillCountsAsAChange) {
    const std::string path = folder("project");
    edit_live(path, [](ve_core::Project& p) { p.name = "shared"; });
    // A peer's copy of the project adds a marker: its update is what arrives.
    auto peer = ve_project::load_project_vesk(path);
    ASSERT_TRUE(peer.has_value());
    ve_core::Project edited = peer->project;
    edited.sequences.at(edited.active_sequence_index).markers.push_back(ve_core::Marker::make("from the peer", 2));
    ASSERT_TRUE(peer->session->save_project(edited).has_value());
    auto update = peer->session->export_snapshot(true);
    ASSERT_TRUE(update.has_value());
    // Read after the peer's save, which works on the same folder, so these are the bytes that must
    // still be there when the import has failed to write.
    const std::string before = file_bytes(fs::path(path) / "project.vesk");

    // The working file cannot be replaced.
    ve_project::testing::BlockedWorkingFile blocked{fs::path(path)};
    ve_core::log::Capture logs;
    RegistryProjectLink link(path);
    const std::span<const std::uint8_t> bytes(update->data(), update->size());
    const std::span<const std::uint8_t> one[] = {bytes};
    // The import takes a batch and answers once for each update, hence the array of one.
    auto results = link.import_updates(one);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].has_value()) << results[0].error();
    // True means the document changed. Reporting the failed write as an error or as no change
    // would leave the application showing the old project while the live one has moved on.
    EXPECT_TRUE(*results[0]) << "the document moved, so the application must read it";
    bool warned = false;
    for (const auto& r : logs.records()) {
        warned |= r.level == spdlog::level::warn && r.message.starts_with("[edit_sync] merged a peer's edit, but the working file was not written:");
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(live(path).sequences[0].markers.size(), 1u);
    EXPECT_EQ(blocked.bytes(), before);

    // The next write of the session carries the edit to disk.
    blocked.release();
    // The timeline is read from the live project and so already holds the peer's marker. Saving it
    // with one more gives the two markers expected on disk.
    FfiTimeline tl = result_of<FfiTimeline>(call_returning(&ve_ffi_fn_current_timeline, arg(path)));
    tl.markers.push_back(FfiMarker{"mine", 3, "mine", "#EF4444"});
    ASSERT_EQ(call_void(&ve_ffi_fn_save_timeline, arg(path), arg_value(tl)).code, 0);
    auto stored = ve_project::read_project_vesk_file(fs::path(path) / "project.vesk");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->sequences[0].markers.size(), 2u);
}

// The received copy a media item of this id and stored path reads with.
std::optional<std::string> received_for(std::string id, std::string path) {
    ve_core::MediaItem item;
    item.id = std::move(id);
    item.path = std::move(path);
    return received_media_for(item);
}

TEST_F(CollabOperations, MediaReceivedFromPeersIsFoundByItemThenByFileName) {
    // Without a session, sharing does nothing and nothing is found.
    ASSERT_EQ(call_void(&ve_ffi_fn_collab_share_media, arg("/nowhere/clip.wav")).code, 0);
    EXPECT_EQ(received_for("", "/nowhere/clip.wav"), std::nullopt);

    // The host offers two files: one it knows as item "m1" (under a name neither the
    // item's display name nor its file's), one only by its file name.
    const fs::path media = tmp.path() / "media";
    fs::create_directories(media);
    std::ofstream(media / "clip.wav") << std::string(4096, 'w');
    std::ofstream(media / "take.wav") << std::string(2048, 't');
    auto host = raw_host(folder("raw host"));
    host->serve_project(folder("raw host"));
    // Added by path only, so this file can be found by its name, clip.wav. The next one is also
    // tied to item m1. Their sizes and contents differ, so the checks below can tell which copy
    // came back.
    ASSERT_TRUE(run(ve_collab::add_file(host->session.blob_sync, media / "clip.wav")).has_value());
    ASSERT_TRUE(
        run(ve_collab::add_file_for_sync(host->session.blob_sync, media / "take.wav", "take.wav", {"m1"})).has_value());

    const std::string joiner_path = folder("joiner");
    ASSERT_EQ(join(ve_collab::current_session_code(host->session), joiner_path).code, 0);
    // The join returns with the host's project in; each poll hands the session's
    // peers to blob sync, and new entries raise the revision again.
    EXPECT_GE(info().revision, 1u);
    // No file called clipA.wav is offered, so a match here can only come from the item id.
    ASSERT_TRUE(eventually([] { return received_for("m1", "/elsewhere/clipA.wav").has_value(); }, 60s));
    // The directory is one the host does not have, so only the last part of the path can match.
    ASSERT_TRUE(eventually([] { return received_for("", "/x/clip.wav").has_value(); }, 60s));
    EXPECT_GE(info().revision, 2u);
    auto received = received_for("", "/elsewhere/clip.wav");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(file_bytes(*received), std::string(4096, 'w'));
    auto by_item = received_for("m1", "/elsewhere/clipA.wav");
    ASSERT_TRUE(by_item.has_value());
    EXPECT_EQ(file_bytes(*by_item), std::string(2048, 't'));

    // Items whose files are not on this machine are shown with the received copies,
    // whatever they are called, and a save stores their own paths all the same.
    edit_live(joiner_path, [](ve_core::Project& p) {
        // m1 is found by its id and m2, an id the host did not give, by its file name clip.wav.
        // This covers both ways through a real timeline read.
        for (auto [id, name, path] : {std::tuple{"m1", "clipA", "/elsewhere/clipA.wav"},
                                      std::tuple{"m2", "clip", "/elsewhere/clip.wav"}}) {
            ve_core::MediaItem item;
            item.id = id;
            item.name = name;
            item.path = path;
            item.duration = 1.0;
            p.media_pool.insert_or_assign(item.id, item);
        }
    });
    auto timeline = result_of<FfiTimeline>(call_returning(&ve_ffi_fn_current_timeline, arg(joiner_path)));
    ASSERT_EQ(timeline.media.size(), 2u);
    EXPECT_EQ(timeline.media[0].path, *by_item);
    EXPECT_EQ(timeline.media[1].path, *received);
    // The timeline saved here carries the paths of the received copies. The save must map them
    // back to the stored paths, or the project would end up pointing at files that exist only on
    // this machine.
    timeline.markers.push_back(FfiMarker{"mk", 1, "joiner's", "#EF4444"});
    ASSERT_EQ(call_void(&ve_ffi_fn_save_timeline, arg(joiner_path), arg_value(timeline)).code, 0);
    auto stored = ve_project::read_project_vesk_file(fs::path(joiner_path) / "project.vesk");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->media_pool.at("m1").path, "/elsewhere/clipA.wav");
    EXPECT_EQ(stored->media_pool.at("m2").path, "/elsewhere/clip.wav");
    stop();
    host.reset();

    // Hosting: a file shared after the start reaches a joiner's blob map.
    const std::string code = started_code(folder("host"));
    auto joiner = raw_join(code, folder("raw joiner"));
    // Only blob sync runs on this joiner, with the host as its one source, so the entry awaited
    // below can come only from the host.
    joiner->run_blob_sync({*joiner->session.host_id});
    ASSERT_EQ(call_void(&ve_ffi_fn_collab_share_media, arg((media / "clip.wav").string())).code, 0);
    ASSERT_TRUE(eventually([&] {
        // The map is filled by blob sync on runtime threads, so it is read under its lock.
        std::lock_guard lock(joiner->blob_map->mutex);
        return joiner->blob_map->paths.contains("clip.wav");
    }, 60s));
}

}  // namespace
}  // namespace ve_ffi::test
