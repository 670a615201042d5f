// The container record readers' fuzz entry points, run on a fixed seed: bounded numbers
// of mutated inputs from the seed records in tests/data/fuzz_seeds/<target>/. Every
// input must be read or refused with an error value; nothing may throw or crash. The
// seeds are records written by the writers here, and stay equal to what they write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk_test/seeded_mutation_run.hpp"
#include "vesk_test/seed_mutation.hpp"
#include "entries/states/states_entries.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk {
namespace {

// target → seed name → bytes, all made by the writers.
std::map<std::string, std::map<std::string, ByteVec>> written_seeds() {
    // Keyed by fuzz target, then by file name. The outer keys double as directory names under the
    // seed directory and must match the target names passed to run_mutations below, so renaming
    // one means renaming both.
    std::map<std::string, std::map<std::string, ByteVec>> out;
    const ContainerIdx list_idx = ContainerIdx::from_index_and_type(0, ContainerType::List);
    const ContainerIdx map_idx = ContainerIdx::from_index_and_type(1, ContainerType::Map);

    // The two extremes for the list reader: a payload with no elements, and one whose values,
    // peers and lamports vary as widely as the loop below makes them.
    ListState empty(list_idx);
    ListState mixed(list_idx);
    // Values cycle through four kinds by i % 4: a string, a child container id, a double, and a
    // nested list holding an integer and a null. Twelve rounds give three of each.
    for (int i = 0; i < 12; ++i) {
        VeskValue v = i % 4 == 0   ? VeskValue::string("clip" + std::to_string(i))
                      : i % 4 == 1 ? VeskValue(ContainerID::normal(5, i, ContainerType::Map))
                      : i % 4 == 2 ? VeskValue(1.25 * i)
                                   : VeskValue::list({VeskValue(i), VeskValue()});
        // Position i / 2 runs 0, 0, 1, 1, 2, 2 and so on, so elements land in the middle and list
        // order differs from id order. The first six ids use the small peer 5, the others one that
        // needs more than 32 bits, and every lamport is above the signed 32-bit range.
        mixed.insert(static_cast<std::uint64_t>(i / 2), std::move(v), IdFull{i < 6 ? 5u : 0xFFFFFFFF00ull, 3000000000u + i, i});
    }
    for (auto* st : {&empty, &mixed}) {
        ByteVec b;
        st->write_snapshot(b);
        out["vesk_list_payload"][st == &empty ? "empty.bin" : "mixed.bin"] = b;
    }
    // Samples of a few decimals, written as runs, around a value of another kind.
    ListState samples(list_idx);
    // The formula gives hundredths in a scattered order, such as 9.19 for i = 1 and 8.38 for i =
    // 2. The string at 17 leaves 17 numbers before it and 22 after it.
    for (int i = 0; i < 40; ++i) {
        VeskValue v = i == 17 ? VeskValue::string("cue") : VeskValue(static_cast<double>((i * 7919) % 1000) / 100.0);
        samples.insert(static_cast<std::uint64_t>(i), std::move(v), IdFull{5, 100u + i, i});
    }
    {
        ByteVec b;
        samples.write_snapshot(b);
        out["vesk_list_payload"]["samples.bin"] = b;
    }

    MapState map(map_idx);
    map.apply_local_op(RawOpContent(OpContent(MapKeySet{"name", VeskValue::string("cut")})), IdFull{7, 1, 0});
    map.apply_local_op(RawOpContent(OpContent(MapKeySet{"gone", VeskValue(1)})), IdFull{3, 2, 0});
    // The same peer set this key at lamport 2, so the delete at lamport 4 is the later write and
    // the key ends without a value. That gives the seed a deleted entry beside the live ones.
    map.apply_local_op(RawOpContent(OpContent(MapKeySet{"gone", std::nullopt})), IdFull{3, 4, 0});
    map.apply_local_op(
        RawOpContent(OpContent(MapKeySet{"tracks", VeskValue(ContainerID::normal(7, 9, ContainerType::List))})),
        IdFull{7, 5, 0});
    {
        ByteVec b;
        map.encode(b);
        out["vesk_map_payload"]["mixed.bin"] = b;
        ByteVec e;
        MapState(map_idx).encode(e);
        out["vesk_map_payload"]["empty.bin"] = e;
    }

    {
        // The header writer appends to the buffer, so the payload must be written straight after
        // it. Reusing the list and map built above makes these seeds whole records, not bare
        // headers.
        ByteVec root;
        record::write_header(root, ContainerType::List, 1, std::nullopt);
        mixed.write_snapshot(root);
        out["vesk_record_header"]["root_list.bin"] = root;
        ByteVec child;
        record::write_header(child, ContainerType::Map, 2, ContainerID::root("project", ContainerType::Map));
        map.encode(child);
        out["vesk_record_header"]["child_map.bin"] = child;
        ByteVec text;
        // A text record here carries only its string after the header, with no state part behind
        // it.
        record::write_header(text, ContainerType::Text, 3, ContainerID::normal(7, 3, ContainerType::Map));
        compact::write_str(text, "title");
        out["vesk_record_header"]["text.bin"] = text;
        ByteVec counter;
        // The negative counter in the parent id makes the seed cover signed counters in headers
        // too.
        record::write_header(counter, ContainerType::Counter, 2, ContainerID::normal(1, -4, ContainerType::List));
        CounterState(ContainerIdx::from_index_and_type(2, ContainerType::Counter), 1.5).encode(counter);
        out["vesk_record_header"]["counter.bin"] = counter;
        ByteVec unknown;
        record::write_header(unknown, ContainerType::unknown(9), 1, std::nullopt);
        // An unknown kind has no payload layout to follow, so arbitrary bytes serve. The largest
        // is 36 * 7 = 252, which still fits in a byte.
        for (int i = 0; i < 37; ++i) unknown.push_back(static_cast<std::uint8_t>(i * 7));
        out["vesk_record_header"]["unknown.bin"] = unknown;
    }
    {
        const ContainerIdx tree_idx = ContainerIdx::from_index_and_type(4, ContainerType::Tree);
        TreeState empty_tree(tree_idx, 1);
        ByteVec e;
        empty_tree.encode(e);
        out["vesk_tree_payload"]["empty.bin"] = e;
        // Two peers, a subtree, a sibling list in the large form, equal keys and a
        // deleted subtree.
        TreeState tree(tree_idx, 1);
        // One lamport counter is shared by all the moves, whatever their peer, so each move is
        // later than the ones before it.
        Lamport l = 1;
        auto place = [&](TreeID t, TreeParent p, FractionalIndex k) {
            (void)tree.move_node(t, p, IdFull{t.peer, l++, t.counter}, std::move(k), true);
        };
        // Two roots from different peers with the same default key: the equal-key case among
        // siblings.
        place(TreeID{1, 0}, TreeParent::root(), FractionalIndex::default_key());
        place(TreeID{0xFFFFFFFF00ull, 0}, TreeParent::root(), FractionalIndex::default_key());
        std::optional<FractionalIndex> last;
        // Nineteen children of one parent. Each key is made from the previous one with no upper
        // bound, so it sorts after it; the first has no lower bound either.
        for (Counter i = 1; i < 20; ++i) {
            FractionalIndex k = *FractionalIndex::key_for_gap(last, std::nullopt);
            place(TreeID{1, i}, TreeParent::node(TreeID{1, 0}), k);
            last = k;
        }
        place(TreeID{2, 0}, TreeParent::node(TreeID{1, 3}), FractionalIndex::default_key());
        // This node hangs below {2, 0}, so the delete that follows takes a parent with a child,
        // not a lone leaf. The delete uses counter 2 because peer 2 has spent 0 and 1 on these two
        // nodes.
        place(TreeID{2, 1}, TreeParent::node(TreeID{2, 0}), FractionalIndex::default_key());
        (void)tree.move_node(TreeID{2, 0}, TreeParent::deleted(), IdFull{2, l++, 2}, std::nullopt, true);
        ByteVec m;
        tree.encode(m);
        out["vesk_tree_payload"]["mixed.bin"] = m;
    }
    return out;
}

const std::filesystem::path kSeedDir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds";

// A file that can't be opened reads as no bytes instead of throwing, so a missing seed shows up as
// a failed comparison that prints its path.
ByteVec read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StatesDecoderSeeds, SeedsAreWhatTheWritersWrite) {
    // KESTROVA_WRITE_SEEDS=1 refreshes them after a deliberate format change.
    const bool write = std::getenv("KESTROVA_WRITE_SEEDS") != nullptr;
    for (const auto& [target, seeds] : written_seeds()) {
        for (const auto& [name, bytes] : seeds) {
            const auto path = kSeedDir / target / name;
            if (write) {
                std::filesystem::create_directories(path.parent_path());
                // The stream is a temporary, so it is flushed and closed at the end of this
                // statement. The comparison below then reads the finished file, which means a
                // refresh run also checks what it wrote.
                std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
            }
            EXPECT_EQ(read_file(path), bytes) << path;
        }
    }
}

// Shares one set of run parameters between the four targets, so a failing input comes up again
// when the same test is rerun.
void run_mutations(const std::string& target, const std::function<void(const std::uint8_t*, std::size_t)>& entry,
                   int count) {
    testing::run_seeded_mutations(target, entry, count, {0x5EED0008, 2048, std::size_t{16} << 20});
}

// Each test pairs a target name, which picks the seeds, with the entry point that reads that kind
// of bytes. A mismatched pair would feed one reader another format's seeds.
TEST(StatesDecoderMutation, ListPayloads) { run_mutations("vesk_list_payload", fuzz::list_payload_entry, 20000); }
TEST(StatesDecoderMutation, MapPayloads) { run_mutations("vesk_map_payload", fuzz::map_payload_entry, 20000); }
TEST(StatesDecoderMutation, TreePayloads) { run_mutations("vesk_tree_payload", fuzz::tree_payload_entry, 20000); }
TEST(StatesDecoderMutation, RecordHeaders) { run_mutations("vesk_record_header", fuzz::record_header_entry, 20000); }

}  // namespace
}  // namespace vesk
