#pragma once
// The ExportAudio and ExportFrame tools: the sequence's sound mixed into one
// audio file, and the frame under one time written as one image, each by
// one ffmpeg run into a temporary file that replaces the target on success.
// They read the project and never change it; they block until ffmpeg ends.
#include <string>
#include <vector>

#include "ve_tools/editing_context.hpp"
#include "ve_tools/export_ops/export_paths.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::export_ops {

struct AudioCommand {
    std::vector<std::string> args;
    std::string graph;
    bool graph_in_script = false;  // the caller writes `graph` to the script
    double duration = 0;           // seconds the output lasts
};

// Every check, then the arguments with `output` as the output argument; a
// graph longer than the argument limit is named as `graph_script`.
ve_core::expected<AudioCommand, ToolFailure> build_audio_command(const ve_core::Project& project,
                                                                 const ve_core::Sequence& sequence,
                                                                 const ExportAudioParams& params,
                                                                 const std::string& output,
                                                                 const std::string& graph_script);

ve_core::expected<std::vector<std::string>, ToolFailure> build_frame_command(const ve_core::Project& project,
                                                                             const ve_core::Sequence& sequence,
                                                                             const ExportFrameParams& params,
                                                                             const std::string& output);

OpResult export_audio(EditingContext& ctx, ExportAudioParams&& params);
OpResult export_frame(EditingContext& ctx, ExportFrameParams&& params);

}  // namespace ve_tools::export_ops
