#pragma once
// Reading the sequence back after running a tool: the shared steps of the
// clip-editing tests.
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sequence_builder.hpp"
#include "tool_run.hpp"
#include "ve_core/project.hpp"
#include "ve_tools/dispatch.hpp"

namespace ve_tools::testing {

// The project as saved; equal texts mean nothing was changed.
inline std::string saved_form(const ve_core::Project& project) {
    auto text = ve_core::write_project_json(project);
    EXPECT_TRUE(text.has_value());
    return text.has_value() ? *text : std::string();
}

inline const ve_core::VideoClip& video_clip(TestContext& t, std::string_view id) {
    for (const auto& c : t.project.sequences.front().video_clips) {
        if (c.id == id) return c;
    }
    throw std::runtime_error("no video clip " + std::string(id));
}

inline const ve_core::AudioClip& audio_clip(TestContext& t, std::string_view id) {
    for (const auto& c : t.project.sequences.front().audio_clips) {
        if (c.id == id) return c;
    }
    throw std::runtime_error("no audio clip " + std::string(id));
}

inline ve_core::Sequence& sequence_of(TestContext& t) { return t.project.sequences.front(); }

}  // namespace ve_tools::testing
