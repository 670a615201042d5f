#pragma once
// Burned-in captions: a caption script rendered frame by frame with libass
// into transparent RGBA images, encoded by ffmpeg into a QuickTime Animation
// file with alpha that the video export lays over its picture.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/expected.hpp"

struct ass_library;
struct ass_renderer;
struct ass_track;
struct ass_image;

namespace ve_tools::ass_render {

struct AssError {
    enum class Kind {
        LibraryInit,   // "ass_library_init returned null"
        RendererInit,  // "ass_renderer_init returned null"
        NewTrack,      // "ass_new_track returned null"
        FrameSize,     // "Caption frame size must be between 1 and 16384 pixels"
    };
    Kind kind = Kind::LibraryInit;
    std::string text() const;
    friend bool operator==(const AssError&, const AssError&) = default;
};

// The libass library, renderer and (once loaded) track of one frame size;
// released track first, then renderer, then library.
class AssRenderer {
public:
    static ve_core::expected<AssRenderer, AssError> create(std::uint32_t width, std::uint32_t height);
    AssRenderer(AssRenderer&& other) noexcept;
    AssRenderer& operator=(AssRenderer&& other) noexcept;
    AssRenderer(const AssRenderer&) = delete;
    AssRenderer& operator=(const AssRenderer&) = delete;
    ~AssRenderer();

    // A new track holding the whole script; what libass cannot parse renders
    // as nothing.
    ve_core::expected<void, AssError> load_script(std::string_view script);

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    ass_renderer* renderer() const noexcept { return renderer_; }
    ass_track* track() const noexcept { return track_; }

private:
    AssRenderer() = default;
    void release() noexcept;

    ass_library* library_ = nullptr;
    ass_renderer* renderer_ = nullptr;
    ass_track* track_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// width × height × 4 bytes, rows top to bottom, straight-alpha R, G, B, A.
using FrameImage = std::vector<std::uint8_t>;

// The captions visible at `time_ms` over a transparent frame.
FrameImage render_frame(AssRenderer& renderer, std::int64_t time_ms);

// The same into `image` (resized when needed). When libass reports no change
// since the last call and `image` still holds that frame, it is left as it
// is. Returns true when the image was drawn afresh.
bool render_frame_into(AssRenderer& renderer, std::int64_t time_ms, FrameImage& image, bool reuse_allowed);

// Blends libass's images (coverage bitmaps with one colour each) into
// `frame`, clipped to it, in list order.
void blend_images(const ass_image* images, std::uint32_t width, std::uint32_t height, std::uint8_t* frame);

// How many frames cover `duration` seconds at `fps` (30 when not above 0):
// ceil(duration × fps), at least 1; a negative or non-number duration gives 1.
std::uint64_t overlay_frame_count(double duration, double fps);
// The time in ms of frame k: k / fps × 1000, rounded half away from zero.
std::int64_t overlay_frame_time(std::uint64_t k, double fps);

struct OverlayOptions {
    // Called with each frame's time, before it is rendered (tests watch it).
    std::function<void(std::int64_t)> on_frame;
};

// Whether `script` is an ASS script at all: its first line, after a byte
// order mark and blank space, is the "[Script Info]" section (any case).
// libass takes anything else silently and renders nothing.
bool looks_like_ass_script(std::string_view script);

// Renders `script` over `duration` seconds at `fps` into
// "kestrova_captions_{pid}_{nanos}.mov" inside `folder` and returns its
// path, or a failure text (libass set-up or the ffmpeg run).
ve_core::expected<std::filesystem::path, std::string> render_caption_overlay(
    std::string_view script, std::uint32_t width, std::uint32_t height, double fps, double duration,
    const std::filesystem::path& folder, const OverlayOptions& options = {});

}  // namespace ve_tools::ass_render
