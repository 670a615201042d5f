/*
 * Builds the JSON request bodies for the Veo calls directly as text. Each builder hands write_body
 * a lambda that alternates raw fragments, which carry the braces, commas and fixed member names,
 * with calls that write the variable values. The fragments have to join into one valid document
 * whichever optional parts are present. Prompts and names go through quoted and media through
 * base64, never through raw.
 */
#include "ve_brain/providers/veo/veo_bodies.hpp"

#include <algorithm>

#include "ve_brain/providers/request_text.hpp"

namespace ve_brain::providers::veo {

std::string_view aspect_ratio_text(VeoAspectRatio ratio) noexcept {
    switch (ratio) {
    case VeoAspectRatio::Ratio16x9: return "16:9";
    case VeoAspectRatio::Ratio9x16: return "9:16";
    case VeoAspectRatio::Ratio1x1: return "1:1";
    case VeoAspectRatio::Ratio4x3: return "4:3";
    case VeoAspectRatio::Ratio3x4: return "3:4";
    }
    // Reached only by a value that matches no case above; it then gets the same text as Ratio16x9.
    return "16:9";
}

namespace {

// {"bytesBase64Encoded": <base64>}
void media_object(BodySink& s, ByteView bytes) {
    // The fragment stops right after the colon, so s.base64 has to supply the quotes around its
    // text.
    s.raw(R"({"bytesBase64Encoded":)");
    s.base64(bytes);
    s.raw("}");
}

}  // namespace

std::string generate_body(std::string_view prompt, std::optional<ByteView> image, std::int32_t duration_seconds,
                          std::optional<VeoAspectRatio> ratio) {
    // Keeps the length within 5 to 8: 3 is sent as 5, 12 as 8, and 6 unchanged.
    const std::int32_t sent = std::clamp(duration_seconds, 5, 8);
    return write_body([&](BodySink& s) {
        s.raw(R"({"instances":[{"prompt":)");
        s.quoted(prompt);
        // Without an image the member is left out altogether, and the instance holds the prompt
        // alone.
        if (image) {
            s.raw(R"(,"image":)");
            media_object(s, *image);
        }
        s.raw(R"(}],"parameters":{"sampleCount":1,"durationSeconds":)");
        s.integer(sent);
        if (ratio) {
            s.raw(R"(,"aspectRatio":)");
            s.quoted(aspect_ratio_text(*ratio));
        }
        s.raw("}}");
    });
}

std::string inpaint_body(ByteView video, std::optional<ByteView> mask, std::string_view prompt) {
    return write_body([&](BodySink& s) {
        s.raw(R"({"instances":[{"video":)");
        media_object(s, video);
        s.raw(R"(,"mask":)");
        // The mask member is written either way, as null when there is no mask. media_object does
        // not fit here because the mask object needs maskType as a second member.
        if (mask) {
            s.raw(R"({"bytesBase64Encoded":)");
            s.base64(*mask);
            s.raw(R"(,"maskType":"image"})");
        } else {
            s.raw("null");
        }
        s.raw(R"(,"prompt":)");
        s.quoted(prompt);
        s.raw(R"(}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove"}})");
    });
}

std::string interpolate_body(ByteView start_frame, ByteView end_frame, std::optional<std::string_view> prompt,
                             std::int32_t frame_count, std::int32_t fps) {
    return write_body([&](BodySink& s) {
        s.raw(R"({"instances":[{"startFrame":)");
        media_object(s, start_frame);
        s.raw(R"(,"endFrame":)");
        media_object(s, end_frame);
        s.raw(R"(,"prompt":)");
        if (prompt) s.quoted(*prompt);
        else s.raw("null");
        s.raw(R"(}],"parameters":{"frameCount":)");
        // Frame count and rate are written as passed, with no clamping like that in generate_body.
        s.integer(frame_count);
        s.raw(R"(,"fps":)");
        s.integer(fps);
        s.raw("}}");
    });
}

std::string outpaint_body(ByteView video, VeoAspectRatio target, std::string_view prompt) {
    return write_body([&](BodySink& s) {
        s.raw(R"({"instances":[{"video":)");
        media_object(s, video);
        s.raw(R"(,"prompt":)");
        s.quoted(prompt);
        // The ratio belongs to the instance here, whereas generate_body puts it under parameters.
        s.raw(R"(,"targetAspectRatio":)");
        s.quoted(aspect_ratio_text(target));
        s.raw(R"(}],"parameters":{"sampleCount":1,"editMode":"outpainting"}})");
    });
}

std::string poll_body(std::string_view operation_name) {
    return write_body([&](BodySink& s) {
        s.raw(R"({"operationName":)");
        s.quoted(operation_name);
        s.raw("}");
    });
}

}  // namespace ve_brain::providers::veo
