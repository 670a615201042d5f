/*
 * Drives the demo operations through their FFI entry points: listing and scanning a repository,
 * planning, synthesizing scenes and discarding a plan. One fixture gives each test a small
 * repository, a signed-in user and a loopback server that plays both the model proxy and the
 * account service. A test queues replies, makes the call, then checks the returned record or error
 * and the requests the server recorded. A successful plan goes into a process-wide store under an
 * id that synthesis needs. Planning and Gemini synthesis share one route, so replies must be
 * queued in the order of the calls.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../account_test_support.hpp"
#include "demo_test_support.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/services.hpp"
#include "ve_core/steady_clock.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_brain/demo/brief_scan.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/demo/demo_operations.hpp"
#include "ve_ffi/demo/demo_records.hpp"
#include "ve_ffi/demo/demo_plan_store.hpp"
#include "ve_ffi/demo/scene_finishing.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_test_http/fake_server.hpp"

namespace ve_ffi {
namespace {

using test::Bytes;
using test::call_returning;
using test::call_void;
using test::error_of;
using test::Outcome;
using test::result_of;
using ve_project::testing::ScopedEnv;
using ve_test_http::FakeServer;
using ve_test_http::RecordedRequest;
using ve_test_http::ScriptedReply;

// The fixture's wall clock stands at this second, and sign_in sets the token to expire 3,600
// seconds later, so the token stays valid however long a test runs.
constexpr std::int64_t now_s = 1'800'000'000;
constexpr const char* gemini_path = "/v1/p/google/v1beta/models/gemini-3.1-pro-preview:generateContent";
constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";
constexpr const char* usage_path = "/api/user/usage/increment";

// The 4.1 is there because single precision cannot hold it exactly: it comes back as
// 4.099999904632568, which the plan test pins. 3.5 and 3 would come through unchanged.
const std::string storyboard =
    R"({"scenes":[{"id":1,"kind":"title","text":"Orbit","duration_secs":3.5},{"id":2,"kind":"screen","feature":"Dash","interactions":["click"],"duration_secs":4.1},{"id":3,"kind":"cta","vo":"Go","duration_secs":3}]})";
const std::string sign_in_text(auth::sign_in_needed);
const std::string expired_text(demo::plan_expired);

std::string quoted(std::string_view text) {
    std::string out;
    ve_core::json::append_quoted(out, text);
    return out;
}

// The model's text is itself a string inside the JSON reply, so it must be escaped. The storyboard
// is full of quotes and would break the envelope if it were pasted in raw.
std::string gemini_reply(std::string_view text) {
    return R"({"candidates":[{"content":{"parts":[{"text":)" + quoted(text) + "}]}}]}";
}

std::string chat_reply(std::string_view text) {
    return R"({"choices":[{"message":{"role":"assistant","content":)" + quoted(text) + "}}]}";
}

// The id in the title lets a test tell which reply ended up in which mock.
std::string scene_document(int id) {
    return "<!DOCTYPE html><html><head><title>s" + std::to_string(id) + "</title></head><body></body></html>";
}

// Every string of a JSON request body, one per line: the prompts as the model reads them.
void collect_strings(const ve_core::json::Value& v, std::string& out) {
    if (v.is_string()) {
        out += v.as_string();
        out += '\n';
    } else if (v.is_array()) {
        for (const auto& e : v.as_array()) collect_strings(e, out);
    } else if (v.is_object()) {
        for (const auto& [k, e] : v.as_object()) collect_strings(e, out);
    }
}
// Parsing undoes the JSON escapes, so tests can search for plain quotes and dashes. A body that
// does not parse gives an empty string, in which any "not found" check passes; pair such a check
// with one that must find something.
std::string prompt_text(const RecordedRequest& r) {
    auto v = ve_core::json::parse_value(r.body);
    if (!v.has_value()) return {};
    std::string out;
    collect_strings(*v, out);
    return out;
}

// The default of 4 seconds lies inside the accepted range of 1 to 30, so a test that passes no
// duration is never refused for it.
FfiDemoScene scene(std::uint32_t id, std::string kind, double duration = 4.0) {
    FfiDemoScene s;
    s.id = id;
    s.kind = std::move(kind);
    s.duration_secs = duration;
    return s;
}

// Matches scene 2 of the storyboard, including the 4.1 seconds that change slightly in single
// precision.
FfiDemoScene dash_scene() {
    FfiDemoScene s = scene(2, "screen", 4.1);
    s.feature = "Dash";
    s.interactions = {"click"};
    return s;
}

// A signed-in user, the AI proxy and the account service on one loopback server,
// a stepped plan clock and a repository built for the test.
class DemoOperations : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The server must come before the
    // two environment overrides, which read its address, and the clock before the object that puts
    // it to use.
    test::AccountSandbox sandbox;
    FakeServer server;
    ScopedEnv account{"KESTROVA_ACCOUNT_URL", server.base_url()};
    ScopedEnv proxy{"KESTROVA_AI_PROXY_URL", server.base_url()};
    ve_core::ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(now_s))};
    ve_core::ScopedWallClock use_clock{clock};
    ve_core::ManualSteadyClock steady;
    test::TempFolder dir;
    std::string repo;

    void SetUp() override {
        // The store is shared by the whole process, so plans left by an earlier test would upset
        // the size and eviction checks. It also has to run on the stepped clock before any plan is
        // made.
        demo::demo_plan_store().clear();
        demo::demo_plan_store().set_clock(steady);
        repo = (dir.path / "orbit").string();
        // Each file feeds a later check: the dependency gives the stack "react", the page is the
        // one component counted, and the logo's three bytes "abc" become "YWJj" in base64.
        dir.write("orbit/package.json", R"({"name":"orbit-web","dependencies":{"react":"18"}})");
        dir.write("orbit/src/app/dashboard/page.tsx", "<main>Dash</main>");
        dir.write("orbit/brand/logo.PNG", "abc");
        // Declared out of alphabetical order and with upper-case hex digits, so the scanning test
        // can see both the sorting and the lower-casing.
        dir.write("orbit/src/theme.css", ":root { --zeta: #FFF; --Alpha: #000; }");
        // Standing replies, unlike the scripted ones that are queued one per call: tests need not
        // count usage reports or sign-outs in advance.
        server.always("POST", usage_path, ScriptedReply::json(200, "{}"));
        server.always("POST", "/api/auth/logout", ScriptedReply::json(200, "{}"));
        sign_in();
    }
    // The store refers to the fixture's clock, which is about to be destroyed, so it must be given
    // the system clock again before the next user of the store reads the time.
    void TearDown() override {
        demo::demo_plan_store().clear();
        demo::demo_plan_store().set_clock(ve_core::system_steady_clock());
    }

    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
    // failed but runs on. Calling it again with another token replaces the stored sign-in.
    void sign_in(std::string access = "T") {
        ve_project::UserSettings s;
        ve_project::AuthState auth{std::move(access), "refresh",
                                   {"u1", "ana@example.com", "Ana", std::nullopt, "pro"}, now_s + 3600};
        ASSERT_TRUE(ve_project::store_auth_tokens(s, auth).has_value());
        ASSERT_TRUE(ve_project::save_settings(s).has_value());
    }
    static void sign_out() { EXPECT_EQ(call_void(&ve_ffi_fn_auth_sign_out).code, 0); }

    // Queues a single reply. A test that plans twice must call this twice, and any scene reply on
    // the Gemini route has to be queued after it.
    void director_answers(const std::string& text = storyboard) {
        server.script("POST", gemini_path, ScriptedReply::json(200, gemini_reply(text)));
    }

    // Returns the raw call outcome, so that tests can look at the status code and the error as
    // well as the plan. A code of 0 is success, 1 a typed error and 2 an unexpected failure.
    static Outcome plan(const std::string& repo_path, const Seq<Str>& refs = {}, std::string_view provider = "gemini",
                        std::string_view request = "", const Seq<Str>& selected = {}) {
        return call_returning(&ve_ffi_fn_demo_plan, test::arg(repo_path), test::arg_value(refs), test::arg(provider),
                              test::arg(request), test::arg_value(selected));
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
    // hands back an empty plan, whose id then fails in the calls that follow.
    FfiDemoPlan planned(const Seq<Str>& refs = {}, std::string_view request = "") {
        director_answers();
        Outcome out = plan(repo, refs, "gemini", request);
        EXPECT_EQ(out.code, 0) << error_of(out).message;
        if (out.code != 0) return {};
        return result_of<FfiDemoPlan>(out);
    }
    static Outcome synthesize(std::string_view id, const Seq<FfiDemoScene>& scenes, std::string_view provider = "gemini") {
        return call_returning(&ve_ffi_fn_demo_synthesize, test::arg(id), test::arg_value(scenes), test::arg(provider));
    }
    static Outcome synthesize_scene(std::string_view id, const FfiDemoScene& s, std::string_view provider = "gemini") {
        return call_returning(&ve_ffi_fn_demo_synthesize_scene, test::arg(id), test::arg_value(s), test::arg(provider));
    }
    static Outcome list_files(std::string_view path) {
        return call_returning(&ve_ffi_fn_demo_list_files, test::arg(path));
    }

    // Compares the whole path and keeps the order in which the server lists its requests, so on
    // the Gemini route index 0 is the director's request and index 1 the first scene's.
    std::vector<RecordedRequest> requests_to(std::string_view path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : server.requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    // There is one entry per report, not per generation: a plan followed by a three-scene
    // synthesis gives two bodies, with counts 1 and 3.
    std::vector<std::string> usage_bodies() const {
        std::vector<std::string> out;
        for (auto& r : requests_to(usage_path)) out.push_back(r.body);
        return out;
    }
};

FfiError io(std::string_view text) { return FfiError::io(std::string(text)); }
FfiError parse(std::string_view text) { return FfiError::parse(std::string(text)); }

// Takes the digits after the last dash, so "demo-412-7" gives 7. The process id in the middle is
// skipped; text without a number there makes stoull throw.
std::uint64_t counter_of(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); }

// A link to a folder must list exactly like the folder itself, down to the serialized bytes, while
// a file or a missing path is refused with its own message.
TEST_F(DemoOperations, ListingFollowsLinksAndRefusesFilesAndMissingPaths) {
    std::filesystem::create_symlink(repo, dir.path / "link");
    Outcome direct = list_files(repo);
    Outcome linked = list_files((dir.path / "link").string());
    ASSERT_EQ(direct.code, 0);
    ASSERT_EQ(linked.code, 0);
    EXPECT_EQ(direct.result, linked.result);
    auto files = result_of<Seq<FfiRepoFile>>(direct);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].rel, "src/app/dashboard/page.tsx");
    EXPECT_TRUE(files[0].suggested);

    const std::string file = repo + "/package.json";
    const std::string missing = repo + "/nowhere";
    Outcome on_file = list_files(file);
    EXPECT_EQ(on_file.code, 1);
    // Pins the wire form of an error: four big-endian bytes for the variant, 1 for io, then four
    // for the text length, 0x26 or 38 bytes, then the text.
    EXPECT_EQ(on_file.error, test::concat({{0, 0, 0, 1, 0, 0, 0, 0x26}, test::bytes_of(demo::not_a_folder)}));
    EXPECT_EQ(error_of(list_files(missing)), io("No such file or directory"));
    EXPECT_EQ(error_of(plan(file)), io(demo::not_a_folder));
    EXPECT_EQ(error_of(plan(missing)), io("No such file or directory"));
    // The two refused plans were made while signed in, so this shows that the path is checked
    // before the model or the account service is contacted.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DemoOperations, PlanningNeedsASignedInUserAndAKnownProvider) {
    sign_out();
    // Taken after signing out, because sign-out may itself send a logout request that must not
    // count against planning.
    const std::size_t before = server.request_count();
    EXPECT_EQ(error_of(plan(repo)), io(sign_in_text));
    sign_in();
    // The message quotes the name trimmed and in lower case, so " Mistral " is reported as
    // 'mistral'. An empty name is an unknown provider, not a request for a default.
    EXPECT_EQ(error_of(plan(repo, {}, " Mistral ")), io("Unknown demo provider 'mistral'. Choose Gemini, Kimi, or GLM."));
    EXPECT_EQ(error_of(plan(repo, {}, "")), io("Unknown demo provider ''. Choose Gemini, Kimi, or GLM."));
    EXPECT_EQ(server.request_count(), before);
}

// Provider and request are both given with outer spaces, and are treated differently: the provider
// is recognised despite them but recorded as " gemini ", lower-cased with its spaces, while the
// request is trimmed before it is stored.
TEST_F(DemoOperations, APlanCarriesTheBriefScenesAndCountsOneGeneration) {
    director_answers();
    Outcome out = plan(repo, {}, " Gemini ", "  Make it calm  ");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto p = result_of<FfiDemoPlan>(out);
    EXPECT_TRUE(p.id.starts_with("demo-" + std::to_string(::getpid()) + "-")) << p.id;
    EXPECT_EQ(p.provider, " gemini ");
    EXPECT_EQ(p.request, "Make it calm");
    EXPECT_EQ(p.repo_path, repo);
    EXPECT_EQ(p.brief.name, "Orbit");
    EXPECT_EQ(p.brief.demo_direction, "Make it calm");
    ASSERT_EQ(p.scenes.size(), 3u);
    // This is 4.1 after a trip through single precision, widened back to double. Comparing with
    // 4.1 would fail.
    EXPECT_EQ(p.scenes[1].duration_secs, 4.099999904632568);
    EXPECT_EQ(p.scenes[1].interactions, Seq<Str>{"click"});
    EXPECT_EQ(p.scenes[1].kind, "screen");
    EXPECT_EQ(p.scenes[2].voiceover, "Go");
    EXPECT_EQ(p.component_count, 1u);
    EXPECT_TRUE(p.warnings.empty());

    auto director = requests_to(gemini_path);
    ASSERT_EQ(director.size(), 1u);
    // The direction reaches the model as a field of the brief's JSON inside the prompt, which is
    // why the searched text has its own quotes.
    EXPECT_NE(prompt_text(director[0]).find("\"demo_direction\": \"Make it calm\""), std::string::npos);
    auto usage = requests_to(usage_path);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].header("Authorization"), "Bearer T");
    EXPECT_EQ(usage[0].body, R"({"ai_generations":1})");

    director_answers();
    auto next = result_of<FfiDemoPlan>(plan(repo));
    // Only the difference between two ids is checked, since other tests in the same process also
    // draw from the counter.
    EXPECT_EQ(counter_of(next.id), counter_of(p.id) + 1);
}

// The bare repository has neither components nor a logo, which yields both warnings, in this
// order. A request of spaces only is stored as an empty string and leaves the brief without a
// direction.
TEST_F(DemoOperations, PlanWarningsAndRequestShaping) {
    dir.write("bare/package.json", R"({"name":"bare","dependencies":{"react-native":"1"}})");
    director_answers();
    Outcome out = plan((dir.path / "bare").string(), {}, "gemini", "   ");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto p = result_of<FfiDemoPlan>(out);
    EXPECT_EQ(p.warnings, (Seq<Str>{std::string(demo::no_grounding_warning), std::string(demo::no_logo_warning)}));
    EXPECT_EQ(p.component_count, 0u);
    EXPECT_EQ(p.request, "");
    EXPECT_EQ(p.brief.demo_direction, std::nullopt);

    std::string long_request;
    // Each character takes two bytes in UTF-8, so the request is 3,000 bytes long. The 2,400 bytes
    // that remain are 1,200 whole characters; a cut through the middle of one would leave invalid
    // text.
    for (int i = 0; i < 1'500; ++i) long_request += "\u00e9";
    director_answers();
    auto cut = result_of<FfiDemoPlan>(plan(repo, {}, "gemini", long_request));
    EXPECT_EQ(cut.request.size(), 2'400u);
    EXPECT_EQ(cut.request, long_request.substr(0, 2'400));
    // The brief must carry the shortened request too, not the text as it was typed.
    EXPECT_EQ(cut.brief.demo_direction, cut.request);
}

// A reply without JSON costs nothing: the store keeps its one plan, no second usage report is
// sent, and the next good plan gets the number right after the first, so an id is drawn only for a
// plan that succeeds.
TEST_F(DemoOperations, AFailedDirectorStoresNothingAndUsesUpNoId) {
    director_answers();
    auto first = result_of<FfiDemoPlan>(plan(repo));
    director_answers("no json");
    EXPECT_EQ(error_of(plan(repo)), io("no JSON object found in director reply: no json"));
    EXPECT_EQ(demo::demo_plan_store().size(), 1u);
    EXPECT_EQ(usage_bodies().size(), 1u);
    director_answers();
    auto next = result_of<FfiDemoPlan>(plan(repo));
    EXPECT_EQ(counter_of(next.id), counter_of(first.id) + 1);
}

// The list holds eleven paths. The .bmp and the missing file are skipped, which leaves nine, and
// r9 falls to the limit of eight. Skipped entries use up neither a number nor a place.
TEST_F(DemoOperations, ReferenceImagesAreCheckedNumberedAndAnnounced) {
    Seq<Str> refs;
    // With create set to false the path is listed but no file is written, which gives the
    // missing-file case.
    auto add = [&](const std::string& name, bool create = true) {
        if (create) dir.write("refs/" + name, "ab");
        refs.push_back((dir.path / "refs" / name).string());
    };
    add("r1.png");
    add("x.bmp");
    std::filesystem::create_directories(dir.path / "refs");
    // The link is made before its target exists, which the file system allows; the target is
    // written on the next line, before planning looks at it.
    std::filesystem::create_symlink(dir.path / "refs" / "target.png", dir.path / "refs" / "r2.png");
    dir.write("refs/target.png", "ab");
    refs.push_back((dir.path / "refs" / "r2.png").string());
    add("gone.png", false);
    for (int i = 3; i <= 9; ++i) add("r" + std::to_string(i) + ".png");

    director_answers();
    Outcome out = plan(repo, refs);
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto p = result_of<FfiDemoPlan>(out);
    // The linked r2.png comes back as target.png, because the plan keeps the resolved path rather
    // than the one it was given.
    Seq<Str> expected = {(dir.path / "refs/r1.png").string(), (dir.path / "refs/target.png").string()};
    for (int i = 3; i <= 8; ++i) expected.push_back((dir.path / "refs" / ("r" + std::to_string(i) + ".png")).string());
    EXPECT_EQ(p.reference_images, expected);

    const std::string prompt = prompt_text(requests_to(gemini_path).at(0));
    EXPECT_NE(prompt.find("Reference image 1 \u2014 src token __KESTROVA_REFERENCE_1__ \u2014 r1.png"), std::string::npos);
    // Third in the list but number 2 here, since numbering runs over the accepted images only. The
    // name shown is that of the resolved file.
    EXPECT_NE(prompt.find("Reference image 2 \u2014 src token __KESTROVA_REFERENCE_2__ \u2014 target.png"),
              std::string::npos);
    EXPECT_NE(prompt.find("__KESTROVA_REFERENCE_8__ \u2014 r8.png"), std::string::npos);
    EXPECT_EQ(prompt.find("r9.png"), std::string::npos);
    EXPECT_EQ(prompt.find("x.bmp"), std::string::npos);
    // The brief handed back is the repository's own: the lines were for the director only.
    FfiBrief scanned = demo::from_product_brief(ve_brain::demo::scan_repository(repo));
    EXPECT_EQ(p.brief, scanned);
}

// A plain file, unlike the link in the test above, keeps its own name. It is number 1 by its place
// in the list, whatever digit its name holds.
TEST_F(DemoOperations, ReferenceLineNamesTheFileByItsUsualName) {
    dir.write("refs/r2.png", "ab");
    director_answers();
    ASSERT_EQ(plan(repo, {(dir.path / "refs/r2.png").string()}).code, 0);
    EXPECT_NE(prompt_text(requests_to(gemini_path).at(0))
                  .find("Reference image 1 \u2014 src token __KESTROVA_REFERENCE_1__ \u2014 r2.png"),
              std::string::npos);
}

// The plan id "nope" is never in the store, so a case that gets past the scene checks ends in the
// expired error. That makes the order visible: scenes first, then the plan.
TEST_F(DemoOperations, ScenesAreCheckedInOrderBeforeThePlanIsLookedUp) {
    // Every ordered comparison with NaN is false, so a check that only refuses values below 1 or
    // above 30 would let it through. It needs its own case.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const FfiError count = parse(demo::scene_count_error);
    const FfiError duration = parse(demo::scene_duration_error);
    const FfiError kind = parse("Unknown demo scene kind: Title");
    struct Case {
        std::string name;
        Seq<FfiDemoScene> scenes;
        FfiError expected;
    };
    Seq<FfiDemoScene> nine;
    for (std::uint32_t i = 1; i <= 9; ++i) nine.push_back(scene(i, "title"));
    // Both faults are in the second scene, a repeated id and an unknown kind, and the kind must be
    // the one reported.
    Seq<FfiDemoScene> dup_then_kind = {scene(1, "title"), scene(1, "Cta")};
    const std::vector<Case> cases = {
        {"none", {}, count},
        {"nine", nine, count},
        {"capital kind", {scene(1, "Title")}, kind},
        {"short", {scene(1, "title", 0.999)}, duration},
        {"long", {scene(1, "title", 30.01)}, duration},
        {"nan", {scene(1, "title", nan)}, duration},
        {"infinite", {scene(1, "title", inf)}, duration},
        {"one second", {scene(1, "title", 1.0)}, io(expired_text)},
        {"thirty seconds", {scene(1, "cta", 30.0)}, io(expired_text)},
        {"repeated id", {scene(1, "title"), scene(2, "screen"), scene(1, "cta")}, parse(demo::duplicate_scene_id)},
        {"kind before id", dup_then_kind, parse("Unknown demo scene kind: Cta")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(synthesize("nope", c.scenes)), c.expected) << c.name;
        // The single-scene call has to give the same error as the list call. Cases with no scene
        // or several have no single-scene counterpart.
        if (c.scenes.size() == 1) {
            EXPECT_EQ(error_of(synthesize_scene("nope", c.scenes[0])), c.expected) << c.name;
        }
    }
    Outcome counted = synthesize("nope", {});
    // Only the header is compared: variant 2, a parse error, and a text of 0x2A or 42 bytes.
    EXPECT_EQ(Bytes(counted.error.begin(), counted.error.begin() + 8), (Bytes{0, 0, 0, 2, 0, 0, 0, 0x2A}));
    Outcome expired = synthesize_scene("nope", scene(1, "title"));
    EXPECT_EQ(expired.error, test::concat({{0, 0, 0, 1, 0, 0, 0, 0x32}, test::bytes_of(expired_text)}));

    sign_out();
    // Signed out as well, yet the missing plan is still reported first, so the sign-in check comes
    // after the lookup.
    EXPECT_EQ(error_of(synthesize_scene("nope", scene(1, "title"))), io(expired_text));
    // Every request the server saw was a logout, so none of the refused calls above reached the
    // model or reported usage.
    EXPECT_EQ(server.request_count(), requests_to("/api/auth/logout").size());
}

// Completes the order shown by the test above: once the scenes are valid and the plan is found,
// the provider and the sign-in are still checked on each call.
TEST_F(DemoOperations, ALivePlanStillNeedsSignInAndAKnownProvider) {
    auto p = planned();
    EXPECT_EQ(error_of(synthesize_scene(p.id, scene(1, "title"), "x")),
              io("Unknown demo provider 'x'. Choose Gemini, Kimi, or GLM."));
    sign_out();
    EXPECT_EQ(error_of(synthesize_scene(p.id, scene(1, "title"))), io(sign_in_text));
    EXPECT_EQ(error_of(synthesize(p.id, {scene(1, "title")})), io(sign_in_text));
}

// The byte 0xFF can never occur in UTF-8. Such an argument fails while it is being converted, so
// it gives code 2 with a plain message instead of a typed error.
TEST_F(DemoOperations, APlanIdThatIsNotUtf8IsAnUnexpectedFailure) {
    Outcome out = call_returning(&ve_ffi_fn_demo_synthesize_scene, test::arg(Bytes{'a', 0xFF}),
                                 test::arg_value(scene(1, "title")), test::arg("gemini"));
    EXPECT_EQ(out.code, 2);
    EXPECT_TRUE(out.error_text().starts_with(
        "Failed to convert arg 'plan_id': invalid utf-8 sequence of 1 bytes from index"))
        << out.error_text();
}

TEST_F(DemoOperations, OneSceneComesBackFinished) {
    dir.write("refs/r1.png", "ab");
    dir.write("refs/r2.png", "ab");
    auto p = planned({(dir.path / "refs/r1.png").string(), (dir.path / "refs/r2.png").string()});
    // Removed after planning to show that images are read at synthesis time. The first token then
    // stays in the page as it is, and the second image keeps number 2 rather than moving up.
    std::filesystem::remove(dir.path / "refs/r1.png");
    server.script("POST", gemini_path,
                  ScriptedReply::json(
                      200, gemini_reply("Here:\n<!DOCTYPE html><html><head><title>t</title></head><body><img "
                                        "src=\"__KESTROVA_LOGO__\"><img src=\"__KESTROVA_REFERENCE_1__\"><img "
                                        "src=\"__KESTROVA_REFERENCE_2__\"></body></html>")));
    Outcome out = synthesize_scene(p.id, dash_scene());
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto mock = result_of<FfiDemoMock>(out);
    EXPECT_EQ(mock.scene_id, 2u);
    EXPECT_EQ(mock.width, 1280u);
    EXPECT_EQ(mock.height, 720u);
    EXPECT_EQ(mock.duration_secs, 4.099999904632568);
    // The words before the doctype are dropped, the policy element goes in directly after the
    // opening head tag, and the tokens turn into data URIs: "abc" gives "YWJj" and "ab" gives
    // "YWI=".
    EXPECT_EQ(mock.html, "<!DOCTYPE html><html><head>" + std::string(demo::policy_element) +
                             "<title>t</title></head><body><img src=\"data:image/png;base64,YWJj\"><img "
                             "src=\"__KESTROVA_REFERENCE_1__\"><img src=\"data:image/png;base64,YWI=\"></body></html>");
    // One report is for the plan and one for the scene.
    EXPECT_EQ(usage_bodies(), (std::vector<std::string>{R"({"ai_generations":1})", R"({"ai_generations":1})"}));
    auto requests = requests_to(gemini_path);
    ASSERT_EQ(requests.size(), 2u);
    // The model is given the source of the page behind the scene's feature, not just the feature's
    // name.
    EXPECT_NE(prompt_text(requests[1]).find("// FILE: src/app/dashboard/page.tsx"), std::string::npos);
}

// Covers both ways out of the store: a plan is gone once it is 7,200 seconds old, and a thirteenth
// plan pushes out the oldest.
TEST_F(DemoOperations, PlansExpireByAgeAndByCount) {
    auto first = planned();
    steady.advance(std::chrono::seconds(7'199));
    EXPECT_EQ(demo::demo_plan_store().find(first.id) != nullptr, true);
    server.script("POST", gemini_path, ScriptedReply::json(200, gemini_reply(scene_document(1))));
    ASSERT_EQ(synthesize(first.id, {scene(1, "title")}).code, 0);
    // The synthesis a second earlier succeeded, yet the plan still expires at 7,200 seconds from
    // its creation. Using a plan does not extend its life.
    steady.advance(std::chrono::seconds(1));
    EXPECT_EQ(error_of(synthesize_scene(first.id, scene(1, "title"))), io(expired_text));

    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(planned().id);
    EXPECT_EQ(demo::demo_plan_store().size(), 12u);
    planned();
    EXPECT_EQ(demo::demo_plan_store().size(), 12u);
    EXPECT_EQ(error_of(synthesize_scene(ids[0], scene(1, "title"))), io(expired_text));
    // Discarding is harmless to repeat: an unknown id is reported as success.
    EXPECT_EQ(call_void(&ve_ffi_fn_demo_discard, test::arg("unknown")).code, 0);
    EXPECT_EQ(call_void(&ve_ffi_fn_demo_discard, test::arg(ids[1])).code, 0);
    EXPECT_EQ(error_of(synthesize_scene(ids[1], scene(1, "title"))), io(expired_text));
}

// The discard arrives while the model is still working. The running synthesis finishes, returns
// its mock and is counted, but it must not put the plan back into the store.
TEST_F(DemoOperations, ADiscardDuringSynthesisStaysDiscarded) {
    auto p = planned();
    server.script("POST", gemini_path,
                  ScriptedReply::json(200, gemini_reply(scene_document(1))).after(std::chrono::milliseconds(300)));
    auto running = std::async(std::launch::async, [&] { return synthesize(p.id, {scene(1, "title")}); });
    while (requests_to(gemini_path).size() < 2) std::this_thread::yield();
    // The loop above waited for the second Gemini request, the first being the director's, so the
    // synthesis already holds its plan. The 300 ms delay on the reply leaves time to discard it.
    EXPECT_EQ(call_void(&ve_ffi_fn_demo_discard, test::arg(p.id)).code, 0);
    Outcome out = running.get();
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(result_of<Seq<FfiDemoMock>>(out).size(), 1u);
    EXPECT_EQ(usage_bodies().size(), 2u);
    EXPECT_EQ(error_of(synthesize_scene(p.id, scene(1, "title"))), io(expired_text));
}

// The plan came from Gemini but its scenes are made with GLM: the provider is chosen per call and
// does not have to match the plan's.
TEST_F(DemoOperations, AllScenesAtOnceOnOneChatSession) {
    auto p = planned();
    for (int id = 1; id <= 3; ++id) server.script("POST", chat_path, ScriptedReply::json(200, chat_reply(scene_document(id))));
    Seq<FfiDemoScene> scenes = {scene(1, "title"), dash_scene(), scene(3, "cta")};
    Outcome out = synthesize(p.id, scenes, "glm");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto mocks = result_of<Seq<FfiDemoMock>>(out);
    ASSERT_EQ(mocks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The mocks come back in the order of the scenes, and reply N must land in scene N.
        EXPECT_EQ(mocks[i].scene_id, i + 1);
        EXPECT_NE(mocks[i].html.find("<title>s" + std::to_string(i + 1) + "</title>"), std::string::npos);
        EXPECT_NE(mocks[i].html.find("Content-Security-Policy"), std::string::npos);
    }
    // One report carries the count for the whole call instead of three reports of 1.
    EXPECT_EQ(usage_bodies().back(), R"({"ai_generations":3})");
    EXPECT_EQ(usage_bodies().size(), 2u);
    auto chat = requests_to(chat_path);
    ASSERT_EQ(chat.size(), 3u);
    auto affinity = chat[0].header("x-session-affinity");
    ASSERT_TRUE(affinity.has_value());
    // The three requests share one affinity value, which marks them as a single session. The value
    // itself is not pinned.
    EXPECT_EQ(chat[1].header("x-session-affinity"), affinity);
    EXPECT_EQ(chat[2].header("x-session-affinity"), affinity);

    // The approved scenes replace the plan's; a later single scene still finds it.
    server.script("POST", chat_path, ScriptedReply::json(200, chat_reply(scene_document(1))));
    server.script("POST", chat_path, ScriptedReply::json(200, chat_reply("no document here")));
    // Scene 1 succeeds and scene 2 gets no document, which fails the whole call. Scene 3 is never
    // sent: three earlier requests plus two make five. The finished scene is neither returned nor
    // counted.
    Outcome failed = synthesize(p.id, {scene(1, "title"), scene(2, "title"), scene(3, "title")}, "glm");
    EXPECT_EQ(error_of(failed), io("synth reply contained no <html> document"));
    EXPECT_EQ(requests_to(chat_path).size(), 5u);
    EXPECT_EQ(usage_bodies().size(), 2u);
}

TEST_F(DemoOperations, UsageReportFailuresNeverFailTheOperation) {
    // Planned before the account address changes, so this plan's own report goes to the fixture's
    // server and stays out of the count of two below.
    auto p = planned();
    ve_core::services::ServiceTimeouts shortened = ve_core::services::timeouts();
    // Copied before the change below, so it holds the original limits to put back at the end.
    const auto saved = shortened;
    // Short enough for the stalled reply, long enough that a loaded machine still
    // gets each report to the service before it is given up.
    shortened.usage_report = std::chrono::seconds(2);
    ve_core::services::set_timeouts(shortened);

    // A second server takes over the account role, so reports can fail while the model on the
    // fixture's server keeps answering.
    FakeServer account_service;
    ScopedEnv elsewhere{"KESTROVA_ACCOUNT_URL", account_service.base_url()};
    account_service.script("POST", usage_path, ScriptedReply::json(500, "{}"));
    account_service.script("POST", usage_path, ScriptedReply::stalled());
    for (int i = 0; i < 2; ++i) {
        server.script("POST", gemini_path, ScriptedReply::json(200, gemini_reply(scene_document(1))));
        EXPECT_EQ(synthesize_scene(p.id, scene(1, "title")).code, 0);
    }
    // Two operations and two requests: a report that was answered with 500 or timed out is not
    // sent again.
    EXPECT_EQ(account_service.request_count(), 2u);
    {
        ScopedEnv closed{"KESTROVA_ACCOUNT_URL", "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port())};
        server.script("POST", gemini_path, ScriptedReply::json(200, gemini_reply(scene_document(1))));
        EXPECT_EQ(synthesize_scene(p.id, scene(1, "title")).code, 0);
    }
    // The timeouts hold for the whole process. The checks above use EXPECT, which carries on after
    // a failure, so this line is still reached.
    ve_core::services::set_timeouts(saved);
}

// Gathers one outcome from each kind of ending, among them success, a bad director reply, a
// refusal by the model, an expired plan, an unknown provider and a failed usage report, then
// searches them all for the token.
TEST_F(DemoOperations, TheTokenAppearsInNoRecordAndNoErrorText) {
    const std::string secret = "T-SECRET-9";
    sign_in(secret);
    // Debug level lets the most detailed messages through, and it is set before the capture
    // starts.
    ve_core::log::set_levels("debug");
    ve_core::log::Capture capture;
    std::vector<Outcome> outcomes;

    dir.write("refs/r1.png", "ab");
    director_answers();
    outcomes.push_back(plan(repo, {(dir.path / "refs/r1.png").string()}, "gemini", "calm"));
    ASSERT_EQ(outcomes.back().code, 0);
    const std::string id = result_of<FfiDemoPlan>(outcomes.back()).id;
    director_answers("no json");
    outcomes.push_back(plan(repo));
    server.script("POST", gemini_path, ScriptedReply::json(401, R"({"error":{"message":"bad token"}})"));
    outcomes.push_back(synthesize_scene(id, scene(1, "title")));
    server.script("POST", gemini_path, ScriptedReply::json(200, gemini_reply(scene_document(1))));
    outcomes.push_back(synthesize(id, {scene(1, "title")}));
    outcomes.push_back(synthesize("nope", {scene(1, "title")}));
    outcomes.push_back(synthesize_scene(id, scene(1, "title"), "x"));
    {
        ScopedEnv closed{"KESTROVA_ACCOUNT_URL", "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port())};
        server.script("POST", gemini_path, ScriptedReply::json(200, gemini_reply(scene_document(1))));
        outcomes.push_back(synthesize_scene(id, scene(1, "title")));
    }
    ve_core::log::set_levels("info");

    EXPECT_GT(usage_bodies().size(), 0u);
    // Proves that the token really was in use. Without this, and the check below that records were
    // captured, the searches could pass with nothing to find.
    EXPECT_EQ(requests_to(usage_path).front().header("Authorization"), "Bearer " + secret);
    for (const auto& o : outcomes) EXPECT_EQ(o.error_text().find(secret), std::string::npos) << o.error_text();
    const auto records = capture.records();
    EXPECT_FALSE(records.empty());
    for (const auto& r : records) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
}

// A model route that holds every reply until two requests have arrived.
TEST_F(DemoOperations, TwoScenesOfOnePlanRunAtTheSameTime) {
    auto p = planned();
    httplib::Server model;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool both = false;
    model.Post(gemini_path, [&](const httplib::Request&, httplib::Response& res) {
        // The lock guards both the count and the flag. wait_for releases it while waiting, so the
        // second handler can enter, raise the count and wake the first.
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        both = cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; }) || both;
        res.set_content(gemini_reply(scene_document(1)), "application/json");
    });
    // One request per connection, so stopping never waits on an idle one.
    model.set_keep_alive_max_count(1);
    // The system picks a free port, and it is bound before the thread starts, so the address is
    // known here without any signal from the thread.
    const int port = model.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { model.listen_after_bind(); });
    // Bound means listening: requests wait in the backlog until the loop accepts them.
    {
        ScopedEnv to_model{"KESTROVA_AI_PROXY_URL", "http://127.0.0.1:" + std::to_string(port)};
        auto a = std::async(std::launch::async, [&] { return synthesize_scene(p.id, scene(1, "title")); });
        auto b = std::async(std::launch::async, [&] { return synthesize_scene(p.id, scene(3, "cta")); });
        // Both results are collected inside this block, so the proxy address stays overridden
        // until the two calls are done.
        EXPECT_EQ(a.get().code, 0);
        EXPECT_EQ(b.get().code, 0);
    }
    model.stop();
    // The thread must be joined before its object is destroyed, or the program would terminate.
    // After that no handler runs, so the count and the flag can be read without the lock.
    serving.join();
    EXPECT_TRUE(both);
    EXPECT_EQ(arrived, 2);
}

// Planning blocks its caller until the work is done, so running it on one of the engine's own
// workers could leave it waiting for itself. It must fail with code 2 and store nothing.
TEST_F(DemoOperations, PlanningFromARuntimeWorkerFailsInsteadOfDeadlocking) {
    std::promise<Outcome> done;
    auto result = done.get_future();
    const std::string path = repo;
    asio::post(ve_core::runtime::engine_runtime().executor(), [&done, path] { done.set_value(plan(path)); });
    // Bounds the wait, so that a deadlock shows up as a failed test after 30 seconds rather than a
    // hung run.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get().code, 2);
    EXPECT_EQ(demo::demo_plan_store().size(), 0u);
}

// Unlike listing and planning, scanning does not refuse a path that is a file: it returns a brief
// named after the last part of the path.
TEST_F(DemoOperations, ScanningTakesThePathAsGiven) {
    auto scan = [](std::string_view path) {
        return result_of<FfiBrief>(call_returning(&ve_ffi_fn_scan_repo, test::arg(path)));
    };
    EXPECT_EQ(scan(repo + "/package.json").name, "package.json");
    auto brief = scan(repo);
    // Colours are sorted by name, not by their place in the stylesheet. Names lose their leading
    // dashes but keep their case, while the hex digits become lower case.
    EXPECT_EQ(brief.colors, (Seq<FfiColor>{{"Alpha", "#000"}, {"zeta", "#fff"}}));
    EXPECT_EQ(brief.logo, "brand/logo.PNG");
    EXPECT_EQ(brief.stack, "react");
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace ve_ffi
