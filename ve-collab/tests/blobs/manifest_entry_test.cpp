// The manifest's bytes: fixed vectors, round trips and refusals of lying counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "ve_collab/manifest_entry.hpp"

namespace {

using ve_collab::Bytes;
using ve_collab::ManifestEntry;

// Byte i holds first + i, wrapped at 256 by the cast, so hash_of(0xA0) starts A0 A1 A2 and
// different values of first give different hashes.
ve_collab::BlobHash hash_of(std::uint8_t first) {
    ve_collab::BlobHash h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(first + i);
    return h;
}

// Takes head by value and appends to that copy, so the caller's bytes stay as they were. A call
// can serve as the head of another, which is how the two-entry vector below is built.
Bytes with_hash(Bytes head, const ve_collab::BlobHash& h, const Bytes& tail) {
    head.insert(head.end(), h.begin(), h.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(Manifest, FixedVectors) {
    const auto h = hash_of(0xA0);
    struct Case {
        const char* what;
        std::vector<ManifestEntry> entries;
        Bytes bytes;
    };
    // An entry is its hash, its size as a varint, then the name's length and bytes. 1000 is E8 07,
    // since 0x68 + 7 * 128 = 104 + 896; 2^32 needs five bytes, where the last one, 0x10, is
    // shifted left by 28. With no ids on any entry the bytes stop after the last name, without a
    // mark.
    const std::vector<Case> cases = {
        {"no entries", {}, {0x00}},
        {"one entry", {{h, 1000, "a.mp4"}}, with_hash({0x01}, h, {0xE8, 0x07, 0x05, 'a', '.', 'm', 'p', '4'})},
        {"empty name and size", {{h, 0, ""}}, with_hash({0x01}, h, {0x00, 0x00})},
        {"size over 32 bits",
         {{h, 0x1'0000'0000ULL, "x"}},
         with_hash({0x01}, h, {0x80, 0x80, 0x80, 0x80, 0x10, 0x01, 'x'})},
        // After the entries: the mark, then per entry its count of ids and the ids.
        {"media ids",
         {{h, 1, "a", {"M1", "M2"}}},
         with_hash({0x01}, h, {0x01, 0x01, 'a', 0x01, 0x02, 0x02, 'M', '1', 0x02, 'M', '2'})},
        {"ids on the second entry only",
         {{h, 1, "a"}, {h, 2, "b", {"Z"}}},
         with_hash(with_hash({0x02}, h, {0x01, 0x01, 'a'}), h, {0x02, 0x01, 'b', 0x01, 0x00, 0x01, 0x01, 'Z'})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ve_collab::encode_manifest(c.entries), c.bytes) << c.what;
        auto decoded = ve_collab::decode_manifest(c.bytes);
        // ASSERT rather than EXPECT, since the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << c.what;
        EXPECT_EQ(*decoded, c.entries) << c.what;
    }
}

TEST(Manifest, RoundTripsManyEntriesAndIgnoresTrailingBytes) {
    std::vector<ManifestEntry> entries;
    for (std::uint8_t i = 0; i < 200; ++i) {
        // Widening i before multiplying keeps the product in 64 bits: from i = 69 on the size
        // passes 2^32 (69 * 62,710,561 = 4,327,028,709). The two-byte count and the non-ASCII
        // letter in the names are exercised as well.
        entries.push_back({hash_of(i), std::uint64_t{i} * 7919 * 7919, "clip " + std::to_string(i) + " é.mov"});
    }
    Bytes bytes = ve_collab::encode_manifest(entries);
    // These entries carry no ids, so the extra byte lands where the ids' mark (0x01) would stand;
    // another value there must not make the decode fail.
    bytes.push_back(0xFF);  // a later version may append; the list ends where its count says
    auto decoded = ve_collab::decode_manifest(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, entries);
}

TEST(Manifest, ReadersThatPredateMediaIdsReadTheSameEntries) {
    const auto h = hash_of(9);
    const std::vector<ManifestEntry> with_ids{{h, 5, "clipA.mp4", {"M1"}}, {h, 6, "b.wav", {}}};
    std::vector<ManifestEntry> without = with_ids;
    for (auto& e : without) e.media_ids.clear();
    const Bytes old_form = ve_collab::encode_manifest(without);
    const Bytes new_form = ve_collab::encode_manifest(with_ids);
    // The entries come first, as before; what follows is what an older reader skips.
    ASSERT_GT(new_form.size(), old_form.size());
    // The three-iterator std::equal reads as many bytes from new_form as old_form has, so the size
    // assertion above must come first to keep it in range.
    EXPECT_TRUE(std::equal(old_form.begin(), old_form.end(), new_form.begin()));
    auto decoded = ve_collab::decode_manifest(old_form);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, without);
}

TEST(Manifest, RefusesWhatTheBytesDoNotHold) {
    const auto h = hash_of(1);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The groups of seven bits add up as 0x14 * 2^7 + 0x6B * 2^14 + 0x5C * 2^21 + 3 * 2^28.
    Bytes huge_count{0x80, 0x94, 0xEB, 0xDC, 0x03};  // 1,000,000,000 entries ...
    huge_count.resize(10, 0);                         // ... over ten bytes
    const std::vector<Case> cases = {
        {"no bytes at all", {}},
        {"a count with no entries", {0x02}},
        {"a truncated hash", {0x01, 0x01, 0x02}},
        {"no size", with_hash({0x01}, h, {})},
        {"a name longer than the input", with_hash({0x01}, h, {0x01, 0x09, 'a'})},
        {"a second entry missing", with_hash({0x02}, h, {0x01, 0x00})},
        {"a count of a billion", huge_count},
        {"a size varint over 64 bits", with_hash({0x01}, h, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"the ids' mark and nothing more", with_hash({0x01}, h, {0x01, 0x00, 0x01})},
        {"an id longer than the input", with_hash({0x01}, h, {0x01, 0x00, 0x01, 0x01, 0x05, 'M'})},
        {"an id count the input cannot back", with_hash({0x01}, h, {0x01, 0x00, 0x01, 0x80, 0x94, 0xEB, 0xDC, 0x03})},
    };
    for (const Case& c : cases) {
        // Built after the table and right before the decode, so that it watches the decoder's own
        // allocations for one case.
        ve_collab_test::AllocationWatch watch;
        auto decoded = ve_collab::decode_manifest(c.bytes);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_LT(watch.largest(), 64 * 1024u) << c.what << ": a count the input cannot back was reserved";
    }
    // A count too large for the input is reported as input that ended early, with no error text of
    // its own.
    EXPECT_EQ(std::string(ve_collab::decode_manifest(huge_count).error().text()),
              "Hit the end of buffer, expected more data");
}

}  // namespace
