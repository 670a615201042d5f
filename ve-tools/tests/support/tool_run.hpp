#pragma once
// Running one tool against a test context, and the check every refusal must
// pass: the project's JSON is byte for byte what it was.
#include <string>

#include <gtest/gtest.h>

#include "sequence_builder.hpp"
#include "ve_core/project.hpp"
#include "ve_tools/dispatch.hpp"
#include "ve_tools/operation.hpp"

namespace ve_tools::testing {

inline ToolResult run_tool(TestContext& t, Tool tool) {
    auto ctx = t.ctx();
    return dispatch_tool(ctx, std::move(tool));
}

// The output's JSON, or "error: " and the failure text.
inline std::string run_tool_json(TestContext& t, Tool tool) {
    auto r = run_tool(t, std::move(tool));
    if (!r.success()) return "error: " + *r.error();
    return write_tool_output_json(*r.output());
}

inline std::string project_json(const ve_core::Project& project) {
    auto text = ve_core::write_project_json(project);
    return text.has_value() ? *text : "<project not writable>";
}

// The failure text of a tool that must fail and leave the project as it was;
// "<succeeded>" when it did not fail.
inline std::string refusal_text(TestContext& t, Tool tool) {
    const std::string before = project_json(t.project);
    auto r = run_tool(t, std::move(tool));
    EXPECT_EQ(project_json(t.project), before) << "a refused edit changed the project";
    return r.success() ? "<succeeded>" : *r.error();
}

// The new clip id of a ClipId output, or a test failure.
inline std::string clip_id_of(const ToolResult& r) {
    if (!r.success()) {
        ADD_FAILURE() << "failed: " << *r.error();
        return {};
    }
    const auto* id = std::get_if<output::ClipId>(&*r.output());
    if (id == nullptr) {
        ADD_FAILURE() << "not a ClipId: " << write_tool_output_json(*r.output());
        return {};
    }
    return id->clip_id;
}

}  // namespace ve_tools::testing
