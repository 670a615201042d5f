/*
 * Draws ASS subtitle scripts through libass into RGBA frames and pipes those frames to ffmpeg,
 * which writes a caption overlay movie that keeps its transparency. A renderer is created for one
 * frame size, then given a script, then asked for the picture at a time in milliseconds; libass
 * answers with a list of coverage bitmaps that are blended into the frame. The overlay export runs
 * that cycle once per output frame, sharing one image buffer so that an unchanged picture need not
 * be drawn again. Failures come back as values carrying a text.
 */
#include "ve_tools/ass_render.hpp"

#include <unistd.h>

#include <ass/ass.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_tools/export_ops/ffmpeg_locate.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"
#include "ve_tools/export_ops/filter_text.hpp"

namespace ve_tools::ass_render {
namespace {

// At this limit a square frame takes 16384 * 16384 * 4 bytes, which is 1 GiB, and both sides still
// fit the int that libass expects.
constexpr std::uint32_t max_side = 16384;

spdlog::logger& logger() { return ve_core::log::logger("ve_tools::export_ops"); }

// libass's own messages go to the debug log instead of standard error.
void forward_message(int level, const char* format, va_list args, void*) {
    // libass counts upward from 0 for fatal errors, so levels above 4 are its verbose chatter.
    // Testing the log level first avoids formatting text that would be dropped.
    if (level > 4 || !logger().should_log(spdlog::level::debug)) return;
    char text[1024];
    // The arguments follow printf rules, so they are formatted here before fmt sees them; longer
    // messages are cut to 1023 characters.
    std::vsnprintf(text, sizeof text, format, args);
    logger().debug("libass: {}", text);
}

}  // namespace

std::string AssError::text() const {
    switch (kind) {
        case Kind::LibraryInit: return "ass_library_init returned null";
        case Kind::RendererInit: return "ass_renderer_init returned null";
        case Kind::NewTrack: return "ass_new_track returned null";
        case Kind::FrameSize: return "Caption frame size must be between 1 and 16384 pixels";
    }
    return "libass error";
}

ve_core::expected<AssRenderer, AssError> AssRenderer::create(std::uint32_t width, std::uint32_t height) {
    // The frame is allocated whole, so its size is bounded before anything.
    if (width == 0 || height == 0 || width > max_side || height > max_side) {
        return ve_core::unexpected(AssError{AssError::Kind::FrameSize});
    }
    // From here the handles belong to r, so returning early when the renderer fails still frees
    // the library through the destructor.
    AssRenderer r;
    r.width_ = width;
    r.height_ = height;
    r.library_ = ass_library_init();
    if (r.library_ == nullptr) return ve_core::unexpected(AssError{AssError::Kind::LibraryInit});
    ass_set_message_cb(r.library_, forward_message, nullptr);
    r.renderer_ = ass_renderer_init(r.library_);
    if (r.renderer_ == nullptr) return ve_core::unexpected(AssError{AssError::Kind::RendererInit});
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // Frame and storage size are equal, so libass applies no correction for stretched pixels.
    ass_set_frame_size(r.renderer_, w, h);
    ass_set_storage_size(r.renderer_, w, h);
    // No font file is given: fonts come from whatever provider the platform offers, with
    // sans-serif as the fallback family.
    ass_set_fonts(r.renderer_, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    return r;
}

// The source is left with null handles, so its destructor frees nothing and each handle keeps a
// single owner.
AssRenderer::AssRenderer(AssRenderer&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      renderer_(std::exchange(other.renderer_, nullptr)),
      track_(std::exchange(other.track_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

AssRenderer& AssRenderer::operator=(AssRenderer&& other) noexcept {
    // Without this test a self-move would free the handles and then keep none.
    if (this != &other) {
        release();
        library_ = std::exchange(other.library_, nullptr);
        renderer_ = std::exchange(other.renderer_, nullptr);
        track_ = std::exchange(other.track_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

AssRenderer::~AssRenderer() { release(); }

// The track and the renderer were made from the library, so they go before it. Clearing the
// pointers makes a second call harmless.
void AssRenderer::release() noexcept {
    if (track_ != nullptr) ass_free_track(track_);
    if (renderer_ != nullptr) ass_renderer_done(renderer_);
    if (library_ != nullptr) ass_library_done(library_);
    track_ = nullptr;
    renderer_ = nullptr;
    library_ = nullptr;
}

// Replaces the loaded script. The new track is made before the old one is freed, so a failure
// leaves the previous script in place.
ve_core::expected<void, AssError> AssRenderer::load_script(std::string_view script) {
    ass_track* track = ass_new_track(library_);
    if (track == nullptr) return ve_core::unexpected(AssError{AssError::Kind::NewTrack});
    if (track_ != nullptr) ass_free_track(track_);
    track_ = track;
    // libass takes the length as an int; a longer script is fed in parts of
    // whole lines.
    while (!script.empty()) {
        std::size_t take = script.size();
        constexpr std::size_t chunk = 1u << 30;
        if (take > chunk) {
            // The search includes index chunk itself, so a part may be one byte over 1 GiB, which
            // still fits an int. A part without any newline is cut at exactly chunk bytes.
            const auto nl = script.rfind('\n', chunk);
            take = nl == std::string_view::npos ? chunk : nl + 1;
        }
        ass_process_data(track_, const_cast<char*>(script.data()), static_cast<int>(take));
        script.remove_prefix(take);
    }
    return {};
}

// Blends the images in list order, later ones over earlier ones, onto straight-alpha RGBA; frame
// must hold width * height * 4 bytes. A null list leaves it untouched. The low byte of an image's
// colour is transparency, so 0 is opaque and 255 is skipped.
void blend_images(const ass_image* images, std::uint32_t width, std::uint32_t height, std::uint8_t* frame) {
    const std::int64_t W = width;
    const std::int64_t H = height;
    for (const ASS_Image* img = images; img != nullptr; img = img->next) {
        const std::uint32_t transparency = img->color & 0xFF;
        if (transparency == 255 || img->w <= 0 || img->h <= 0) continue;
        const std::uint32_t red = (img->color >> 24) & 0xFF;
        const std::uint32_t green = (img->color >> 16) & 0xFF;
        const std::uint32_t blue = (img->color >> 8) & 0xFF;
        const std::uint32_t opacity = 255 - transparency;
        // Rows and columns outside the frame are skipped as a whole.
        const std::int64_t r0 = std::max<std::int64_t>(0, -std::int64_t{img->dst_y});
        // An image 10 rows high at dst_y -3 in a 1080-row frame gives rows 3 to 9. One wholly
        // outside gives an end at or below the start, so its loop does not run.
        const std::int64_t r1 = std::min<std::int64_t>(img->h, H - img->dst_y);
        const std::int64_t q0 = std::max<std::int64_t>(0, -std::int64_t{img->dst_x});
        const std::int64_t q1 = std::min<std::int64_t>(img->w, W - img->dst_x);
        for (std::int64_t r = r0; r < r1; ++r) {
            const unsigned char* row = img->bitmap + r * img->stride;
            std::uint8_t* out = frame + ((img->dst_y + r) * W + img->dst_x) * 4;
            for (std::int64_t q = q0; q < q1; ++q) {
                const std::uint32_t a = row[q];
                if (a == 0) continue;
                std::uint32_t s = opacity * a;
                // Anything below 255 would divide down to 0 and add nothing.
                if (s < 255) continue;
                s /= 255;
                std::uint8_t* p = out + q * 4;
                // w is what the old pixel still contributes. With s 128 over a stored alpha of
                // 128, w is 127 * 128 / 255 = 63 and the new alpha 191. Colours are divided by
                // that alpha because they are stored unmultiplied.
                const std::uint32_t w = (255 - s) * p[3] / 255;
                const std::uint32_t A = s + w;
                if (A == 0) {
                    p[0] = p[1] = p[2] = 0;
                } else {
                    p[0] = static_cast<std::uint8_t>((s * red + w * p[0]) / A);
                    p[1] = static_cast<std::uint8_t>((s * green + w * p[1]) / A);
                    p[2] = static_cast<std::uint8_t>((s * blue + w * p[2]) / A);
                }
                p[3] = static_cast<std::uint8_t>(A);
            }
        }
    }
}

// Returns whether the image was rewritten. Pass reuse_allowed only when the image still holds this
// renderer's previous picture, since libass reports changes relative to its last call. A buffer of
// the wrong size is replaced and drawn afresh; without a track the picture is blank.
bool render_frame_into(AssRenderer& renderer, std::int64_t time_ms, FrameImage& image, bool reuse_allowed) {
    const std::size_t size = std::size_t{renderer.width()} * renderer.height() * 4;
    if (image.size() != size) {
        image.assign(size, 0);
        reuse_allowed = false;
    }
    if (renderer.track() == nullptr) {
        if (!reuse_allowed) std::memset(image.data(), 0, image.size());
        return !reuse_allowed;
    }
    int change = 2;
    const ASS_Image* images = ass_render_frame(renderer.renderer(), renderer.track(), time_ms, &change);
    // A change of 0 means the same images as last time; moved or altered images are redrawn from a
    // cleared frame.
    if (reuse_allowed && change == 0) return false;
    std::memset(image.data(), 0, image.size());
    blend_images(images, renderer.width(), renderer.height(), image.data());
    return true;
}

FrameImage render_frame(AssRenderer& renderer, std::int64_t time_ms) {
    FrameImage image;
    render_frame_into(renderer, time_ms, image, false);
    return image;
}

bool looks_like_ass_script(std::string_view script) {
    // A leading UTF-8 byte order mark would otherwise hide the header.
    if (script.substr(0, 3) == "\xEF\xBB\xBF") script.remove_prefix(3);
    const auto first = script.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    constexpr std::string_view header = "[script info]";
    const auto head = script.substr(first, header.size());
    if (head.size() != header.size()) return false;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(head[i])) != header[i]) return false;
    }
    return true;
}

// Rounds up so that the last partial frame is covered: 2.51 s at 30 fps is 75.3, giving 76. The
// negated tests also catch NaN, so a bad rate becomes 30 and a bad or empty duration gives one
// frame.
std::uint64_t overlay_frame_count(double duration, double fps) {
    if (!(fps > 0)) fps = 30;
    const double n = std::ceil(duration * fps);
    if (!(n >= 1)) return 1;
    // Converting a double beyond the 64-bit range is undefined, so the count is capped just short
    // of it.
    if (n >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

std::int64_t overlay_frame_time(std::uint64_t k, double fps) {
    if (!(fps > 0)) fps = 30;
    // Computed from the index instead of adding a rounded step, so errors do not build up: at 30
    // fps frames 1, 2 and 3 fall at 33, 67 and 100 ms.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(k) / fps * 1000.0));
}

ve_core::expected<std::filesystem::path, std::string> render_caption_overlay(
    std::string_view script, std::uint32_t width, std::uint32_t height, double fps, double duration,
    const std::filesystem::path& folder, const OverlayOptions& options) {
    // Settled here as well because the rate also goes into the ffmpeg arguments and must match the
    // frame times.
    if (!(fps > 0)) fps = 30;
    const std::uint64_t frames = overlay_frame_count(duration, fps);
    auto renderer = AssRenderer::create(width, height);
    if (!renderer) return ve_core::unexpected(renderer.error().text());
    if (auto loaded = renderer->load_script(script); !loaded) return ve_core::unexpected(loaded.error().text());

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 0);
    const auto path = folder / fmt::format("kestrova_captions_{}_{}.mov", ::getpid(), nanos);

    export_ops::FfmpegCommand command{export_ops::find_ffmpeg(), export_ops::ffmpeg_leading_args()};
    // Raw video has no header, so pixel format, size and rate must be stated before the input. The
    // options after it describe the output, where qtrle with argb keeps the alpha channel.
    for (std::string arg : {"-f", "rawvideo", "-pix_fmt", "rgba", "-s"}) command.args.push_back(std::move(arg));
    command.args.insert(command.args.end(), {fmt::format("{}x{}", width, height), "-r", export_ops::plain(fps), "-i",
                                             "pipe:0", "-c:v", "qtrle", "-pix_fmt", "argb", "file:" + path.native()});
    FrameImage image;
    const auto run = export_ops::run_feeding(command, export_ops::caption_overlay_texts, [&](export_ops::FeedSink& sink) {
        // The first frame has no earlier picture to reuse; each later one may keep the buffer as
        // it is.
        bool reuse = false;
        for (std::uint64_t k = 0; k < frames; ++k) {
            const auto t = overlay_frame_time(k, fps);
            if (options.on_frame) options.on_frame(t);
            render_frame_into(*renderer, t, image, reuse);
            reuse = true;
            // Unchanged frames are written too, because ffmpeg times raw input by counting frames.
            // A refused write ends the feeding, and the outcome is then taken from the run's own
            // result.
            if (!sink.write(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()))) return;
        }
    });
    if (!run) return ve_core::unexpected(run.error().text);
    return path;
}

}  // namespace ve_tools::ass_render
