// The document the product saves: a root map "project" holding a list of clip maps,
// each with plain keys, a list of keyframe maps, a title text and a waveform list of
// doubles. Its saved bytes are pinned, and what is read back after saving and opening
// equals what was built.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "../handler/handler_fixture.hpp"
#include "../txn/txn_fixture.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/document/io/export.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk_test/alloc_probe.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

const ContainerID& project_id() {
    static const ContainerID id = ContainerID::root(InternalString("project"), ContainerType::Map);
    return id;
}

MapHandler project_of(VeskDoc& doc) {
    auto h = Handler::new_attached(project_id(), doc.handle());
    EXPECT_TRUE(h.has_value());
    return *h->as<MapHandler>();
}

// Clip `k`'s content, from its number alone (no randomness, so the bytes are fixed).
MapHandler make_clip(int k) {
    MapHandler clip = MapHandler::new_detached_state();
    const double x = static_cast<double>(k);
    EXPECT_TRUE(clip.insert("id", VeskValue::string(fmt::format("clip-{:08x}", k * 2654435761u))).has_value());
    EXPECT_TRUE(clip.insert("name", VeskValue::string(fmt::format("Clip {}", k))).has_value());
    EXPECT_TRUE(clip.insert("start", VeskValue(x * 4.25)).has_value());
    EXPECT_TRUE(clip.insert("duration", VeskValue(3.5 + x / 8.0)).has_value());
    EXPECT_TRUE(clip.insert("speed", VeskValue(k % 3 == 2 ? -1.0 : 1.0)).has_value());
    EXPECT_TRUE(clip.insert("volume", VeskValue(0.75)).has_value());
    EXPECT_TRUE(clip.insert("track_index", VeskValue(static_cast<std::int64_t>(k % 4))).has_value());
    EXPECT_TRUE(clip.insert("muted", VeskValue(k % 2 == 1)).has_value());
    ListHandler keyframes = ListHandler::new_detached_state();
    for (int f = 0; f < 4; ++f) {
        MapHandler kf = MapHandler::new_detached_state();
        EXPECT_TRUE(kf.insert("t", VeskValue(f * 0.5)).has_value());
        EXPECT_TRUE(kf.insert("v", VeskValue(x + f / 4.0)).has_value());
        EXPECT_TRUE(kf.insert("ease", VeskValue::string(f % 2 == 0 ? "linear" : "in_out")).has_value());
        EXPECT_TRUE(keyframes.insert_container(static_cast<std::uint64_t>(f), kf.to_handler()).has_value());
    }
    EXPECT_TRUE(clip.insert_container("keyframes", keyframes.to_handler()).has_value());
    TextHandler title = TextHandler::new_detached_state();
    EXPECT_TRUE(title.insert(0, fmt::format("Title {:04}", k)).has_value());
    EXPECT_TRUE(clip.insert_container("title", title.to_handler()).has_value());
    ListHandler waveform = ListHandler::new_detached_state();
    VeskValueList samples;
    for (int s = 0; s < 200; ++s) samples.emplace_back(static_cast<double>((s * 37 + k * 11) % 101) / 100.0);
    EXPECT_TRUE(waveform.insert_many(0, std::move(samples)).has_value());
    EXPECT_TRUE(clip.insert_container("waveform", waveform.to_handler()).has_value());
    return clip;
}

// `clips` clips, committed every `per_commit` clips.
void build_project(VeskDoc& doc, int clips, int per_commit) {
    doc.start_auto_commit();
    MapHandler project = project_of(doc);
    ASSERT_TRUE(project.insert("name", VeskValue::string("Shape")).has_value());
    auto list = project.insert_container("clips", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(list.has_value());
    ListHandler attached = *list->as<ListHandler>();
    for (int k = 0; k < clips; ++k) {
        ASSERT_TRUE(attached.insert_container(static_cast<std::uint64_t>(k), make_clip(k).to_handler()).has_value());
        if ((k + 1) % per_commit == 0) doc.commit();
    }
    doc.commit();
}

// The snapshot of a project built as build_project builds it.
ByteVec saved_project(int clips, int per_commit) {
    VeskDoc built = VeskDoc::make();
    build_project(built, clips, per_commit);
    return *built.export_(ExportMode::snapshot());
}

std::string digest(const ByteVec& bytes) {
    std::string out;
    for (std::uint8_t b : md5(ByteSpan(bytes))) out += fmt::format("{:02x}", b);
    return fmt::format("{} bytes, md5 {}", bytes.size(), out);
}

TEST(ProjectShape, SavedBytesOfThreeClipsAreFixed) {
    ManualClock clock;
    ScriptedEntropy entropy({0x5eed'0000'0000'0003});
    VeskDoc doc = VeskDoc::make(clock, entropy);
    build_project(doc, 3, 3);
    auto snapshot = doc.export_(ExportMode::snapshot());
    auto updates = doc.export_(ExportMode::all_updates());
    ASSERT_TRUE(snapshot.has_value());
    ASSERT_TRUE(updates.has_value());
    EXPECT_EQ(digest(*snapshot), "2451 bytes, md5 2d47dbee3189b3f94fef642eda9eba53");
    EXPECT_EQ(digest(*updates), "1742 bytes, md5 842e69915b3ac9c060ec9b1bc96d5b20");
}

// Built in one transaction or one per clip, saved, opened fresh, read whole.
TEST(ProjectShape, OpenedProjectReadsBackAsBuilt) {
    for (int per_commit : {300, 1}) {
        SCOPED_TRACE(fmt::format("{} clips per commit", per_commit));
        VeskDoc built = VeskDoc::make();
        build_project(built, 300, per_commit);
        const VeskValue want = deep_value(built.handle(), VeskValue(project_id()));
        for (const ExportMode& mode : {ExportMode::snapshot(), ExportMode::all_updates()}) {
            auto bytes = built.export_(mode);
            ASSERT_TRUE(bytes.has_value());
            VeskDoc opened = VeskDoc::make();
            ASSERT_TRUE(opened.import(*bytes).has_value());
            const VeskValue got = deep_value(opened.handle(), VeskValue(project_id()));
            EXPECT_TRUE(got == want);
            const VeskValueList& clips = *got.as_map()->data->at("clips").as_list()->data;
            ASSERT_EQ(clips.size(), 300u);
            const VeskValueMap& last = *clips[299].as_map()->data;
            EXPECT_EQ(debug_string(last.at("title")), "String(\"Title 0299\")");
            EXPECT_EQ(last.at("waveform").as_list()->data->size(), 200u);
            EXPECT_EQ(last.at("keyframes").as_list()->data->size(), 4u);
        }
    }
}

// What an opened project holds once read whole, counted on the heap: 2,000 clips.
TEST(ProjectShape, AnOpenedAndReadProjectHoldsMemoryInProportionToItsContent) {
    const ByteVec saved = saved_project(2000, 2000);
    AllocProbe probe;
    std::size_t held = 0;
    {
        auto opened = std::make_unique<VeskDoc>(VeskDoc::make());
        ASSERT_TRUE(opened->import(saved).has_value());
        {
            const VeskValue all = deep_value(opened->handle(), VeskValue(project_id()));
            ASSERT_EQ(all.as_map()->data->at("clips").as_list()->data->size(), 2000u);
        }
        held = probe.live_bytes();
    }
    RecordProperty("held_bytes", std::to_string(held));
    EXPECT_LE(held, std::size_t{40} << 20);
}

// Reading an opened project whole, the way a loader does, keeps nothing of what it read:
// no container is loaded and no decoded block of records stays behind. What stays is
// the document's table of the ids it met. Read again, it reads the same.
TEST(ProjectShape, ReadingAnOpenedProjectWholeKeepsNothingOfWhatItRead) {
    const ByteVec saved = saved_project(300, 300);
    VeskDoc opened = VeskDoc::make();
    ASSERT_TRUE(opened.import(saved).has_value());
    std::size_t kept = 0;
    VeskValue first;
    {
        AllocProbe probe;
        first = deep_value(opened.handle(), VeskValue(project_id()));
        const std::size_t with_value = probe.live_bytes();
        first = VeskValue();
        kept = probe.live_bytes();
        RecordProperty("value_bytes", std::to_string(with_value - kept));
    }
    RecordProperty("kept_bytes", std::to_string(kept));
    // About 100 bytes per container for the id table (2,402 containers); the records
    // read, decoded, are several times that.
    EXPECT_LE(kept, std::size_t{256} << 10);
    // A second and a third read: equal, and keeping no more than the first.
    VeskDoc twin = VeskDoc::make();
    ASSERT_TRUE(twin.import(saved).has_value());
    const VeskValue want = deep_value(twin.handle(), VeskValue(project_id()));
    AllocProbe again;
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(deep_value(opened.handle(), VeskValue(project_id())) == want) << round;
    }
    EXPECT_LE(again.live_bytes(), std::size_t{16} << 10);
}

// A project built in this session, as an editor holds it before any save: its history
// and its container states. Each waveform is a run of samples and each small
// container's tables start at their first entries, so 300 clips hold a few MB (they
// held 97 MB when every container reserved pages for hundreds of entries, and
// 12 MB with one tree leaf per sample).
TEST(ProjectShape, ABuiltProjectHoldsAboutWhatItsContentCosts) {
    AllocProbe probe;
    std::size_t held = 0;
    {
        VeskDoc doc = VeskDoc::make();
        build_project(doc, 300, 300);
        held = probe.live_bytes();
        // The states hold what was built: a waveform reads back whole.
        auto clips = project_of(doc).get("clips");
        ASSERT_TRUE(clips.has_value() && clips->has_value());
        const VeskValue all = deep_value(doc.handle(), VeskValue(project_id()));
        const VeskValueMap& first = *all.as_map()->data->at("clips").as_list()->data->at(0).as_map()->data;
        EXPECT_EQ(first.at("waveform").as_list()->data->size(), 200u);
    }
    RecordProperty("held_bytes", std::to_string(held));
    EXPECT_LE(held, std::size_t{8} << 20);
}

// Opening a saved project and reading one clip decodes that clip and the list that
// holds it, not the other clips: a small share of what reading everything costs
// (measured: a 33rd of the peak bytes and a 90th of the allocations; the list of
// 2,000 clips is most of what is left).
TEST(ProjectShape, ReadingOneClipOfAnOpenedProjectLeavesTheOthersStored) {
    const ByteVec saved = saved_project(2000, 2000);
    const auto read_one_clip = [](VeskDoc& doc) {
        auto clips = project_of(doc).get("clips");
        EXPECT_TRUE(clips.has_value() && clips->has_value());
        auto clip = std::get<Handler>(**clips).as<ListHandler>()->get(1234);
        EXPECT_TRUE(clip.has_value() && clip->has_value());
        return deep_value(doc.handle(), VeskValue(std::get<Handler>(**clip).id()));
    };
    std::size_t one = 0;
    std::uint64_t one_allocations = 0;
    {
        VeskDoc opened = VeskDoc::make();
        ASSERT_TRUE(opened.import(saved).has_value());
        AllocProbe probe;
        const VeskValue clip = read_one_clip(opened);
        one = probe.peak_bytes();
        one_allocations = probe.allocations();
        EXPECT_EQ(debug_string(clip.as_map()->data->at("title")), "String(\"Title 1234\")");
        EXPECT_EQ(clip.as_map()->data->at("waveform").as_list()->data->size(), 200u);
    }
    std::size_t all = 0;
    std::uint64_t all_allocations = 0;
    {
        VeskDoc opened = VeskDoc::make();
        ASSERT_TRUE(opened.import(saved).has_value());
        AllocProbe probe;
        (void)deep_value(opened.handle(), VeskValue(project_id()));
        all = probe.peak_bytes();
        all_allocations = probe.allocations();
    }
    RecordProperty("one_clip_peak_bytes", std::to_string(one));
    RecordProperty("whole_read_peak_bytes", std::to_string(all));
    RecordProperty("one_clip_allocations", std::to_string(one_allocations));
    RecordProperty("whole_read_allocations", std::to_string(all_allocations));
    EXPECT_LE(one * 20, all) << one << " against " << all;
    EXPECT_LE(one_allocations * 50, all_allocations) << one_allocations << " against " << all_allocations;
}

// One-key maps attached under a root map: what each costs once committed, beyond what
// its key and value cost written as a plain entry of the same map.
TEST(ProjectShape, AnAttachedOneKeyMapCostsLittleBeyondItsEntry) {
    constexpr int kMaps = 10'000;
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    MapHandler root = project_of(doc);
    std::vector<std::string> keys;
    for (int k = 0; k < 2 * kMaps; ++k) keys.push_back(fmt::format("m{}", k));
    doc.commit();
    std::size_t plain = 0;
    {
        AllocProbe probe;
        for (int k = 0; k < kMaps; ++k) {
            ASSERT_TRUE(root.insert(keys[static_cast<std::size_t>(kMaps + k)], VeskValue(std::int64_t{k})).has_value());
        }
        doc.commit();
        plain = probe.live_bytes() / kMaps;
    }
    AllocProbe probe;
    for (int k = 0; k < kMaps; ++k) {
        MapHandler m = MapHandler::new_detached_state();
        ASSERT_TRUE(m.insert("k", VeskValue(std::int64_t{k})).has_value());
        ASSERT_TRUE(root.insert_container(keys[static_cast<std::size_t>(k)], m.to_handler()).has_value());
    }
    doc.commit();
    const std::size_t per_map = probe.live_bytes() / kMaps;
    RecordProperty("bytes_per_map", std::to_string(per_map));
    RecordProperty("bytes_per_plain_entry", std::to_string(plain));
    EXPECT_LE(per_map, plain + 1024) << "plain entry " << plain;
}

// Creating a one-key map and attaching it under a root map, as an editor adds a small
// record: its detached state and its map state are all it allocates once the
// document's tables have grown (the id value naming it in the parent is held in place).
TEST(ProjectShape, AttachingAOneKeyMapAllocatesItsStatesOnly) {
    constexpr int kMaps = 10'000;
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    MapHandler root = project_of(doc);
    std::vector<std::string> keys;
    for (int k = 0; k < kMaps; ++k) keys.push_back(fmt::format("m{}", k));
    AllocProbe probe;
    for (int k = 0; k < kMaps; ++k) {
        MapHandler m = MapHandler::new_detached_state();
        ASSERT_TRUE(m.insert("k", VeskValue(std::int64_t{k})).has_value());
        ASSERT_TRUE(root.insert_container(keys[static_cast<std::size_t>(k)], m.to_handler()).has_value());
    }
    doc.commit();
    const double per_map = static_cast<double>(probe.allocations()) / kMaps;
    RecordProperty("allocations_per_map", std::to_string(per_map));
    // 2.03 measured: the rest is the amortised growth of the document's tables.
    EXPECT_LE(per_map, 2.05);
    // What was attached is what a reader sees.
    auto first = root.get("m0");
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(debug_string(*std::get<Handler>(**first).get_value()), "Map({\"k\": I64(0)})");
}

// Values of an opened project are read from its records each time: reading one again
// and again gives the same value, and never runs the opened document out of the decode
// budget its snapshot was given (which a read charging each time would).
TEST(ProjectShape, AValueReadAgainIsTheSameAndCostsNoBudget) {
    const ByteVec saved = saved_project(1, 1);
    VeskDoc opened = VeskDoc::make();
    ASSERT_TRUE(opened.import(saved).has_value());
    MapHandler project = project_of(opened);
    auto clips = project.get("clips");
    ASSERT_TRUE(clips.has_value() && clips->has_value());
    auto clip = std::get<Handler>(**clips).as<ListHandler>()->get(0);
    ASSERT_TRUE(clip.has_value() && clip->has_value());
    auto waveform = std::get<Handler>(**clip).as<MapHandler>()->get("waveform");
    ASSERT_TRUE(waveform.has_value() && waveform->has_value());
    const Handler& samples = std::get<Handler>(**waveform);
    const VeskValue first = *samples.get_value();
    ASSERT_EQ(first.as_list()->data->size(), 200u);
    // 6,000 reads of 200 samples each pass the budget's floor of 2^20 elements.
    for (int round = 0; round < 6'000; ++round) {
        auto again = samples.get_value();
        ASSERT_TRUE(again.has_value()) << round << ": " << again.error().display();
        ASSERT_TRUE(*again == first) << round;
    }
    const VeskValue whole = deep_value(opened.handle(), VeskValue(project_id()));
    EXPECT_EQ(whole.as_map()->data->at("clips").as_list()->data->size(), 1u);
}

}  // namespace
}  // namespace vesk
