#pragma once
// Encodes a built composition into a movie file: every output frame drawn by the frame
// renderer at the plan's size, the sound mixed at 44.1 kHz stereo, both through the
// media kit's writer. Runs on the calling thread; the file appears only when complete.
#include "render/export/export_plan.hpp"

#include "render/composition/built_composition.hpp"
#include "ve_core/expected.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::render {

enum class ExportErrorKind {
    WriterStart,       // the file or the encoders could not be set up
    Writer,            // encoding or writing failed after the first frame
    SourceUnreadable,  // a clip's file could not be read or decoded at some time
    Cancelled,         // stopped on request
};

std::string_view display_text(ExportErrorKind kind);

struct ExportError {
    ExportErrorKind kind = ExportErrorKind::Writer;
    std::string message;  // the reason shown after "Export failed: "

    std::string text() const { return message.empty() ? std::string(display_text(kind)) : message; }
};

struct ExportJob {
    std::shared_ptr<const BuiltComposition> built;
    ExportPlan plan;
    double durationSeconds = 0;  // the timeline's length; the file is exactly this long
    std::string path;            // absolute target path
    int encoderThreads = 0;      // 0 lets the encoders choose
    // A sound track (silent) even when the cut has no sound, for players told in
    // advance that the file carries one.
    bool alwaysSound = false;
};

struct ExportHooks {
    // Called with the fraction done (at most 0.99) at most ten times a second.
    std::function<void(double)> progress;
    // Tests: called before each frame is handed over; a false answer fails the encode
    // there as a writer failure.
    std::function<bool(std::int64_t)> beforeFrame;
    // Called once the last frame is handed over, with how many went to the encoder as
    // the decoder gave them (no drawing needed).
    std::function<void(std::int64_t)> framesAsDecoded;
};

class CompositionExporter {
public:
    static constexpr int sampleRate = 44100;
    static constexpr std::int64_t audioBitRate = 192000;

    // Video frames N = ceil(d x fps), audio samples round(d x 44100).
    static std::int64_t frameCount(const ExportJob& job);
    static std::int64_t sampleCount(const ExportJob& job);

    // Writes the whole file; `cancel` is read before each frame.
    static ve_core::expected<void, ExportError> run(const ExportJob& job,
                                                    std::shared_ptr<const std::atomic<bool>> cancel,
                                                    const ExportHooks& hooks = {});
};

}  // namespace kestrova::render
