/*
 * Runs the workflow client against a fake server and checks the request it sends, the reply shapes
 * it accepts and the text of its failures. config_for aims a configuration at the server,
 * segment_image makes the call, and the recorded requests or returned predictions are compared.
 * Servers are created per test or per case, so scripted replies and request counts do not carry
 * over.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/executor_harness.hpp"
#include "ve_brain/providers/roboflow/roboflow_client.hpp"

namespace {

using namespace ve_brain_test;
namespace roboflow = ve_brain::providers::roboflow;
using ve_test_http::ScriptedReply;

// Reads a recorded reply unchanged; an absent or empty file marks the test as failed but does not
// stop it.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/roboflow/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_FALSE(out.str().empty()) << name;
    return out.str();
}

// Fixes the key as "K" and the workflow as "f", so the default workspace leads to the path
// /w/workflows/f that the tests script.
roboflow::RoboflowConfig config_for(const ve_test_http::FakeServer& fake, std::string workspace = "w") {
    return roboflow::RoboflowConfig{"K", std::move(workspace), "f", {}, fake.base_url()};
}

// Reduces predictions to their class names in reply order, so that a case can be compared as a
// plain list.
std::vector<std::string> classes(const std::vector<roboflow::Prediction>& p) {
    std::vector<std::string> out;
    for (const auto& d : p) out.push_back(d.class_name);
    return out;
}

TEST(RoboflowClient, SegmentImageSendsTheKeyInTheBodyOnly) {
    ve_test_http::FakeServer fake;
    fake.script("POST", "/w/workflows/f", ScriptedReply::json(200, "{}"));
    const auto r = run_on_engine(roboflow::segment_image(config_for(fake), "https://img.example/a.png"));
    ASSERT_TRUE(r.has_value()) << r.error();
    // An empty reply object is a success without predictions, not an error.
    EXPECT_TRUE(r->empty());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The key travels in the JSON body, so an authorization header would be a second, unwanted
    // copy of a credential.
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_EQ(requests[0].body,
              R"({"api_key":"K","inputs":{"image":{"type":"url","value":"https://img.example/a.png"}}})");
}

TEST(RoboflowClient, NamesAreOnePathSegmentEach) {
    ve_test_http::FakeServer fake;
    // The fake routes by the decoded path; the target shows what was sent.
    fake.script("POST", "/a/b/workflows/f", ScriptedReply::json(200, "{}"));
    // The slash belongs to the workspace name. Left unescaped it would split the name into two
    // path segments; escaped as %2F it stays one.
    auto config = config_for(fake, "a/b");
    EXPECT_TRUE(run_on_engine(roboflow::segment_image(config, "u")).has_value());
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].target, "/a%2Fb/workflows/f");
    // A bare question mark would end the path and start a query, so it has to become %3F.
    config.workflow_id = "x?y";
    EXPECT_EQ(roboflow::workflow_url(config), fake.base_url() + "/a%2Fb/workflows/x%3Fy");
    // The host ends in a slash and the expected address has a single one there, so the joint must
    // not double it.
    config.host = "https://serverless.example/";
    EXPECT_EQ(roboflow::workflow_url(config), "https://serverless.example/a%2Fb/workflows/x%3Fy");
}

TEST(RoboflowClient, ReplyShapes) {
    struct Case {
        std::string reply;
        std::vector<std::string> classes;
    };
    // Predictions are found deep inside outputs as well as at the top level beside an empty
    // outputs list, and a reply with neither gives an empty list.
    const std::vector<Case> cases = {
        {fixture("nested_outputs.json"), {"A", "B"}},
        {R"({"outputs":[],"predictions":[{"class":"C"}]})", {"C"}},
        {"{}", {}},
    };
    for (const auto& c : cases) {
        ve_test_http::FakeServer fake;
        fake.script("POST", "/w/workflows/f", ScriptedReply::json(200, c.reply));
        const auto r = run_on_engine(roboflow::segment_image(config_for(fake), "u"));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(classes(*r), c.classes) << c.reply;
    }
    // A detection without class or confidence is kept, with "" and 0.
    ve_test_http::FakeServer fake;
    // The first detection has only x. It must keep its place in front of "B", because dropping
    // incomplete entries would shift the others.
    fake.script("POST", "/w/workflows/f", ScriptedReply::json(200, R"({"predictions":[{"x":2},{"class":"B"}]})"));
    const auto r = run_on_engine(roboflow::segment_image(config_for(fake), "u"));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].class_name, "");
    EXPECT_EQ((*r)[0].confidence, 0.0f);
    EXPECT_EQ((*r)[0].x, 2.0f);
}

TEST(RoboflowClient, Failures) {
    {
        ve_test_http::FakeServer fake;
        // The failure text joins the status code, its reason phrase and the reply body.
        fake.script("POST", "/w/workflows/f", ScriptedReply::text(500, "x"));
        EXPECT_EQ(run_on_engine(roboflow::segment_image(config_for(fake), "u")).error(),
                  "Roboflow API error 500 Internal Server Error: x");
    }
    {
        ve_test_http::FakeServer fake;
        // A success status does not rescue a body that is not JSON; the failure then comes from
        // parsing.
        fake.script("POST", "/w/workflows/f", ScriptedReply::text(200, "<html>"));
        const auto r = run_on_engine(roboflow::segment_image(config_for(fake), "u"));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with("Failed to parse response: ")) << r.error();
    }
    {
        // The configuration is written out because no fake server exists here; the port has no
        // listener.
        roboflow::RoboflowConfig config{"K", "w", "f", {}, "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port())};
        const auto r = run_on_engine(roboflow::segment_image(config, "u"));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with("Request failed: ")) << r.error();
        // Plain http goes nowhere but this machine.
        config.host = "http://serverless.example";
        const auto refused = run_on_engine(roboflow::segment_image(config, "u"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().starts_with("Request failed: ")) << refused.error();
    }
}

}  // namespace
