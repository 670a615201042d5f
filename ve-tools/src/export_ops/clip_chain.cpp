/*
 * Builds the FFmpeg filter-graph text that turns one clip's input stream into a labelled picture
 * of the output frame's size. The chain is a single string to which filters are appended in the
 * order they run: cutting and timing, crop, colour, effects, scaling, rotation, opacity, fades and
 * placement. The order matters, because cutting resets the clip's timestamps to zero and the
 * keyframes and fades that follow count from there. Animated values become nested FFmpeg
 * expressions, and an effect that yields no filter comes back as an empty string, which the chain
 * skips.
 */
#include "ve_tools/export_ops/clip_chain.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_tools/export_ops/effect_params.hpp"
#include "ve_tools/export_ops/filter_text.hpp"

namespace ve_tools::export_ops {
namespace {

spdlog::logger& logger() { return ve_core::log::logger("ve_tools::export_ops"); }

using Kind = ve_core::EffectType::Kind;

// Rounds halves away from zero and saturates, as unsigned and signed 32-bit.
std::uint32_t to_u32(float v) {
    // Written as a negation so that NaN, for which every comparison is false, gives 0 together
    // with zero and negative values.
    if (!(v > 0)) return 0;
    // Converting a float that does not fit the integer type is undefined in C++, so the limit is
    // tested before the cast. As a float this literal is 4294967296, and the next float below it
    // still fits.
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    // The cast itself drops the fraction; the rounding happens in the std::round that callers
    // apply first. Passed in directly, 2.7 would give 2.
    return static_cast<std::uint32_t>(v);
}
std::int32_t to_i32(float v) {
    // NaN needs its own test, since both range checks below are false for it and it would reach
    // the cast.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Custom effects render only as a listed filter with plain arguments: the
// text goes into the graph as is, so nothing in it may read a file, open a
// source or start another filter.
bool safe_custom_filter(std::string_view text) {
    static constexpr std::array<std::string_view, 12> allowed = {
        "hflip",   "vflip",    "negate", "edgedetect", "gblur",  "colorchannelmixer",
        "colorlevels", "exposure", "vibrance", "hqdn3d", "lutrgb", "lutyuv"};
    const auto eq = text.find('=');
    // Without '=' the position is npos and substr takes the whole text, so "hflip" is compared as
    // it stands. In "gblur=sigma=2" the name ends at the first '='. The whole name must match an
    // entry, so "hflip,vflip" is refused.
    const auto name = text.substr(0, eq);
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
    if (eq == std::string_view::npos) return true;
    const auto args = text.substr(eq + 1);
    // Commas, semicolons, square brackets, quotes, backslashes and spaces are not accepted, as
    // they carry meaning in filter-graph syntax. An empty argument list passes. The cast to
    // unsigned char is needed because isalnum is undefined for negative values.
    return std::all_of(args.begin(), args.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("_.:=+-*/()").find(c) !=
                                                                          std::string_view::npos;
    });
}

// A LUT renders only from an absolute path to an existing regular file of a
// known LUT kind.
bool usable_lut(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    const auto dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory, as in "/luts.v2/film", so
    // the file itself has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 5> kinds = {"cube", "3dl", "dat", "m3d", "csp"};
    if (std::find(kinds.begin(), kinds.end(), ext) == kinds.end()) return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes, while a directory named
    // "x.cube" does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives the first track for the property, or null when there is none. The pointer refers into the
// clip, so it holds only while the clip's keyframes stay unchanged. A track that is found may
// still have no keys or a single one.
const ve_core::KeyframeTrack* track_of(const ve_core::VideoClip& clip, ve_core::AnimatableProperty property) {
    for (const auto& t : clip.keyframes) {
        if (t.property == property) return &t;
    }
    return nullptr;
}

// Writes the expression for the stretch between two keys; the easing is chosen by the earlier key.
// It does not limit the time itself, so it is only correct inside the bounds that
// keyframe_expression puts around it.
std::string segment(const ve_core::Keyframe& from, const ve_core::Keyframe& to, double t0, double t1,
                    std::string_view var) {
    const auto v0 = plain(from.value);
    const auto v1 = plain(to.value);
    const auto d = plain(t1 - t0);
    // Runs from 0 at t0 to 1 at t1. Halfway, at 0.5, the curves from 0 to 1 below give 0.5 for
    // Linear, 0.25 for EaseIn, 0.75 for EaseOut and 0.5 for the final smooth step.
    const auto progress = fmt::format("(({}-{})/{})", var, plain(t0), d);
    switch (from.interpolation) {
        case ve_core::Interpolation::Linear:
            return fmt::format("lerp({},{},({}-{})/{})", v0, v1, var, plain(t0), d);
        case ve_core::Interpolation::Hold:
            return v0;
        case ve_core::Interpolation::EaseIn:
            return fmt::format("lerp({},{},pow({},2))", v0, v1, progress);
        case ve_core::Interpolation::EaseOut:
            return fmt::format("lerp({},{},1-pow(1-{},2))", v0, v1, progress);
        // Bezier has no curve of its own here: it shares the smooth step p*p*(3-2*p) with
        // EaseInOut, which is flat at both ends. At p = 0.25 that gives 0.0625 * 2.5, about 0.156.
        case ve_core::Interpolation::Bezier:
        case ve_core::Interpolation::EaseInOut:
            break;
    }
    return fmt::format("lerp({},{},{}*{}*(3-2*{}))", v0, v1, progress, progress, progress);
}

}  // namespace

// Nests one if() per key: before the first key its value holds, between keys a segment applies,
// and from the last key on its value holds. Keys must be in time order, as each test relies on the
// earlier ones having failed. No key gives the static value and one key a plain constant. Two
// linear keys, 0 at 1 s and 1 at 3 s, give the shape
// if(lt(t,1),0,if(lt(t,3),lerp(0,1,(t-1)/2),1)).
std::string keyframe_expression(const std::vector<ve_core::Keyframe>& keys, double start, double static_value,
                                std::string_view var) {
    if (keys.empty()) return plain(static_value);
    if (keys.size() == 1) return plain(keys.front().value);
    const auto time = [&](std::size_t j) { return start + keys[j].time; };
    std::string out = fmt::format("if(lt({},{}),{},", var, plain(time(0)), plain(keys[0].value));
    const std::size_t n = keys.size();
    for (std::size_t j = 0; j + 1 < n; ++j) {
        // Two keys at the same time make a segment that divides by zero, but its branch is not
        // reached: a time below that moment was already taken by the test before it.
        const auto seg = segment(keys[j], keys[j + 1], time(j), time(j + 1), var);
        if (j + 2 < n) {
            fmt::format_to(std::back_inserter(out), "if(lt({},{}),{},", var, plain(time(j + 1)), seg);
        } else {
            fmt::format_to(std::back_inserter(out), "if(lt({},{}),{},{}", var, plain(time(j + 1)), seg,
                           plain(keys[j + 1].value));
        }
    }
    // One if() was opened before the loop and n-1 inside it, so n brackets close them all.
    out.append(n, ')');
    return out;
}

// Returns the filter text without a leading comma, or an empty string for a disabled effect or one
// with no picture filter. Missing parameters take the value_or defaults.
std::string video_effect_filter(const ve_core::Effect& effect) {
    if (!effect.enabled) return {};
    const auto& p = effect.params;
    switch (effect.effect_type.kind) {
        case Kind::Blur:
            return fmt::format("boxblur={}", param_unsigned(p, "radius").value_or(5));
        case Kind::Sharpen:
            return fmt::format("unsharp=5:5:{}", fixed(param_number(p, "amount").value_or(1.5), 2));
        case Kind::ColorCorrect:
            return fmt::format("colorbalance=rs={}:gs={}:bs={}", fixed(param_float(p, "red_shift").value_or(0), 2),
                               fixed(param_float(p, "green_shift").value_or(0), 2),
                               fixed(param_float(p, "blue_shift").value_or(0), 2));
        case Kind::Brightness:
            return "eq=brightness=" + fixed(param_number(p, "value").value_or(0), 2);
        case Kind::Contrast:
            return "eq=contrast=" + fixed(param_number(p, "value").value_or(1), 2);
        case Kind::Saturation:
            return "eq=saturation=" + fixed(param_number(p, "value").value_or(1), 2);
        case Kind::HueShift:
            return "hue=h=" + fixed(param_number(p, "degrees").value_or(0), 1);
        case Kind::Vignette:
            return fmt::format("vignette=angle={}*PI", fixed(param_float(p, "angle").value_or(0.5), 2));
        case Kind::ChromaticAberration: {
            // The filter's own range; the blue shift goes the other way.
            const auto shift = std::clamp<std::int64_t>(param_integer(p, "shift").value_or(2), -255, 255);
            // The clamp is symmetric, so the negated blue shift stays in range as well: 2 gives
            // rh=2 and bh=-2.
            return fmt::format("rgbashift=rh={}:bh={}", plain(shift), plain(-shift));
        }
        case Kind::Noise:
            return fmt::format("noise=alls={}:allf=t", plain(param_integer(p, "amount").value_or(10)));
        case Kind::Grain:
            return fmt::format("noise=alls={}:allf=t+u", plain(param_integer(p, "amount").value_or(5)));
        case Kind::Glow:
            // This one is a small graph rather than a single filter. Its first filter takes the
            // chain's current picture and its last has an unlabelled output, so text can still be
            // joined on either side with commas.
            return fmt::format("split[a][b];[a]boxblur=5[blurred];[b][blurred]blend=all_mode=screen:all_opacity={}",
                               fixed(param_float(p, "intensity").value_or(0.5), 2));
        case Kind::Lut: {
            const auto it = p.find("path");
            // A missing parameter and one that holds something other than a string both end up as
            // null and give no filter.
            const auto* path = it == p.end() ? nullptr : std::get_if<std::string>(&it->second);
            if (path == nullptr) return {};
            if (!usable_lut(*path)) {
                logger().warn("LUT '{}' is not rendered in exports", *path);
                return {};
            }
            return "lut3d=" + path_value(*path);
        }
        case Kind::Custom:
            if (safe_custom_filter(effect.effect_type.custom)) return effect.effect_type.custom;
            logger().warn("Custom effect '{}' is not rendered in exports", effect.effect_type.custom);
            return {};
        case Kind::Equalizer:
        case Kind::Compressor:
        case Kind::NoiseReduction:
        case Kind::Reverb:
        case Kind::Delay:
            break;
    }
    return {};
}

std::string build_clip_video_chain(std::uint64_t input, const ve_core::VideoClip& clip, const OutputFrame& frame,
                                   double duration, std::string_view label, const ClipFades& fades) {
    const auto& t = clip.transform;
    const auto& f = clip.filters;
    const std::uint32_t W = frame.width;
    const std::uint32_t H = frame.height;
    std::string out;
    if (clip.is_still) {
        // A picture is one frame: repeated at the output rate for the whole
        // clip, so the clips after it on its track keep their places.
        const auto length = plain(std::max(duration, 0.0));
        // tpad adds the full length after the one frame already there, so the closing trim is what
        // brings the picture to exactly the clip's length.
        out = fmt::format("[{}:v]trim=end_frame=1,setpts=PTS-STARTPTS,fps={},tpad=stop_mode=clone:stop_duration={},"
                          "trim=duration={}",
                          input, plain(frame.fps), length, length);
    } else {
        out = fmt::format("[{}:v]trim=start={}:end={},setpts=PTS-STARTPTS", input, plain(clip.source_in),
                          plain(clip.source_out));
        // Speed: a reversed clip plays backwards at its magnitude.
        const double speed = std::fabs(clip.speed);
        // The reverse filter holds all its frames in memory, so it comes after the trim and
        // handles only the clip's own range.
        if (clip.speed < 0) out += ",reverse";
        // Dividing the timestamps shortens the clip: 10 s of source at speed 2 plays for 5 s.
        // Speeds within 0.01 of normal are left alone.
        if (std::fabs(speed - 1) > 0.01) out += ",setpts=PTS/" + plain(speed);
    }

    // Crop: each pair leaves at least 2 % of the picture.
    float left = std::max(t.crop_left, 0.0f), right = std::max(t.crop_right, 0.0f);
    float top = std::max(t.crop_top, 0.0f), bottom = std::max(t.crop_bottom, 0.0f);
    const auto keep_some = [](float& a, float& b) {
        // The sum is taken before either side changes, so both shrink by the same factor. With
        // 0.75 on each side the sum is 1.5 and each becomes 0.49, leaving 0.02 of the picture.
        const double sum = static_cast<double>(a) + static_cast<double>(b);
        if (sum > 0.98) {
            a = static_cast<float>(a * 0.98 / sum);
            b = static_cast<float>(b * 0.98 / sum);
        }
    };
    keep_some(left, right);
    keep_some(top, bottom);
    if (left > 0 || right > 0 || top > 0 || bottom > 0) {
        fmt::format_to(std::back_inserter(out), ",crop=iw*(1-{}-{}):ih*(1-{}-{}):iw*{}:ih*{}", plain(left),
                       plain(right), plain(top), plain(bottom), plain(left), plain(top));
    }

    // Colour filters.
    if (f.brightness != 0 || f.contrast != 1 || f.saturation != 1 || f.hue != 0 || f.grayscale != 0 || f.blur != 0) {
        // Greyscale has no filter of its own: it scales the saturation down, so 0.25 with
        // saturation 1 gives 0.75, and 1 removes all colour.
        std::string colour = fmt::format(
            "eq=brightness={}:contrast={}:saturation={}", fixed(std::clamp(f.brightness, -1.0f, 1.0f), 4),
            fixed(std::clamp(f.contrast, 0.0f, 2.0f), 4), fixed(std::clamp((1 - f.grayscale) * f.saturation, 0.0f, 2.0f), 4));
        const float hue = std::clamp(f.hue, -1.0f, 1.0f);
        if (std::fabs(hue) > 0.001f) colour += ",hue=h=" + fixed(hue * 180, 4);
        if (f.blur > 0.01f) colour += ",boxblur=" + fixed(std::min(f.blur, 20.0f), 2);
        out += "," + colour;
    }

    // Effects run in list order on the cropped picture before scaling, so pixel-based settings
    // such as a blur radius count source pixels.
    for (const auto& effect : clip.effects) {
        if (auto filter = video_effect_filter(effect); !filter.empty()) out += "," + filter;
    }

    // Scale into a box of the clip's size.
    const std::uint32_t E = std::max(to_u32(std::round(std::max(t.scale_x, 0.0f) * static_cast<float>(W))), 1u);
    const std::uint32_t F = std::max(to_u32(std::round(std::max(t.scale_y, 0.0f) * static_cast<float>(H))), 1u);
    fmt::format_to(std::back_inserter(out),
                   ",scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=black@0,"
                   "setsar=1",
                   E, F, E, F);

    // Rotation, with transparent corners over the tracks below.
    bool rotated = false;
    if (std::fabs(t.rotation) > 0.1f) {
        rotated = true;
        if (const auto* keys = track_of(clip, ve_core::AnimatableProperty::Rotation)) {
            // A keyed angle is unknown when the output size is set up, so the
            // output holds every angle.
            fmt::format_to(std::back_inserter(out),
                           ",format=yuva420p,rotate='({})*(PI/180)':c=black@0:ow='hypot(iw,ih)':oh=ow",
                           keyframe_expression(keys->keyframes, 0.0, static_cast<double>(t.rotation)));
        } else {
            // The rotate filter takes radians, and rotw and roth give the size that just holds the
            // picture at this fixed angle.
            const auto r = plain(t.rotation * 3.1415927f / 180.0f);
            fmt::format_to(std::back_inserter(out), ",format=yuva420p,rotate={}:c=black@0:ow=rotw({}):oh=roth({})", r,
                           r, r);
        }
    }

    // Opacity: a fixed alpha, or one that follows its keyframes frame by frame.
    if (const auto* keys = track_of(clip, ve_core::AnimatableProperty::Opacity)) {
        // An alpha that changes over time needs geq, which evaluates its expression for each frame
        // and names the time "T". Multiplying by the existing alpha keeps parts that are already
        // transparent.
        if (keys->keyframes.size() >= 2) {
            fmt::format_to(std::back_inserter(out),
                           ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*clip({},0,1)'",
                           keyframe_expression(keys->keyframes, 0.0, static_cast<double>(t.opacity), "T"));
        } else {
            // With fewer than two keys the expression is a plain constant, so the cheaper mixer is
            // enough.
            fmt::format_to(std::back_inserter(out), ",format=rgba,colorchannelmixer=aa='{}'",
                           keyframe_expression(keys->keyframes, 0.0, static_cast<double>(t.opacity)));
        }
    } else if (t.opacity < 0.999f) {
        fmt::format_to(std::back_inserter(out), ",format=rgba,colorchannelmixer=aa='{}'", plain(t.opacity));
    }

    // Fades reveal what lies beneath: the picture's own alpha is ramped.
    if (fades.in > 0 || fades.out > 0) {
        out += ",format=yuva420p";
        if (fades.in > 0) fmt::format_to(std::back_inserter(out), ",fade=t=in:st=0:d={}:alpha=1", plain(fades.in));
        if (fades.out > 0) {
            // Times count from the clip's own start: a 1 s fade on a 5 s clip begins at 4. A fade
            // longer than the clip begins at 0.
            fmt::format_to(std::back_inserter(out), ",fade=t=out:st={}:d={}:alpha=1",
                           plain(std::max(duration - fades.out, 0.0)), plain(fades.out));
        }
    }

    // Placement: a clip that fits the frame is padded into place; anything
    // else is laid over a transparent frame and cut off at its edges.
    const std::int32_t dx = to_i32(std::round(t.position_x * static_cast<float>(W) * 0.5f));
    const std::int32_t dy = to_i32(std::round(t.position_y * static_cast<float>(H) * 0.5f));
    // Signed 64-bit arithmetic lets a box wider than the frame give a negative offset instead of
    // wrapping. For a frame of 1920, a box of 960 and dx of 480, x is 960 and the box just fits.
    const std::int64_t x = std::int64_t{dx} + (std::int64_t{W} - std::int64_t{E}) / 2;
    const std::int64_t y = std::int64_t{dy} + (std::int64_t{H} - std::int64_t{F}) / 2;
    const bool fits = x >= 0 && x + E <= W && y >= 0 && y + F <= H;
    if (!rotated && fits) {
        fmt::format_to(std::back_inserter(out), ",pad={}:{}:{}:{}:color=black@0,setsar=1[{}]", W, H, x, y, label);
    } else {
        // Overlay centres by the picture's actual size, because rotation can make it differ from E
        // by F. The canvas lasts for the clip's duration and so sets the length, with the last
        // picture repeated if it ends sooner. The inner labels add "s" and "c" to the clip's
        // label, so that label must be unique within the graph.
        fmt::format_to(std::back_inserter(out),
                       ",setsar=1[{0}s];color=c=black@0:s={1}x{2}:r={3}:d={4},format=yuva420p[{0}c];[{0}c][{0}s]"
                       "overlay=x=(W-w)/2+{5}:y=(H-h)/2+{6}:format=yuv420:eof_action=repeat,setsar=1[{0}]",
                       label, W, H, plain(frame.fps), plain(duration), dx, dy);
    }
    return out;
}

}  // namespace ve_tools::export_ops
