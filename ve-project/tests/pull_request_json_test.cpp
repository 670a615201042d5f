/*
 * Checks the JSON form of pull requests: exact output, round trips, repair of broken text, and the
 * messages for input that is refused. One helper builds a complete request in memory for the
 * writing tests, the other builds JSON text around a chosen status for the reading tests. The
 * writer hands back its text directly, while the reader gives a result that is unwrapped or
 * reduced to its message.
 */
#include <gtest/gtest.h>

#include "records_test_support.hpp"
#include "ve_project/version/pull_request.hpp"

namespace ve_project {
namespace {

using testing::fixture;
using testing::message_of;
using testing::value_of;

// The reviewer and remote peer stay unset here, so the fixture comparison also fixes how absent
// values are written. Tests that need them set them on a copy.
PullRequest intro_request() {
    PullRequest pr;
    pr.id = "pr-1700000000-feature-intro";
    pr.source_branch = "feature/intro";
    pr.target_branch = "main";
    pr.title = "Intro cut";
    pr.author = "ana";
    pr.status = PullRequestStatus::Open;
    pr.created_at = 1700000000;
    pr.updated_at = 1700000000;
    pr.commits_ahead = 2;
    return pr;
}

// An object with every required key; `status` and one more member replaced.
std::string request_with(std::string_view status, std::string_view extra = "") {
    // The status is inserted as raw JSON, so callers pass the quotes themselves; that lets them
    // also try a number or an object in its place.
    std::string text = R"({"id":"i","source_branch":"s","target_branch":"t","title":"x","author":"a","status":)" +
                       std::string(status) + R"(,"created_at":1,"updated_at":2,"commits_ahead":3,"is_remote":true)";
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}";
}

TEST(PullRequestJson, WrittenExactlyAndReadBack) {
    auto text = write_pull_request_json(intro_request());
    EXPECT_EQ(text, fixture("open_pull_request.json"));
    EXPECT_EQ(value_of(read_pull_request_json(text)), intro_request());

    // Fills in what the first round trip left unset, together with a negative time, which must
    // survive because created_at is signed.
    auto pr = intro_request();
    pr.created_at = -5;
    pr.reviewer = "bo";
    pr.remote_peer = "peer-1";
    pr.is_remote = true;
    pr.status = PullRequestStatus::Approved;
    EXPECT_EQ(value_of(read_pull_request_json(write_pull_request_json(pr))), pr);
}

// Texts can arrive as bytes that are not UTF-8 (a peer's title, a branch name
// from disk): the file is written with U+FFFD for each bad sequence, so it
// still reads back instead of losing the whole request.
TEST(PullRequestJson, TextThatIsNotUtf8IsWrittenRepairedAndReadsBack) {
    auto pr = intro_request();
    // Three kinds of broken UTF-8: a byte that is never valid, a two-byte lead at the end of the
    // text, and a three-byte sequence cut after two bytes. The last one yields a single U+FFFD for
    // both bytes, not one for each.
    pr.title = "Intro \xFF cut";
    pr.author = "an\xC3";
    pr.reviewer = "b\xE2\x82o";
    auto back = read_pull_request_json(write_pull_request_json(pr));
    // Stops here on failure, because the lines below dereference the result.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->title, "Intro \xEF\xBF\xBD cut");
    EXPECT_EQ(back->author, "an\xEF\xBF\xBD");
    EXPECT_EQ(back->reviewer, "b\xEF\xBF\xBDo");
    EXPECT_EQ(back->id, pr.id);
}

TEST(PullRequestJson, OptionalKeysMayBeMissing) {
    auto pr = value_of(read_pull_request_json(request_with(R"("Closed")")));
    EXPECT_FALSE(pr.reviewer.has_value());
    EXPECT_FALSE(pr.remote_peer.has_value());
    EXPECT_EQ(pr.status, PullRequestStatus::Closed);
}

TEST(PullRequestJson, ReadingErrors) {
    // Eleven elements, one short of the full record. The missing last one may be null but may not
    // be left out, although in the object form the reviewer and remote peer keys can both be
    // absent. The cases below add the null to make it valid, then a thirteenth element to make it
    // fail.
    const std::string eleven = R"(["i","s","t","x","a","Open",1,2,3,null,true])";
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {request_with(R"("Merged")"), "ok"},
        {request_with(R"({"Merged":null})"), "ok"},
        {request_with(R"("merged")"), "unknown variant `merged`, expected one of `Open`, `Approved`, `Merged`, `Closed`"},
        {request_with("3"), "expected value"},
        {request_with(R"({"Merged":1})"), "invalid type: integer `1`, expected unit"},
        {request_with(R"("Open")", R"("commits_ahead":-1)"), "duplicate field `commits_ahead`"},
        {R"({"id":"i","source_branch":"s","target_branch":"t","title":"x","author":"a","status":"Open","created_at":1,"updated_at":2,"commits_ahead":-1,"is_remote":true})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"id":"i","source_branch":"s","target_branch":"t","title":"x","author":"a","status":"Open","created_at":1.0e9,"updated_at":2,"commits_ahead":1,"is_remote":true})",
         "invalid type: floating point `1000000000.0`, expected i64"},
        {R"({"id":"i","source_branch":"s","target_branch":"t","title":"x","author":"a","status":"Open","created_at":9223372036854775808,"updated_at":2,"commits_ahead":1,"is_remote":true})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"i"})", "missing field `source_branch`"},
        {eleven, "invalid length 11, expected struct PullRequest with 12 elements"},
        {R"(["i","s","t","x","a","Open",1,2,3,null,true,null])", "ok"},
        {R"(["i","s","t","x","a","Open",1,2,3,null,true,null,4])", "trailing characters"},
    };
    // A few cases pin the order or strictness of checks: a repeated key is reported before its
    // value -1 is looked at, 1.0e9 is refused for an integer even though it is whole, and
    // 9223372036854775808 is one more than the largest signed 64-bit value.
    for (const auto& c : cases) EXPECT_EQ(message_of(read_pull_request_json(c.text)), c.message) << c.text;
    // The table shows just that the object form of a variant is accepted; this checks that it
    // gives the same status as the plain string.
    EXPECT_EQ(value_of(read_pull_request_json(request_with(R"({"Merged":null})"))).status,
              PullRequestStatus::Merged);
}

}  // namespace
}  // namespace ve_project
