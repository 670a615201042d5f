/*
 * Tests the object store, which keeps each object as a plain file named by the BLAKE3 digest of
 * its bytes. Writing returns the digest, and reading checks the file's content against it. A write
 * leaves an existing file of the right size alone and replaces one of a different size, so damage
 * that keeps the size only shows on reading. The last test covers turning digest text back into a
 * hash. Every test but that one works on the repository the fixture base provides in repo_.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/user_folders.hpp"
#include "ve_core/blake3.hpp"
#include "ve_project/version/object_store.hpp"
#include "version_test_support.hpp"

namespace ve_project {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::file_text;
using testing::put_file;

// The 64 hex digits that an empty object must get. The parsing test also cuts its malformed inputs
// from this text.
constexpr std::string_view empty_digest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

class ObjectStore : public testing::RepositoryTest {
protected:
    // Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
    // value. The exception fails the test that called it.
    ObjectHash write(std::string_view text) {
        auto hash = write_object(repo_.objects, text);
        if (!hash.has_value()) throw std::runtime_error(hash.error().text());
        return *hash;
    }
    // Returns "read" on success, so a read that unexpectedly works shows up as a mismatch with the
    // expected error text.
    std::string read_error(const ObjectHash& hash) {
        auto read = read_object(repo_.objects, hash);
        return read.has_value() ? "read" : read.error().text();
    }
};

TEST_F(ObjectStore, EmptyObjectIsAnEmptyFileNamedByTheDigestOfNoInput) {
    ObjectHash hash = write("");
    EXPECT_EQ(hash_to_hex(hash), empty_digest);
    // The first two hex digits name the folder and the other 62 the file.
    auto path = repo_.objects / "af" / "1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
    EXPECT_EQ(object_path(repo_.objects, hash), path);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    auto read = read_object(repo_.objects, hash);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read->empty());
}

TEST_F(ObjectStore, ObjectRoundTripsAndLeavesNoTemporaryFile) {
    std::string big(300'000, '\0');
    // 7 shares no factor with 256, so the pattern runs through all 256 byte values, zero included,
    // before repeating. Index 37 gives 259 % 256 = 3.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
    for (const std::string& text : {std::string("{\"name\":\"Cut\"}"), big}) {
        ObjectHash hash = write(text);
        auto read = read_object(repo_.objects, hash);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(testing::text_of(*read), text);
        // The file holds the object's bytes as they are, with no header and no compression.
        EXPECT_EQ(file_text(object_path(repo_.objects, hash)), text);
    }
    EXPECT_EQ(testing::temporaries_in(repo_.objects, true), 0u);
}

TEST_F(ObjectStore, TemporariesOfKilledWritersGoWithTheNextWriteIntoTheirFolder) {
    ObjectHash first = write("first");
    const auto folder = object_path(repo_.objects, first).parent_path();
    // Imitates what a writer leaves behind when it stops before finishing: a hidden file with the
    // object's name, a random-looking part and .tmp.
    put_file(folder / ("." + hash_to_hex(first).substr(2) + ".abcdefghijkl.tmp"), "half an object");
    // Another object in the same two-character folder.
    std::string text;
    for (int n = 0;; ++n) {
        text = "object " + std::to_string(n);
        // The digests are computed without writing, so no write happens before the one under test.
        // About one text in 256 shares the two leading digits, so the search is short.
        if (hash_to_hex(ve_core::blake3(std::string_view(text))).starts_with(hash_to_hex(first).substr(0, 2))) {
            break;
        }
    }
    ObjectHash second = write(text);
    EXPECT_EQ(object_path(repo_.objects, second).parent_path(), folder);
    EXPECT_EQ(testing::temporaries_in(folder), 0u);
}

TEST_F(ObjectStore, TwoWritersOfTheSameObjectBothSucceed) {
    const std::string big(4 << 20, 'o');
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        // The threads call write_object directly and count failures, because an exception from
        // write() escaping a thread would end the whole program.
        writers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // Removed again, so that each round writes it anew beside the other writer.
                std::filesystem::remove(object_path(repo_.objects, ve_core::blake3(std::string_view(big))));
                if (!write_object(repo_.objects, big).has_value()) ++failures;
            }
        });
    }
    // Both threads use big and failures by reference, so they must finish before the counter is
    // read.
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    auto read = read_object(repo_.objects, write(big));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), big.size());
}

TEST_F(ObjectStore, MissingObjectsFolderIsMadeOnFirstWrite) {
    std::filesystem::remove_all(repo_.objects);
    ObjectHash hash = write("first object");
    auto read = read_object(repo_.objects, hash);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(testing::text_of(*read), "first object");
}

TEST_F(ObjectStore, SecondWriteOfTheSameBytesLeavesTheFileAlone) {
    ObjectHash hash = write("same bytes");
    auto path = object_path(repo_.objects, hash);
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    // A day in the past, so that a rewrite would show clearly in the modification time.
    std::filesystem::last_write_time(path, old);
    EXPECT_EQ(write("same bytes"), hash);
    EXPECT_EQ(std::filesystem::last_write_time(path), old);
    // Exactly one entry: neither a second copy nor a temporary was left beside the object.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(ObjectStore, ObjectCutShortIsWrittenAgain) {
    std::string text(4096, 'k');
    ObjectHash hash = write(text);
    auto path = object_path(repo_.objects, hash);
    // The file now has 2048 of its 4096 bytes. The differing size is what makes the next write
    // replace it.
    std::filesystem::resize_file(path, text.size() / 2);
    EXPECT_EQ(read_error(hash), "Invalid project format: Object hash mismatch - data corruption detected");
    EXPECT_EQ(write(text), hash);
    auto read = read_object(repo_.objects, hash);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(testing::text_of(*read), text);
}

TEST_F(ObjectStore, ChangedByteOfTheSameSizeFailsToRead) {
    ObjectHash hash = write("snapshot bytes");
    auto path = object_path(repo_.objects, hash);
    // Both texts are 14 bytes long, so only the digest can reveal the change.
    put_file(path, "snapshot bytez");
    EXPECT_EQ(read_error(hash), "Invalid project format: Object hash mismatch - data corruption detected");
    // Same size: taken as written; the damage is reported by reads.
    EXPECT_EQ(write("snapshot bytes"), hash);
    EXPECT_EQ(file_text(path), "snapshot bytez");
}

TEST_F(ObjectStore, MissingObjectIsNotFoundWithItsPath) {
    ObjectHash hash = write("gone");
    auto path = object_path(repo_.objects, hash);
    std::filesystem::remove(path);
    std::string hex = hash_to_hex(hash);
    EXPECT_EQ(read_error(hash),
              "Project not found: " + (repo_.objects / hex.substr(0, 2) / hex.substr(2)).string());
}

TEST_F(ObjectStore, UnreadableObjectFolderIsAnIoFailure) {
    std::filesystem::remove_all(repo_.objects);
    // A regular file where the folder belongs makes it impossible to create anything below it.
    // Although this is a write, the error text begins with "Failed to read project".
    put_file(repo_.objects, "not a folder");
    auto written = write_object(repo_.objects, std::string_view("x"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ProjectError::Kind::Io);
    EXPECT_TRUE(written.error().text().starts_with("Failed to read project: ")) << written.error();
}

TEST_F(ObjectStore, FolderInPlaceOfAnObjectIsAnIoFailure) {
    ObjectHash hash = write("x");
    auto path = object_path(repo_.objects, hash);
    std::filesystem::remove(path);
    // Something does exist at the path, so the result is an Io error and not the "Project not
    // found" of a missing object.
    std::filesystem::create_directory(path);
    auto read = read_object(repo_.objects, hash);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), ProjectError::Kind::Io);
}

TEST(ObjectHashText, ParsesEitherCaseAndRefusesMalformedText) {
    auto lower = parse_object_hash(empty_digest);
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(hash_to_hex(*lower), empty_digest);
    std::string upper(empty_digest);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto from_upper = parse_object_hash(upper);
    ASSERT_TRUE(from_upper.has_value());
    EXPECT_EQ(*from_upper, *lower);

    struct Case {
        std::string text;
        const char* error;
    };
    auto joined = [](std::string_view a, std::string_view b, std::string_view c = {}) {
        std::string out;
        out.append(a).append(b).append(c);
        return out;
    };
    // An odd number of digits (63) is a hex length error, while even counts other than 64 (62, 0,
    // 66) are hash length errors. The last case also has 66 characters but reports bad hex, so
    // digits are checked before the total length. "+f" makes sure a sign is not accepted as part
    // of a number.
    const Case cases[] = {
        {joined(empty_digest.substr(0, 63), ""), "Invalid project format: Invalid hex length"},
        {joined(empty_digest.substr(0, 62), ""), "Invalid project format: Invalid hash length"},
        {joined("zz", empty_digest.substr(0, 62)), "Invalid project format: Invalid hex"},
        {"", "Invalid project format: Invalid hash length"},
        {joined(empty_digest, "00"), "Invalid project format: Invalid hash length"},
        {joined("+f", empty_digest.substr(2)), "Invalid project format: Invalid hex"},
        {joined(" ", empty_digest, " "), "Invalid project format: Invalid hex"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_object_hash(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().text(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace ve_project
