// How a store groups its entries into blocks: a function of the entries alone, so
// stores holding the same entries save the same bytes whatever their saves and reloads
// were, while a save still re-encodes only the blocks near its edits.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <random>

#include "kv_test_util.hpp"
#include "vesk/history/kv/block_boundary.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace vesk {
namespace {

using testing::b;
using testing::s;
using testing::text;

constexpr std::size_t kBlockSize = 4096;

std::unique_ptr<MemKvStore> new_store() {
    return std::make_unique<MemKvStore>(kBlockSize, CompressionType::LZ4, false);
}

SharedBytes save(MemKvStore& kv) {
    auto bytes = kv.export_all();
    EXPECT_TRUE(bytes.has_value()) << bytes.error().display();
    return bytes.has_value() ? *bytes : SharedBytes();
}

// A store loaded from `bytes`, as a document reopened from its file holds it.
std::unique_ptr<MemKvStore> reloaded(const SharedBytes& bytes) {
    auto kv = new_store();
    EXPECT_TRUE(kv->import_all(bytes).has_value());
    return kv;
}

std::vector<std::string> block_last_keys(const SharedBytes& bytes) {
    auto t = SsTable::import_all(bytes, true);
    EXPECT_TRUE(t.has_value());
    std::vector<std::string> out;
    if (t.has_value())
        for (const BlockMeta& m : t->meta()) out.push_back(text(m.end_key()));
    return out;
}

struct Profile {
    const char* name;
    std::function<std::size_t(std::mt19937&)> value_len;
};

// Small records, records near the block size, and a mix with large values.
const std::vector<Profile>& profiles() {
    static const std::vector<Profile> p = {
        {"small", [](std::mt19937& rng) { return 1 + rng() % 120; }},
        {"near the block size", [](std::mt19937& rng) { return 800 + rng() % 3400; }},
        {"mixed with large values",
         [](std::mt19937& rng) { return rng() % 20 == 0 ? 4000 + rng() % 6000 : 1 + rng() % 900; }},
    };
    return p;
}

std::string random_key(std::mt19937& rng) {
    // Keys of several lengths sharing prefixes, as ids and container keys do.
    return fmt::format("{}{:04}{}", "abc"[rng() % 3], rng() % 3000, std::string(rng() % 3, 'x'));
}

std::string random_value(std::mt19937& rng, const Profile& p) {
    std::string v(p.value_len(rng), ' ');
    for (char& c : v) c = "abcdefgh"[rng() % 8];
    return v;
}

// One store edited in random batches, saved after some and reloaded from its own save
// now and then; the final save is compared with stores that reached the same entries
// along other paths.
TEST(BlockGrouping, SameEntriesGiveTheSameBytesWhateverTheSavesAndReloads) {
    for (const Profile& p : profiles()) {
        for (unsigned seed = 0; seed < 6; ++seed) {
            SCOPED_TRACE(fmt::format("{}, seed {}", p.name, seed));
            std::mt19937 rng(seed);
            std::map<std::string, std::string> model;
            // Three histories of the same edits: saving after every batch, saving now
            // and then with reloads, and saving once at the end.
            auto every = new_store();
            auto some = new_store();
            auto once = new_store();
            for (int batch = 0; batch < 40; ++batch) {
                const int edits = 1 + static_cast<int>(rng() % (batch < 4 ? 200 : 12));
                for (int k = 0; k < edits; ++k) {
                    const std::string key = random_key(rng);
                    if (rng() % 5 == 0) {
                        model.erase(key);
                        for (auto* kv : {every.get(), some.get(), once.get()}) (void)kv->remove(s(key));
                    } else {
                        const std::string value = random_value(rng, p);
                        model[key] = value;
                        for (auto* kv : {every.get(), some.get(), once.get()}) kv->set(s(key), b(value));
                    }
                }
                (void)save(*every);
                if (rng() % 3 == 0) {
                    const SharedBytes bytes = save(*some);
                    if (rng() % 2 == 0) some = reloaded(bytes);
                }
            }
            const SharedBytes want = save(*once);
            EXPECT_EQ(save(*every), want);
            EXPECT_EQ(save(*some), want);
            // A store given the entries in one go, and one loaded from another's save.
            auto fresh = new_store();
            for (const auto& [k, v] : model) fresh->set(s(k), b(v));
            EXPECT_EQ(save(*fresh), want);
            EXPECT_EQ(save(*reloaded(want)), want);
            // Several tables merged by a scan group their entries the same way.
            auto layered = new_store();
            std::size_t half = 0;
            auto lower = new_store();
            for (const auto& [k, v] : model)
                if (half++ % 2 == 0) lower->set(s(k), b(v));
            ASSERT_TRUE(layered->import_all(save(*lower)).has_value());
            ASSERT_TRUE(layered->import_all(want).has_value());
            EXPECT_EQ(save(*layered), want);

            auto table = SsTable::import_all(want, true);
            ASSERT_TRUE(table.has_value());
            std::map<std::string, std::string> got;
            auto back = reloaded(want);
            auto scan = back->scan(Bound::unbounded(), Bound::unbounded());
            ASSERT_TRUE(scan.has_value());
            while (true) {
                auto e = (*scan)->next();
                ASSERT_TRUE(e.has_value());
                if (!e->has_value()) break;
                got[text((*e)->first)] = text((*e)->second);
            }
            EXPECT_EQ(got, model);
        }
    }
}

// Blocks average about the block size (compression and point reads were tuned for
// it; large values in between cut blocks short) and stay under the longest payload;
// large values stand alone.
TEST(BlockGrouping, BlocksAverageTheBlockSizeAndStayUnderTheLongest) {
    for (const Profile& p : profiles()) {
        SCOPED_TRACE(p.name);
        std::mt19937 rng(3);
        auto kv = new_store();
        for (int i = 0; i < 6000; ++i) kv->set(s(fmt::format("key{:06}", i)), b(random_value(rng, p)));
        auto table = SsTable::import_all(save(*kv), true);
        ASSERT_TRUE(table.has_value());
        std::size_t normal = 0;
        std::size_t payload = 0;
        for (std::size_t i = 0; i < table->block_count(); ++i) {
            auto block = table->read_block(i);
            ASSERT_TRUE(block.has_value());
            if ((*block)->is_large()) {
                EXPECT_GT((*block)->payload_len(), kBlockSize);
                continue;
            }
            ++normal;
            payload += (*block)->payload_len();
            EXPECT_LE((*block)->payload_len(), max_block_len(kBlockSize));
        }
        ASSERT_GT(normal, 10u);
        const double mean = static_cast<double>(payload) / static_cast<double>(normal);
        EXPECT_GT(mean, 0.7 * kBlockSize);
        EXPECT_LT(mean, 1.5 * kBlockSize);
    }
}

// A store whose entries grow at the end, as a history does, re-encodes only its last
// blocks on each save and decodes only those of a loaded table.
TEST(BlockGrouping, AppendsReencodeOnlyTheLastBlocks) {
    std::mt19937 rng(5);
    auto kv = new_store();
    int next = 0;
    for (; next < 3000; ++next) kv->set(s(fmt::format("id{:06}", next)), b(std::string(20 + rng() % 200, 'v')));
    auto loaded = reloaded(save(*kv));
    std::shared_ptr<const SsTable> table = loaded->ss_table().front();
    ASSERT_GT(table->block_count(), 40u);
    for (int save_no = 0; save_no < 30; ++save_no) {
        for (int k = 0; k < 3; ++k, ++next)
            loaded->set(s(fmt::format("id{:06}", next)), b(std::string(20 + rng() % 200, 'v')));
        (void)save(*loaded);
        EXPECT_LE(loaded->last_export_stats().blocks_encoded, 2u) << "save " << save_no;
    }
    // Only the first save read the loaded table, and only its last block.
    EXPECT_LE(table->block_decodes(), 1u);
}

// The grouping of a fixed table: peers of different builds save the same bytes only
// while this stays as it is.
TEST(BlockGrouping, FixedEntriesEndTheirBlocksAtTheSameKeys) {
    auto kv = new_store();
    for (int i = 0; i < 400; ++i)
        kv->set(s(fmt::format("key{:05}", i)), b(std::string(20 + (i * 37) % 90, static_cast<char>('a' + i % 26))));
    kv->set(s("key00100a"), b(std::string(5000, 'L')));
    EXPECT_EQ(block_last_keys(save(*kv)), (std::vector<std::string>{"key00038", "key00097", "key00100", "key00100a",
                                                                   "key00137", "key00250", "key00365", "key00399"}));
}

}  // namespace
}  // namespace vesk
