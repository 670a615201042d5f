// Copies of one project kept in step through their live sessions, over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "collab_session_support.hpp"
#include "ve_collab/edit_payload.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"
#include "vesk/document/doc_api.hpp"

namespace {

using namespace ve_collab_test;
using namespace std::chrono_literals;
using ve_collab::Bytes;
namespace fs = std::filesystem;

// Runs the update broadcaster and receiver on copies of one project and judges them by the
// recorded export calls, the revision counter, the version vector and the project file. A local
// edit goes in through the link, a tick exports it, and the other copy imports it and then writes
// its file. Some tests start both tasks on every copy; others spawn just one and drive the rest by
// hand, so that batches and ticks can be counted. The copies come from shared_folders and start
// from a common base, without which small updates would have nothing to build on.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Decodes the saved file afresh on each call, so callers see what was written and not what a
// session holds in memory. A failed read throws instead of passing for an empty project.
ve_core::Project on_disk(const fs::path& folder) {
    auto p = ve_project::read_project_vesk_file(folder / "project.vesk");
    if (!p.has_value()) throw std::runtime_error(p.error().message);
    return *p;
}

bool has_clip(const ve_core::Project& p, const std::string& id) {
    // Looks at the first sequence alone and matches by id, so a clip that was moved still counts.
    // A project without sequences makes at(0) throw.
    for (const auto& c : p.sequences.at(0).video_clips) {
        if (c.id == id) return true;
    }
    return false;
}

// The project a document holding `base` reads after importing `updates`.
ve_core::Project applied(const std::string& base, const std::vector<Bytes>& updates) {
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    // The project file's bytes are themselves an importable document. The span only views them, so
    // base must outlive the import.
    const auto* data = reinterpret_cast<const std::uint8_t*>(base.data());
    if (!doc.import(std::span(data, base.size()))) throw std::runtime_error("base");
    for (const Bytes& u : updates) {
        if (!doc.import(u)) throw std::runtime_error("update");
    }
    auto p = ve_project::vesk_codec::read_project(doc);
    if (!p.has_value()) throw std::runtime_error(p.error().message);
    return *p;
}

// Leaving full_every at 0 turns the periodic full export off; a full tick then has to come from
// something else, such as a new peer.
ve_collab::UpdateTiming quick(std::chrono::milliseconds interval, std::uint64_t full_every = 0) {
    ve_collab::UpdateTiming t;
    t.interval = interval;
    t.full_every = full_every;
    return t;
}

TEST(EditSync, AnEditReachesThePeerOnceAndIdleTicksSendNothing) {
    ve_test::TempDir tmp;
    auto folders = shared_folders(tmp.path(), {"a", "b"});
    CollabPeer a = make_host(folders[0]);
    CollabPeer b = make_joiner(folders[1], a);
    a.start_update_tasks(quick(30ms));
    b.start_update_tasks(quick(30ms));
    // The first ticks hand over what each side holds: nothing new to the other.
    ASSERT_TRUE(eventually([&] { return a.link->exports().size() >= 3 && b.link->import_calls() >= 1; }));
    // The first import brought content this copy already had, and that must not move the revision.
    EXPECT_EQ(b.revision(), 0u);

    ve_core::VideoClip clip = test_clip(2.0, 3.0);
    a.link->edit([&](ve_core::Project& p) { p.sequences[0].push_video_clip(clip); });
    ASSERT_TRUE(eventually([&] { return has_clip(on_disk(folders[1]), clip.id); }));
    ASSERT_TRUE(eventually([&] { return b.revision() == 1; }));
    EXPECT_EQ(b.link->version(), a.link->version());

    // Taken after the edit has landed, so the export that carried it lies before this index and
    // the next ten ticks should have nothing to send.
    const std::size_t seen = a.link->exports().size();
    ASSERT_TRUE(eventually([&] { return a.link->exports().size() >= seen + 10; }));
    const auto calls = a.link->exports();
    for (std::size_t i = seen; i < calls.size(); ++i) {
        EXPECT_FALSE(calls[i].bytes.has_value()) << "tick " << i;
        EXPECT_FALSE(calls[i].full);
    }
    EXPECT_EQ(b.revision(), 1u);
    // The revision counts remote changes: the local edit does not move it, and neither does
    // anything coming back from the peer.
    EXPECT_EQ(a.revision(), 0u);
}

TEST(EditSync, OneRevisionStepPerBatchThatChangedTheDocument) {
    ve_test::TempDir tmp;
    // The note about a dropped update, checked further down, is logged at debug level and would
    // otherwise not be captured.
    ve_core::log::set_levels("ve_collab=debug");
    ve_core::log::Capture log;
    auto folders = shared_folders(tmp.path(), {"a", "b"});
    SessionLink source(folders[0]);
    CollabPeer b = make_host(folders[1]);
    // The two leading sevens give the "0707.." that the log check looks for.
    const ve_collab::EndpointId sender{7, 7};

    ASSERT_TRUE(source.export_update(false).has_value());  // the shared base counts as sent
    std::vector<Bytes> updates;
    for (int i = 0; i < 4; ++i) {
        source.edit([&](ve_core::Project& p) { p.sequences[0].push_video_clip(test_clip(i, 1)); });
        // Exporting after every edit gives each update just one new clip. Each builds on the one
        // before, so they have to be imported in this order.
        updates.push_back(*source.export_update(false));
    }
    auto payload = [](ve_collab::EditPayloadKind kind, const Bytes& body) {
        return ve_collab::make_edit_payload(kind, body);
    };
    const Bytes presence = payload(ve_collab::EditPayloadKind::Presence, Bytes{'{', '}'});
    // An ASSERT inside a lambda returns from the lambda alone; a failed push is reported but the
    // test goes on.
    auto push = [&](const Bytes& p) { ASSERT_TRUE(run(b.sync->edits().push({sender, p, {}}))); };

    // Queued before the receiver starts, so they make one batch; the odd kinds
    // and the empty payload are passed over.
    push(payload(ve_collab::EditPayloadKind::Update, updates[0]));
    push(presence);
    push(Bytes{});
    push(payload(ve_collab::EditPayloadKind::Update, updates[1]));
    push(Bytes{0x02, 0x01});
    push(Bytes{0xff});
    push(presence);
    push(payload(ve_collab::EditPayloadKind::Update, updates[2]));
    ve_core::runtime::engine_runtime().spawn(ve_collab::run_update_receiver(b.link, b.handles, b.sync, quick(30ms)));
    // Eight payloads were queued: three updates, two presences, one empty and two of other kinds.
    // They should give three imports and two presence records, yet a single revision step for the
    // whole batch.
    ASSERT_TRUE(eventually([&] { return b.revision() == 1 && b.presence->records().size() == 2; }));
    EXPECT_EQ(b.link->import_calls(), 3u);
    EXPECT_EQ(b.presence->records().at(0), "{}");

    // Presence alone, and an update already held, change nothing.
    const fs::path file = folders[1] / "project.vesk";
    const std::string bytes_before = file_bytes(file);
    // The write time catches a rewrite with identical content, which comparing bytes would miss.
    const auto time_before = fs::last_write_time(file);
    const vesk::VersionVector version_before = b.link->version();
    push(presence);
    push(payload(ve_collab::EditPayloadKind::Update, updates[1]));
    ASSERT_TRUE(eventually([&] { return b.link->import_calls() == 4; }));
    // That nothing happens cannot be polled for, so allow several 30 ms intervals for a stray
    // write or revision step to show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(b.revision(), 1u);
    EXPECT_EQ(b.link->version(), version_before);
    EXPECT_EQ(file_bytes(file), bytes_before);
    EXPECT_EQ(fs::last_write_time(file), time_before);

    // Garbage is dropped with a note; the next good update still imports.
    push(payload(ve_collab::EditPayloadKind::Update, Bytes{'j', 'u', 'n', 'k'}));
    // The count includes imports that fail, so it rises from 4 to 5 even for garbage.
    ASSERT_TRUE(eventually([&] { return b.link->import_calls() == 5; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(b.revision(), 1u);
    EXPECT_EQ(b.link->version(), version_before);
    EXPECT_EQ(file_bytes(file), bytes_before);
    bool noted = false;
    for (const auto& r : log.records()) {
        noted |= r.target == "ve_collab::sync_edits" && r.level == spdlog::level::debug &&
                 r.message.rfind("Dropped update from 0707..: import remote: ", 0) == 0;
    }
    EXPECT_TRUE(noted);
    push(payload(ve_collab::EditPayloadKind::Update, updates[3]));
    ASSERT_TRUE(eventually([&] { return b.revision() == 2; }));
    // One clip from each of the four updates: the duplicate of updates[1] added none, and the
    // garbage did not stop the last one.
    EXPECT_EQ(on_disk(folders[1]).sequences[0].video_clips.size(), 4u);
    ve_core::log::set_levels("info");
}

TEST(EditSync, APeerThatConnectsGetsEverythingOnTheNextTick) {
    ve_test::TempDir tmp;
    auto folders = shared_folders(tmp.path(), {"h", "j1", "j2"});
    CollabPeer h = make_host(folders[0]);
    CollabPeer j1 = make_joiner(folders[1], h);
    // The broadcaster must find this joiner on its very first tick, or calls[0] would not be the
    // full one.
    ASSERT_TRUE(eventually([&] { return h.sync->peers().size() == 1; }));
    ve_core::runtime::engine_runtime().spawn(ve_collab::run_update_broadcaster(h.link, h.handles, h.sync, quick(20ms)));
    ASSERT_TRUE(eventually([&] { return h.link->exports().size() >= 6; }));
    auto calls = h.link->exports();
    EXPECT_TRUE(calls[0].full);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_FALSE(calls[i].full) << i;

    // A second joiner: one full tick for it, then quiet again.
    const std::size_t before = h.link->exports().size();
    CollabPeer j2 = make_joiner(folders[2], h);
    ASSERT_TRUE(eventually([&] { return h.sync->peers().size() == 2; }));
    ASSERT_TRUE(eventually([&] { return h.link->exports().size() >= before + 8; }));
    calls = h.link->exports();
    int full = 0;
    // Adds up booleans. A total above 1 would mean the joiner is still treated as new on later
    // ticks.
    for (std::size_t i = before; i < calls.size(); ++i) full += calls[i].full;
    EXPECT_EQ(full, 1);
    // Clears the flag shared with the hand-spawned broadcaster; the store does not wait for the
    // task to end.
    h.handles.running->store(false);
}

TEST(EditSync, BroadcasterSendsFullHistoryEvery38thTickAndForNewPresence) {
    ve_test::TempDir tmp;
    auto folders = shared_folders(tmp.path(), {"a", "other"});
    CollabPeer a = make_host(folders[0]);
    SessionLink other(folders[1]);
    const std::string base = file_bytes(folders[0] / "project.vesk");
    // Uses up the export of the shared base, so that ordinary ticks have nothing to send. The call
    // is itself recorded, which is why start is read afterwards.
    ASSERT_TRUE(a.link->export_update(false).has_value());
    const std::size_t start = a.link->exports().size();
    ve_core::runtime::engine_runtime().spawn(ve_collab::run_update_broadcaster(a.link, a.handles, a.sync, quick(5ms, 38)));

    ASSERT_TRUE(eventually([&] { return a.link->exports().size() >= start + 40; }));
    auto calls = a.link->exports();
    for (std::size_t tick = 1; tick <= 40; ++tick) {
        // Ticks count from 1 and the list from 0, so tick 38 is calls[start + 37]. No peer is
        // connected here, so the first tick is not full as it is in the joiner test.
        const ExportCall& c = calls[start + tick - 1];
        EXPECT_EQ(c.full, tick == 38) << "tick " << tick;
        EXPECT_EQ(c.bytes.has_value(), tick == 38) << "tick " << tick;
    }
    // A full export carries bytes even with nothing new, and importing it over the base must leave
    // the project as it was.
    EXPECT_EQ(applied(base, {*calls[start + 37].bytes}).name, "Shared");

    // A presence id not seen before makes the next tick full, once.
    const std::size_t before_presence = a.link->exports().size();
    a.presence->set_ids({"0123456789ab"});
    ASSERT_TRUE(eventually([&] { return a.link->exports().size() >= before_presence + 6; }));
    calls = a.link->exports();
    int full = 0;
    // The window begins just after tick 40 and the next periodic full tick is due at 76, so the
    // one counted here comes from the new presence id.
    for (std::size_t i = before_presence; i < before_presence + 6; ++i) full += calls[i].full;
    EXPECT_EQ(full, 1);

    // A remote import followed by a local edit: the edit goes out, the import does not.
    ASSERT_TRUE(other.export_update(false).has_value());
    other.edit([](ve_core::Project& p) { p.sequences[0].name = "Remote"; });
    const Bytes remote = *other.export_update(false);
    const std::size_t before_import = a.link->exports().size();
    ASSERT_TRUE(a.link->import_update(remote).value());
    a.link->edit([](ve_core::Project& p) { p.name = "Local"; });
    ASSERT_TRUE(eventually([&] {
        auto now = a.link->exports();
        for (std::size_t i = before_import; i < now.size(); ++i) {
            // Full exports are skipped because they carry the whole history, the imported change
            // included, and would prove nothing about forwarding.
            if (now[i].bytes && !now[i].full) return true;
        }
        return false;
    }));
    std::vector<Bytes> sent;
    calls = a.link->exports();
    for (std::size_t i = before_import; i < calls.size(); ++i) {
        if (calls[i].bytes && !calls[i].full) sent.push_back(*calls[i].bytes);
    }
    // The peer the import came from holds its own change: with it, the edit reads.
    std::vector<Bytes> at_origin = {remote};
    // The rename goes in first because the local edit was made on top of it.
    at_origin.insert(at_origin.end(), sent.begin(), sent.end());
    EXPECT_EQ(applied(base, at_origin).name, "Local");
    // What was sent does not carry the imported change itself.
    EXPECT_EQ(applied(base, sent).sequences[0].name, applied(base, {}).sequences[0].name);

    a.handles.running->store(false);
}

// One user's random edits, as the editor saves them.
void random_edits(SessionLink& link, unsigned seed, int count) {
    // A fixed seed repeats the random draws, but not the whole run: imports arriving in between
    // change the project that the edits act on.
    std::mt19937 rng(seed);
    // Returns 0 to n - 1. Calling it with 0 would wrap n - 1 round to a huge bound, hence the
    // empty checks before picking a clip.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int i = 0; i < count; ++i) {
        const int kind = static_cast<int>(pick(5));
        // Times run from 0.0 to 59.9 in steps of a tenth.
        const double t = static_cast<double>(pick(600)) / 10.0;
        // Indexes are drawn inside the callback, against the project being edited, because an
        // import may have changed the clip count since the last edit.
        link.edit([&](ve_core::Project& p) {
            auto& seq = p.sequences[0];
            switch (kind) {
                case 0:
                    seq.push_video_clip(test_clip(t, 1.5));
                    break;
                case 1:
                    if (!seq.video_clips.empty()) seq.video_clips[pick(seq.video_clips.size())].timeline_start = t;
                    break;
                case 2:
                    if (!seq.video_clips.empty()) {
                        seq.video_clips.erase(seq.video_clips.begin() + static_cast<long>(pick(seq.video_clips.size())));
                    }
                    break;
                case 3:
                    // Seed and counter keep names apart between users, for example "m11-0" and
                    // "m22-0".
                    seq.add_marker(ve_core::Marker::make("m" + std::to_string(seed) + "-" + std::to_string(i), t));
                    break;
                default:
                    // The first text edit creates a clip and later ones rewrite its text, so users
                    // compete for the same field. Two copies may each create one before hearing of
                    // the other.
                    if (seq.text_clips.empty()) seq.push_text_clip(ve_core::TextClip::make(0, "title", t, 2.0));
                    else seq.text_clips[pick(seq.text_clips.size())].text = "text " + std::to_string(seed * 1000 + i);
                    break;
            }
        });
        // Pauses of 0 to 50 ms against a 100 ms tick let several edits share one export.
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(51)));
    }
}

TEST(EditSync, ThreeCopiesConvergeThroughTheHostWithoutFullTicks) {
    ve_test::TempDir tmp;
    auto folders = shared_folders(tmp.path(), {"h", "j1", "j2"});
    CollabPeer h = make_host(folders[0]);
    CollabPeer j1 = make_joiner(folders[1], h);
    CollabPeer j2 = make_joiner(folders[2], h);
    ASSERT_TRUE(eventually([&] { return h.sync->peers().size() == 2; }));
    // No full tick: past the first one for the newly connected joiners, whatever
    // reaches a joiner from the other went through the host's forwarding.
    for (CollabPeer* p : {&h, &j1, &j2}) p->start_update_tasks(quick(100ms, 0));

    // Before the storm, one joiner's edit reaches the other joiner.
    ve_core::VideoClip first = test_clip(0.5, 1.0);
    j1.link->edit([&](ve_core::Project& p) { p.sequences[0].push_video_clip(first); });
    ASSERT_TRUE(eventually([&] { return has_clip(on_disk(folders[2]), first.id); }, 10s));

    std::vector<std::thread> users;
    users.emplace_back([&] { random_edits(*h.link, 11, 200); });
    users.emplace_back([&] { random_edits(*j1.link, 22, 200); });
    users.emplace_back([&] { random_edits(*j2.link, 33, 200); });
    // Versions are compared after the last edit, since a target that still moves could match for a
    // moment and then drift apart.
    for (auto& u : users) u.join();

    ASSERT_TRUE(eventually(
        [&] {
            // One reading of the host's version serves both comparisons, so a match means that
            // both joiners equal the same state.
            auto v = h.link->version();
            return j1.link->version() == v && j2.link->version() == v;
        },
        60s));
    // Equal histories read as one project at once.
    const ve_core::Project host_project = h.link->project();
    EXPECT_EQ(j1.link->project(), host_project);
    EXPECT_EQ(j2.link->project(), host_project);
    // A copy's history moves when an import merges, its file when the write that
    // follows lands: every file ends up holding that project.
    EXPECT_TRUE(eventually(
        [&] {
            return on_disk(folders[0]) == host_project && on_disk(folders[1]) == host_project &&
                   on_disk(folders[2]) == host_project;
        },
        30s));
    // The host's first tick sends everything to the two joiners it has not served
    // yet; after that, nothing full.
    const auto calls = h.link->exports();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls[0].full);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_FALSE(calls[i].full) << i;
}

}  // namespace
