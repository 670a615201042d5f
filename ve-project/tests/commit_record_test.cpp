/*
 * Pins the byte layout of an archived commit record and the reader's refusals. A record ends in a
 * 136-byte root with fixed places, such as the message slot at 68 and the author slot at 88. Texts
 * of up to eight bytes sit in their slot; longer ones go in front of the root, zero-padded to a
 * multiple of eight. The layout tests compare raw bytes from archive, and the damage test alters
 * valid objects and compares the text that refusal returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ve_project/version/commit_record.hpp"

namespace ve_project {
namespace {

using Bytes = std::vector<std::uint8_t>;

ObjectHash filled(std::uint8_t b) {
    ObjectHash h;
    h.fill(b);
    return h;
}

CommitRecord initial() {
    CommitRecord r;
    r.snapshot = filled(0x11);
    r.message = "Initial";
    r.author = "Unknown";
    return r;
}

// Throws on failure, so a record that cannot be archived fails the test with the error's text
// instead of going on without bytes.
Bytes archive(const CommitRecord& r) {
    auto bytes = serialize_commit_record(r);
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

// Does no bounds check, so b must be known to hold at + n bytes; the layout tests assert the size
// first.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// An accepted object gives "ok", which matches none of the expected details, so damage that slips
// through shows as a mismatch.
std::string refusal(const Bytes& b) {
    auto r = deserialize_commit_record(b);
    return r.has_value() ? std::string("ok") : r.error().detail;
}

TEST(CommitRecordLayout, InitialCommitIsOneRootOfInlineTexts) {
    auto b = archive(initial());
    ASSERT_EQ(b.size(), 136u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(slice(b, 1, 32), Bytes(32, 0));
    EXPECT_EQ(slice(b, 33, 32), Bytes(32, 0x11));
    // Seven letters leave one byte of the slot free. It holds 0xFF, which cannot occur in UTF-8
    // and so marks the end of the text.
    EXPECT_EQ(slice(b, 68, 8), (Bytes{'I', 'n', 'i', 't', 'i', 'a', 'l', 0xFF}));
    EXPECT_EQ(slice(b, 80, 8), Bytes(8, 0));
    EXPECT_EQ(slice(b, 88, 8), (Bytes{'U', 'n', 'k', 'n', 'o', 'w', 'n', 0xFF}));
    EXPECT_EQ(slice(b, 96, 40), Bytes(40, 0));
    EXPECT_EQ(*deserialize_commit_record(b), initial());
}

TEST(CommitRecordLayout, EightByteTextStaysInlineAndNineGoesOutOfLine) {
    auto r = initial();
    r.message = "12345678";
    auto b = archive(r);
    ASSERT_EQ(b.size(), 136u);
    // Eight bytes fill the slot, with no room for an end marker.
    EXPECT_EQ(slice(b, 68, 8), Bytes(r.message.begin(), r.message.end()));

    r.message = "123456789";
    b = archive(r);
    // Nine text bytes and seven of padding put the root at 16, and 16 + 136 = 152.
    ASSERT_EQ(b.size(), 152u);
    EXPECT_EQ(slice(b, 0, 9), Bytes(r.message.begin(), r.message.end()));
    EXPECT_EQ(slice(b, 9, 7), Bytes(7, 0));
    // The low six bits of the length go into the first byte under the tag 0x80, so 9 gives 0x89.
    // The signed offset counts from the slot itself: text at 0 minus slot at 84 is -84, or
    // 0xFFFFFFAC.
    EXPECT_EQ(slice(b, 16 + 68, 8), (Bytes{0x89, 0, 0, 0, 0xAC, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(*deserialize_commit_record(b), r);
}

TEST(CommitRecordLayout, TwoOutOfLineTextsWithoutPadding) {
    auto r = initial();
    r.message = std::string(100, 'm');
    r.author = std::string(20, 'a');
    auto b = archive(r);
    // 100 + 20 = 120 is already a multiple of eight, so the author follows the message directly at
    // 100 and the root starts at 120.
    ASSERT_EQ(b.size(), 256u);
    // 100 needs more than six bits: the low six (36) give 0xA4 and the remaining 1 goes into the
    // next byte. The offset is 0 - 188, or 0xFFFFFF44.
    EXPECT_EQ(slice(b, 120 + 68, 8), (Bytes{0xA4, 0x01, 0, 0, 0x44, 0xFF, 0xFF, 0xFF}));
    // The author starts at 100 and its slot is at 208, hence -108, or 0xFFFFFF94.
    EXPECT_EQ(slice(b, 120 + 88, 8), (Bytes{0x94, 0, 0, 0, 0x94, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(*deserialize_commit_record(b), r);
}

TEST(CommitRecordLayout, RecordsRoundTripToTheSameBytes) {
    std::vector<CommitRecord> records;
    records.push_back(initial());
    auto both = initial();
    both.parent = filled(0xAA);
    both.merge_parent = filled(0xBB);
    both.timestamp = -86400;
    both.message = "Merge 'feature' into main — résumé";
    both.author = "";
    records.push_back(both);
    auto big = initial();
    big.message = std::string(5000, 'x');
    big.author = "Ana María Fernández";
    big.timestamp = INT64_MIN;
    records.push_back(big);
    for (const auto& r : records) {
        auto b = archive(r);
        EXPECT_EQ(b.size() % 8, 0u);
        auto back = deserialize_commit_record(b);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, r);
        // Archiving the record just read must give identical bytes, so one record has one form.
        EXPECT_EQ(archive(*back), b);
    }
}

TEST(CommitRecordLayout, ArchivingRefusesTextsThatCouldNotBeReadBack) {
    // The limit is checked on a bare number, so no text of that size has to be built.
    EXPECT_TRUE(check_archived_text_length("message", max_archived_text_length).has_value());
    auto too_long = check_archived_text_length("message", max_archived_text_length + 1);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind, CommitRecordError::Kind::TextTooLong);

    auto r = initial();
    r.author = "bad \xFF author";
    auto bad = serialize_commit_record(r);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, CommitRecordError::Kind::TextNotUtf8);
    EXPECT_EQ(bad.error().detail, "author text is not valid UTF-8");
}

// A 152-byte object holding a 9-byte message, for damaging.
Bytes nine_byte_message() {
    auto r = initial();
    r.message = "123456789";
    return archive(r);
}

// The position at counts from the start of the object and so includes the root's start (16 for the
// nine-byte message), while offset counts from at.
void put_form(Bytes& b, std::size_t at, std::uint32_t word, std::int32_t offset) {
    std::memcpy(b.data() + at, &word, 4);  // the machine is little-endian, as the layout
    std::memcpy(b.data() + at + 4, &offset, 4);
}

TEST(CommitRecordChecks, DamagedObjectsAreRefusedWithTheirFault) {
    const auto good = archive(initial());
    struct Case {
        const char* name;
        Bytes bytes;
        const char* detail;
    };
    std::vector<Case> cases;
    // 135 is not a multiple of eight either, so this case also fixes that the minimum size is
    // reported first.
    cases.push_back({"short", slice(good, 0, 135), "commit record too short (135 bytes)"});
    {
        Bytes b(4, 0);
        b.insert(b.end(), good.begin(), good.end());
        cases.push_back({"unaligned", b, "commit record length 140 is not a multiple of 8"});
    }
    {
        auto b = good;
        b[0] = 2;
        cases.push_back({"parent presence", b, "invalid presence byte 2 at offset 0"});
    }
    {
        auto b = good;
        b[96] = 2;
        cases.push_back({"merge presence", b, "invalid presence byte 2 at offset 96"});
    }
    {
        auto b = nine_byte_message();
        // The offset is still right; the length alone is wrong, because eight bytes belong inline.
        put_form(b, 16 + 68, 0x88, -84);
        cases.push_back({"length 8 out of line", b, "out-of-line message text of length 8 is too short"});
    }
    {
        auto b = nine_byte_message();
        // 84 - 8 = 76, which lies inside the root that starts at 16.
        put_form(b, 16 + 68, 0x89, -8);
        cases.push_back({"into the root", b, "message text runs into the record's root"});
    }
    {
        auto b = nine_byte_message();
        // 84 - 85 = -1, one byte before the object.
        put_form(b, 16 + 68, 0x89, -85);
        cases.push_back({"before the object", b, "message text starts before the object"});
    }
    {
        auto b = nine_byte_message();
        put_form(b, 16 + 68, 0x89, 4);
        cases.push_back({"forward", b, "message text offset 4 points forward"});
    }
    {
        auto b = nine_byte_message();
        put_form(b, 16 + 88, 0x89, -104);  // the author claims the message's bytes
        cases.push_back({"overlap", b, "author text overlaps message text"});
    }
    {
        auto b = nine_byte_message();
        // 104 - 100 = 4, so the author would cover bytes 4 to 12 and share 4 to 8 with the
        // message.
        put_form(b, 16 + 88, 0x89, -100);  // overlapping at the message's tail
        cases.push_back({"partial overlap", b, "author text overlaps message text"});
    }
    {
        auto b = nine_byte_message();
        b[3] = 0xFF;
        cases.push_back({"0xFF out of line", b, "message text is not valid UTF-8"});
    }
    {
        auto b = good;
        b[68 + 2] = 0xFF;  // "In", then the end marker, then more text
        cases.push_back({"0xFF inline", b, "inline message text holds the byte 0xFF"});
    }
    {
        auto b = good;
        b[88] = 0xC3;  // a lead byte without its continuation
        b[89] = 'x';
        cases.push_back({"inline not UTF-8", b, "author text is not valid UTF-8"});
    }
    {
        auto b = nine_byte_message();
        // With the tag removed the length reads as 0x3FFFFFFF, which from byte 0 runs far past the
        // root's start at 16.
        put_form(b, 16 + 68, 0xFFFFFFBF, -84);  // the longest length word
        cases.push_back({"huge length", b, "message text runs into the record's root"});
    }
    {
        auto b = nine_byte_message();
        put_form(b, 16 + 68, 0x89, INT32_MIN);
        cases.push_back({"most negative offset", b, "message text starts before the object"});
    }
    for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.detail) << c.name;
}

}  // namespace
}  // namespace ve_project
