/*
 * Checks how a manifest fetched over HTTP becomes an update offer or nothing. Most tests sign an
 * entry with offer, wrap it in a manifest with body, script that as the reply of a local fake
 * server and call checkForUpdate with settings that point there. They then look at the returned
 * update, at the requests the server saw and at the warnings logged. The last tests cover the
 * addresses built from the environment and the manifest reader on malformed input.
 */
#include "shell/update/update_check.hpp"

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "shell/update/release_manifest.hpp"
#include "ve_core/log.hpp"
#include "ve_core/services.hpp"
#include "ve_test/scoped_env.hpp"
#include "ve_test_http/fake_server.hpp"

namespace kestrova::shell::update {
namespace {

using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

using test::platform;
constexpr const char* manifestPath = "/download/latest.json";

CheckSettings settingsFor(const std::string& base) {
    CheckSettings s;
    s.base = base;
    s.platform = platform;
    s.localVersion = "0.2.0";
    s.key = test::testKey().publicKey;
    return s;
}

std::string hex(const auto& bytes) {
    return encodeHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A signed 0.3.0 entry and the JSON members of its platform key.
struct Offer {
    AppUpdate update;
    std::string entryJson;
};

// The entry is put together as text, so that tests can replace single pieces of it. Nothing here
// downloads the archive; "archive bytes" only supplies a size of 13 and a digest to sign.
Offer offer(const std::string& version = "0.3.0", const std::string& url = "https://example.com/k.tar.zst",
            const test::KeyPair& key = test::testKey()) {
    Offer o;
    o.update = test::signedUpdate("archive bytes", version, platform, url, key);
    o.entryJson = R"({"url":")" + url + R"(","size":)" + std::to_string(o.update.archive.size) + R"(,"sha256":")" +
                  hex(o.update.archive.sha256) + R"(","signature":")" + hex(o.update.archive.signature) + R"("})";
    return o;
}

// The entry is inserted as raw JSON and may be of the wrong type: body("0.3.0", "null") gives
// {"version":"0.3.0","linux-x86_64":null}. Text in extra must begin with a comma, because it
// follows the entry directly.
std::string body(const std::string& version, const std::string& entry, const std::string& extra = "") {
    return R"({"version":")" + version + R"(",")" + platform + R"(":)" + entry + extra + "}";
}

TEST(UpdateCheck, NewerSignedEntryWithoutNotesIsOffered) {
    FakeServer server;
    const Offer o = offer();
    server.script("GET", manifestPath, ScriptedReply::json(200, body("0.3.0", o.entryJson)));
    auto found = checkForUpdate(settingsFor(server.base_url()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "0.3.0");
    EXPECT_EQ(found->url, "https://example.com/k.tar.zst");
    // The manifest has neither notes nor a mandatory flag; missing ones come out as empty text and
    // false.
    EXPECT_EQ(found->notes, "");
    EXPECT_FALSE(found->mandatory);
    EXPECT_EQ(found->archive, o.update.archive);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, manifestPath);
    // The check runs without any credentials, and the single request above shows that one fetch is
    // enough.
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST(UpdateCheck, NotesAndMandatoryAreCarriedAndUnknownKeysSkipped) {
    FakeServer server;
    const Offer o = offer();
    // A null for another platform and an unknown key holding a nested array must not spoil the
    // rest of the manifest.
    server.script("GET", manifestPath,
                  ScriptedReply::json(200, body("0.3.0", o.entryJson,
                                                R"(,"notes":"Faster","mandatory":true,"mac":null,"extra":[1,{}])")));
    auto found = checkForUpdate(settingsFor(server.base_url()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->notes, "Faster");
    EXPECT_TRUE(found->mandatory);
}

// One reply that must lead to no offer. The warns flag tells whether exactly one warning is
// expected or none.
struct SilentCase {
    const char* name;
    int status;
    std::string body;
    bool warns;
};

TEST(UpdateCheck, EveryBadManifestOrReplyPublishesNothing) {
    const Offer o = offer();
    const Offer other = offer("0.3.0", "https://example.com/k.tar.zst", test::otherKey());
    const std::string good = o.entryJson;
    // Replaces the first match in a copy of the good entry. The searched text must occur in it:
    // otherwise find returns npos and replace throws std::out_of_range.
    auto withEntry = [&](const std::string& from, const std::string& to) {
        std::string e = good;
        e.replace(e.find(from), from.size(), to);
        return e;
    };
    // Used to spoil the digest in two ways. Dropping the first digit makes it too short, while
    // putting "g" in its place keeps the length, so only a check of the digits themselves can
    // refuse it.
    const std::string sha = hex(o.update.archive.sha256);
    // Manifests that cannot be read, offer nothing newer or have no usable platform entry stay
    // silent, as do bad replies. A warning is due when a newer entry is there but its address,
    // digest, size, signature or version text is not acceptable. The size 4294967297 is 4 GiB plus
    // one byte. "signed for another version" reuses the 0.3.0 entry under 0.4.0, which the signed
    // statement does not cover.
    const std::vector<SilentCase> cases = {
        {"same version", 200, body("0.2.0", offer("0.2.0").entryJson), false},
        {"older version", 200, body("0.1.9", offer("0.1.9").entryJson), false},
        {"invalid JSON", 200, "{\"version\":", false},
        {"version a number", 200, R"({"version":3,"linux-x86_64":)" + good + "}", false},
        {"no version", 200, R"({"linux-x86_64":)" + good + "}", false},
        {"notes a number", 200, body("0.3.0", good, R"(,"notes":5)"), false},
        {"mac a number", 200, body("0.3.0", good, R"(,"mac":5)"), false},
        {"repeated version", 200, body("0.3.0", good, R"(,"version":"0.4.0")"), false},
        {"platform key absent", 200, R"({"version":"0.3.0"})", false},
        {"platform key null", 200, body("0.3.0", "null"), false},
        {"platform key a number", 200, body("0.3.0", "7"), false},
        {"plain http elsewhere", 200, body("0.3.0", withEntry("https://example.com/k.tar.zst", "http://example.com/a")), true},
        {"ftp address", 200, body("0.3.0", withEntry("https://example.com/k.tar.zst", "ftp://127.0.0.1/a")), true},
        {"short digest", 200, body("0.3.0", withEntry(sha, sha.substr(1))), true},
        {"digest with a non-hex digit", 200, body("0.3.0", withEntry(sha, "g" + sha.substr(1))), true},
        {"size zero", 200, body("0.3.0", withEntry("\"size\":" + std::to_string(o.update.archive.size), "\"size\":0")), true},
        {"size above 4 GiB", 200,
         body("0.3.0", withEntry("\"size\":" + std::to_string(o.update.archive.size), "\"size\":4294967297")), true},
        {"signed by another key", 200, body("0.3.0", other.entryJson), true},
        {"signed for another version", 200, body("0.4.0", good), true},
        {"version with a control character", 200, body("0.3.0\\u0007", good), true},
        {"status 500 with a valid body", 500, body("0.3.0", good), false},
        {"302 reply", 302, body("0.3.0", good), false},
        {"body over 64 KiB", 200, body("0.3.0", good, R"(,"pad":")" + std::string(65 * 1024, 'x') + "\""), false},
    };
    for (const auto& c : cases) {
        // A new server and a new log capture for each row, so the request and warning counts
        // belong to that row alone.
        FakeServer server;
        server.script("GET", manifestPath, ScriptedReply::json(c.status, c.body));
        ve_core::log::Capture capture;
        EXPECT_FALSE(checkForUpdate(settingsFor(server.base_url())).has_value()) << c.name;
        // The server must have been asked once even when nothing is offered; a check that never
        // sent its request would otherwise pass. It also rules out a retry after the 500 reply.
        EXPECT_EQ(server.request_count(), 1u) << c.name;
        std::size_t warnings = 0;
        for (const auto& r : capture.records()) {
            // Warnings from other log targets do not count, so only those of the update code can
            // fail a row.
            if (r.target == "kestrova::update" && r.level == spdlog::level::warn) ++warnings;
        }
        EXPECT_EQ(warnings, c.warns ? 1u : 0u) << c.name;
    }
}

TEST(UpdateCheck, WrongSignatureWarnsWithTheVersion) {
    FakeServer server;
    // The entry was signed for 0.3.0, and the manifest around it says 0.4.0. The warning has to
    // name the version that the manifest claims.
    server.script("GET", manifestPath, ScriptedReply::json(200, body("0.4.0", offer().entryJson)));
    ve_core::log::Capture capture;
    EXPECT_FALSE(checkForUpdate(settingsFor(server.base_url())).has_value());
    EXPECT_TRUE(capture.contains("kestrova::update", spdlog::level::warn,
                                 "update manifest for 0.4.0: signature does not verify"));
}

TEST(UpdateCheck, UnreachableServerPublishesNothing) {
    // No reply at all must end like a bad one, with an empty result.
    auto s = settingsFor("http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()));
    EXPECT_FALSE(checkForUpdate(s).has_value());
}

TEST(UpdateCheck, WithoutABuiltInKeyTheEntryIsOfferedUnverified) {
    FakeServer server;
    // The same foreign signature that the table above refuses, so the missing key alone makes the
    // difference.
    server.script("GET", manifestPath, ScriptedReply::json(200, body("0.3.0", offer("0.3.0", "https://example.com/k.tar.zst", test::otherKey()).entryJson)));
    auto s = settingsFor(server.base_url());
    s.key.reset();
    // The chip then opens the download page: nothing is installed unverified.
    EXPECT_TRUE(checkForUpdate(s).has_value());
}

TEST(UpdateAddresses, OverrideMustBeHttpsOrLoopback) {
    {
        // Plain http to a host that is not loopback must be dropped with a warning, leaving an
        // https address in its place.
        ve_test::ScopedEnv env("KESTROVA_UPDATE_URL", "http://example.invalid");
        ve_core::log::Capture capture;
        const auto base = ve_core::services::update_url();
        EXPECT_TRUE(base.starts_with("https://")) << base;
        EXPECT_EQ(manifestUrl(base), base + "/download/latest.json");
        bool warned = false;
        for (const auto& r : capture.records()) warned = warned || r.level == spdlog::level::warn;
        EXPECT_TRUE(warned);
    }
    {
        // Plain http is accepted for loopback, and the port has to survive in both addresses.
        ve_test::ScopedEnv env("KESTROVA_UPDATE_URL", "http://127.0.0.1:4567");
        const auto base = ve_core::services::update_url();
        EXPECT_EQ(manifestUrl(base), "http://127.0.0.1:4567/download/latest.json");
        EXPECT_EQ(downloadPageUrl(base), "http://127.0.0.1:4567/download");
    }
}

TEST(UpdateManifest, ArbitraryBytesNeverCrashTheReader) {
    // The NUL sample is built with a count, since a literal passed as a C string would end at that
    // byte. The last one opens 300 arrays without closing any, which tries the nesting depth.
    const std::string samples[] = {"", "{", "[]", "null", "{\"version\":\"1\",\"linux-x86_64\":[\"u\",1,\"a\",\"b\"]}",
                                   std::string(1, '\0'), "{\"version\":\"1\"}}", std::string(300, '[')};
    // A sample passes if the reader refuses it or if the parsed manifest yields no offer. The &&
    // keeps the second reading from being dereferenced unless the first had a value.
    for (const auto& s : samples) EXPECT_FALSE(readManifest(s, platform).has_value() && offeredUpdate(*readManifest(s, platform)).has_value());
}

}  // namespace
}  // namespace kestrova::shell::update
