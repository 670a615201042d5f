// Writes of the working file that callers finish after releasing their lock:
// they land in the order their snapshots were taken, a newer snapshot stands in
// for older ones, and nobody is told of a write that did not happen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ve_project/session/project_session.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every write replaces the file by a rename, so a new inode tells a new write.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::shared_ptr<ProjectSession> open_ok(const fs::path& folder) {
    auto opened = load_project_vesk(folder);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? opened->session : nullptr;
}

// A peer's session that hands out one update per named edit.
struct Peer {
    std::shared_ptr<ProjectSession> session;
    vesk::ByteVec rename(const std::string& name) {
        auto p = session->project();
        EXPECT_TRUE(p.has_value());
        p->name = name;
        EXPECT_TRUE(session->save_project(*p).has_value());
        auto update = session->export_snapshot(false);
        EXPECT_TRUE(update.has_value());
        return update ? *update : vesk::ByteVec{};
    }
};

std::string name_on_disk(const fs::path& folder) {
    auto p = read_project_vesk_file(folder / "project.vesk");
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return p ? p->name : std::string();
}

vesk::VersionVector version_on_disk(const fs::path& folder) {
    auto opened = load_project_vesk(folder);
    return opened ? opened->session->doc().oplog_vv() : vesk::VersionVector{};
}

bool covers(const vesk::VersionVector& a, const vesk::VersionVector& b) {
    for (const auto& [peer, counter] : b.entries()) {
        if (a.get(peer) < counter) return false;
    }
    return true;
}

struct Fixture {
    ve_test::TempDir tmp;
    fs::path folder = tmp.mkdir("target");
    std::shared_ptr<ProjectSession> target = open_ok(folder);
    Peer peer{open_ok(tmp.mkdir("peer"))};

    PendingFileWrite merge(const std::string& name) {
        auto merged = target->merge_remote(peer.rename(name));
        EXPECT_TRUE(merged.has_value()) << (merged ? "" : merged.error().message);
        EXPECT_TRUE(merged && merged->has_value());
        return **merged;
    }
};

TEST(WorkingFileWrites, NewestWaitingSnapshotStandsInForOlderOnes) {
    Fixture f;
    std::vector<PendingFileWrite> pending;
    for (const char* name : {"one", "two", "three"}) pending.push_back(f.merge(name));
    EXPECT_FALSE(fs::exists(f.folder / "project.vesk"));  // nothing written before a write is asked for

    ASSERT_TRUE(pending[0].write().has_value());
    EXPECT_EQ(name_on_disk(f.folder), "three");
    const ino_t written = inode_of(f.folder / "project.vesk");
    for (const PendingFileWrite& later : pending) ASSERT_TRUE(later.write().has_value());
    EXPECT_EQ(inode_of(f.folder / "project.vesk"), written);  // one write carried all three
}

TEST(WorkingFileWrites, ALateWriteNeverLandsOverANewerSave) {
    Fixture f;
    PendingFileWrite from_peer = f.merge("from the peer");
    auto mine = f.target->project();
    ASSERT_TRUE(mine.has_value());
    mine->name = "saved after";
    ASSERT_TRUE(f.target->save_project(*mine).has_value());
    ASSERT_TRUE(from_peer.write().has_value());
    EXPECT_EQ(name_on_disk(f.folder), "saved after");
}

TEST(WorkingFileWrites, FailuresReachEveryWaiterTheWriteCarried) {
    Fixture f;
    PendingFileWrite first = f.merge("first");
    PendingFileWrite second = f.merge("second");
    fs::remove_all(f.folder);  // no folder is made again: the write fails
    auto failed = first.write();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message.rfind("create tmp: ", 0), 0u) << failed.error().message;
    auto also = second.write();
    ASSERT_FALSE(also.has_value());
    EXPECT_EQ(also.error(), failed.error());

    // A later write that succeeds carries everything before it.
    fs::create_directories(f.folder);
    PendingFileWrite third = f.merge("third");
    ASSERT_TRUE(third.write().has_value());
    EXPECT_EQ(name_on_disk(f.folder), "third");
}

TEST(WorkingFileWrites, ClosedSessionWritesNothingMore) {
    Fixture f;
    PendingFileWrite before_close = f.merge("pending");
    f.target->close_file();
    auto refused = before_close.write();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "write project.vesk: the project was closed");
    auto p = f.target->project();
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(f.target->save_project(*p).has_value());
    EXPECT_FALSE(fs::exists(f.folder / "project.vesk"));
}

// Merges under one lock, writes outside it, from several threads at once, as
// the collaboration receiver and the editor's saves do: the file ends as the
// document ends, and every caller told success finds its change on disk.
TEST(WorkingFileWrites, ConcurrentMergesAndSavesEndWithTheDocumentOnDisk) {
    Fixture f;
    std::vector<vesk::ByteVec> updates;
    for (int i = 0; i < 40; ++i) updates.push_back(f.peer.rename("peer " + std::to_string(i)));
    std::mutex lock;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < 40; i += 4) {
                std::optional<PendingFileWrite> pending;
                vesk::VersionVector merged_version;
                {
                    std::lock_guard held(lock);
                    auto merged = f.target->merge_remote(updates[i]);
                    merged_version = f.target->doc().oplog_vv();
                    if (!merged.has_value()) ++failures;
                    else if (*merged) pending = **merged;
                    if (i % 8 == 0) {
                        auto p = f.target->project();
                        p->sequences[0].name = "local " + std::to_string(i);
                        if (!f.target->save_project(*p).has_value()) ++failures;
                    }
                }
                if (pending && !pending->write().has_value()) ++failures;
                // What this thread merged is on disk once its write returned.
                if (pending && !covers(version_on_disk(f.folder), merged_version)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto final_doc = f.target->project();
    ASSERT_TRUE(final_doc.has_value());
    auto on_disk = read_project_vesk_file(f.folder / "project.vesk");
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(*on_disk, *final_doc);
    EXPECT_EQ(on_disk->name, "peer 39");
}

}  // namespace
}  // namespace ve_project
