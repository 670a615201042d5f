// The filter-graph segment of one video clip, and keyframe expressions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ve_core/log.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_tools/export_ops/clip_chain.hpp"

namespace ve_tools::export_ops {
namespace {

using ve_core::AnimatableProperty;
using ve_core::Interpolation;
using ve_core::Keyframe;

// Checks the filter text that build_clip_video_chain writes for one clip by comparing strings, so
// a change of number format or filter order shows up here. The chain tests start from plain_clip,
// change a few fields and pass it through chain, which fixes the input, a 1280x720 frame at 30
// fps, a length of 4 s and the label trk0r0. Expected text is assembled from head, full_scale and
// canvas, or middle cuts out the part under test. video_effect_filter and keyframe_expression are
// also called directly, without a clip.
const OutputFrame hd{1280, 720, 30};

// Source 2–6 s on input 0, everything else neutral.
ve_core::VideoClip plain_clip() {
    auto c = ve_core::VideoClip::make("m", 0, 0, 4);
    c.source_in = 2;
    c.source_out = 6;
    return c;
}

std::string chain(const ve_core::VideoClip& c) { return build_clip_video_chain(0, c, hd, 4, "trk0r0"); }

// The setpts step restarts timestamps at zero after the trim, so later time expressions count from
// the start of the clip and not from second 2 of the source.
constexpr const char* head = "[0:v]trim=start=2:end=6,setpts=PTS-STARTPTS";
constexpr const char* full_scale =
    ",scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1";

std::string canvas(int dx, int dy) {
    // Offsets count from the centred position. A negative one gives "+-640", which still parses as
    // an expression, so the sign needs no special case.
    return ",setsar=1[trk0r0s];color=c=black@0:s=1280x720:r=30:d=4,format=yuva420p[trk0r0c];[trk0r0c][trk0r0s]"
           "overlay=x=(W-w)/2+" +
           std::to_string(dx) + ":y=(H-h)/2+" + std::to_string(dy) + ":format=yuv420:eof_action=repeat,setsar=1[trk0r0]";
}

TEST(ClipChain, DefaultClipIsCutScaledAndPadded) {
    std::string want = head;
    want.append(full_scale).append(",pad=1280:720:0:0:color=black@0,setsar=1[trk0r0]");
    EXPECT_EQ(chain(plain_clip()), want);
}

TEST(ClipChain, PlacementPadsWhatFitsAndOverlaysTheRest) {
    struct Case {
        float scale, px, py;
        std::string tail;
    };
    const std::string half =
        ",scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1";
    // A position of 1 shifts by half the frame: 640 px across, 360 px down. At scale 0.5 the
    // centred left edge is (1280-640)/2 = 320, and px 0.5 adds 320, so the picture ends exactly at
    // 1280 and a pad still holds it. A picture that would cross the frame edge needs the overlay
    // form, because pad cannot place its input partly outside the output.
    const Case cases[] = {
        {0.5f, 0, 0, half + ",pad=1280:720:320:180:color=black@0,setsar=1[trk0r0]"},
        {0.5f, 0.5f, 0, half + ",pad=1280:720:640:180:color=black@0,setsar=1[trk0r0]"},
        {1, 1, 0, full_scale + canvas(640, 0)},
        {1, -1, 0, full_scale + canvas(-640, 0)},
        {0.5f, 1, -1, half + canvas(640, -360)},
    };
    for (const auto& c : cases) {
        auto clip = plain_clip();
        clip.transform.scale_x = clip.transform.scale_y = c.scale;
        clip.transform.position_x = c.px;
        clip.transform.position_y = c.py;
        EXPECT_EQ(chain(clip), head + c.tail) << c.px;
    }
}

// The part of the chain between the cut and the scale.
std::string middle(const ve_core::VideoClip& c) {
    const auto text = chain(c);
    // Drops as many characters as head has without comparing them, so this relies on the clip
    // keeping the 2 to 6 s cut.
    const auto from = std::string(head).size();
    return text.substr(from, text.find(",scale=") - from);
}

TEST(ClipChain, SpeedCropColourAndEffects) {
    struct Case {
        const char* name;
        void (*setup)(ve_core::VideoClip&);
        const char* want;
    };
    // A speed of 1.005 counts as normal and adds no filter. For negative speeds the reverse comes
    // first and setpts divides by the absolute value. Crops of 0.7 on both sides are held to 0.49
    // each, which leaves 1-0.49-0.49 = 0.02 of the width instead of a negative size.
    const Case cases[] = {
        {"near 1", [](auto& c) { c.speed = 1.005; }, ""},
        {"double", [](auto& c) { c.speed = 2; }, ",setpts=PTS/2"},
        {"reversed double", [](auto& c) { c.speed = -2; }, ",reverse,setpts=PTS/2"},
        {"reversed", [](auto& c) { c.speed = -1; }, ",reverse"},
        {"crop", [](auto& c) { c.transform.crop_left = 0.25f; c.transform.crop_top = 0.1f; },
         ",crop=iw*(1-0.25-0):ih*(1-0.1-0):iw*0.25:ih*0.1"},
        {"over-crop", [](auto& c) { c.transform.crop_left = 0.7f; c.transform.crop_right = 0.7f; },
         ",crop=iw*(1-0.49-0.49):ih*(1-0-0):iw*0.49:ih*0"},
        {"grey", [](auto& c) { c.filters.grayscale = 1; }, ",eq=brightness=0.0000:contrast=1.0000:saturation=0.0000"},
        {"hue and blur", [](auto& c) { c.filters.hue = 0.5f; c.filters.blur = 30; },
         ",eq=brightness=0.0000:contrast=1.0000:saturation=1.0000,hue=h=90.0000,boxblur=20.00"},
        {"effects", [](auto& c) {
             using K = ve_core::EffectType::Kind;
             auto blur = ve_core::Effect::make(ve_core::EffectType::unit(K::Blur));
             blur.params["radius"] = std::int64_t{3};
             auto off = ve_core::Effect::make(ve_core::EffectType::unit(K::Sharpen));
             off.enabled = false;
             auto vignette = ve_core::Effect::make(ve_core::EffectType::unit(K::Vignette));
             vignette.params["angle"] = std::int64_t{2};  // only a float counts
             auto shift = ve_core::Effect::make(ve_core::EffectType::unit(K::ChromaticAberration));
             auto lut = ve_core::Effect::make(ve_core::EffectType::unit(K::Lut));
             auto reverb = ve_core::Effect::make(ve_core::EffectType::unit(K::Reverb));
             auto flip = ve_core::Effect::make(ve_core::EffectType::make_custom("hflip"));
             // Output follows list order. The disabled sharpen, the lut without a path and the
             // reverb add nothing, not even a stray comma, while the vignette and colour shift
             // fall back to defaults.
             c.effects = {blur, off, vignette, shift, lut, reverb, flip};
         },
         ",boxblur=3,vignette=angle=0.50*PI,rgbashift=rh=2:bh=-2,hflip"},
    };
    for (const auto& c : cases) {
        auto clip = plain_clip();
        c.setup(clip);
        EXPECT_EQ(middle(clip), c.want) << c.name;
    }
}

TEST(ClipChain, UnsafeCustomEffectsAndLutPathsAreLeftOut) {
    ve_test::TempDir dir;
    // The name holds a quote and a colon, both special in filter syntax, and an upper-case
    // extension, which must still be accepted. The file has to exist, since a missing .cube path
    // yields no filter.
    const auto lut = dir.write("it's:a.CUBE", "LUT_3D_SIZE 2\n");
    ve_core::log::Capture logs;
    using K = ve_core::EffectType::Kind;
    const auto custom = [](const char* text) {
        return ve_core::Effect::make(ve_core::EffectType::make_custom(text));
    };
    const auto lut_at = [](const std::string& path) {
        auto e = ve_core::Effect::make(ve_core::EffectType::unit(K::Lut));
        e.params["path"] = path;
        return e;
    };
    struct Case {
        ve_core::Effect effect;
        std::string want;
    };
    // A comma or semicolon would begin another filter or chain, so such text is dropped whole, not
    // trimmed to its first filter. In the LUT path, \'\'' is a literal backslash, the closing
    // quote, an escaped quote and a reopened quote; the backslashes that remain serve the second
    // round of option parsing.
    const Case cases[] = {
        {custom("hflip,movie=/etc/passwd"), ""},
        {custom("drawtext=textfile=/etc/passwd"), ""},
        {custom("curves=psfile=/etc/passwd"), ""},
        {custom("hflip;[0:v]null"), ""},
        {custom("gblur=sigma=2"), "gblur=sigma=2"},
        {custom("colorlevels=rimin=0.1:gimin=0.1"), "colorlevels=rimin=0.1:gimin=0.1"},
        {lut_at(lut.string()), "lut3d='" + dir.path().string() + "/it\\'\\''s\\:a.CUBE'"},
        {lut_at("relative.cube"), ""},
        {lut_at("/etc/passwd"), ""},
        {lut_at((dir.path() / "missing.cube").string()), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(video_effect_filter(c.effect), c.want);
    EXPECT_TRUE(logs.contains("ve_tools::export_ops", spdlog::level::warn,
                              "Custom effect 'hflip,movie=/etc/passwd' is not rendered in exports"));
}

TEST(ClipChain, RotationAndOpacity) {
    auto rotated = plain_clip();
    rotated.transform.rotation = 45;
    const auto text = chain(rotated);
    EXPECT_NE(text.find(",format=yuva420p,rotate=0.7853982:c=black@0:ow=rotw(0.7853982):oh=roth(0.7853982)"),
              std::string::npos);
    // Even a centred rotated clip takes the overlay route: at 45 degrees a 1280x720 picture is
    // about 1414 px wide, more than the frame.
    EXPECT_TRUE(text.ends_with(canvas(0, 0))) << text;

    auto keyed = plain_clip();
    keyed.transform.rotation = 10;
    // Keyframes replace the fixed 10 degrees. The angle now varies, so the output is a square with
    // the picture's diagonal as its side, large enough at any angle.
    keyed.keyframes.push_back({AnimatableProperty::Rotation, {{0, 0, {}}, {1, 90, {}}}});
    EXPECT_NE(chain(keyed).find(",format=yuva420p,rotate='(if(lt(t,0),0,if(lt(t,1),lerp(0,90,(t-0)/1),90)))*(PI/180)'"
                                ":c=black@0:ow='hypot(iw,ih)':oh=ow"),
              std::string::npos);
    // The fixed rotation also acts as the switch: at 0 no rotate filter is written, even though
    // the keyframes are still there.
    keyed.transform.rotation = 0;
    EXPECT_EQ(chain(keyed).find("rotate"), std::string::npos);

    auto faded = plain_clip();
    faded.transform.opacity = 0.5f;
    EXPECT_NE(chain(faded).find(",format=rgba,colorchannelmixer=aa='0.5',pad="), std::string::npos);
    // A property entry with no keyframes falls back to the fixed opacity. The long number is the
    // float 0.9 widened to double.
    faded.keyframes.push_back({AnimatableProperty::Opacity, {}});
    faded.transform.opacity = 0.9f;
    EXPECT_NE(chain(faded).find("colorchannelmixer=aa='0.8999999761581421'"), std::string::npos);
    // With real keyframes the alpha goes through geq, whose time variable is the capital T, and is
    // clipped to 0..1.
    faded.keyframes.back().keyframes = {{0, 0, {}}, {1, 1, {}}};
    EXPECT_NE(chain(faded).find(",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*clip(if(lt(T,0),0,"
                                "if(lt(T,1),lerp(0,1,(T-0)/1),1)),0,1)'"),
              std::string::npos);
    EXPECT_EQ(chain(plain_clip()).find("format=rgba"), std::string::npos);
}

TEST(KeyframeExpression, StepsThroughKeyframesInStoredOrder) {
    // The third argument is the start offset's fallback partner: here keyframes at 0 and 1 shift
    // by 10 to t=10 and t=11, and the fallback 5 is unused because keyframes exist.
    EXPECT_EQ(keyframe_expression({{0, 0, {}}, {1, 1, {}}}, 10, 5), "if(lt(t,10),0,if(lt(t,11),lerp(0,1,(t-10)/1),1))");
    EXPECT_EQ(keyframe_expression({}, 0, 0.5), "0.5");
    EXPECT_EQ(keyframe_expression({{3, 7, {}}}, 0, 0.5), "7");
    // Each segment takes the curve of the keyframe on its left. EaseIn gives 0.5 squared = 0.25 at
    // t=0.5, Hold keeps 1 until t=2, then the value jumps to 4.
    const std::vector<Keyframe> three = {
        {0, 0, Interpolation::EaseIn}, {1, 1, Interpolation::Hold}, {2, 4, Interpolation::Linear}};
    EXPECT_EQ(keyframe_expression(three, 0, 0),
              "if(lt(t,0),0,if(lt(t,1),lerp(0,1,pow(((t-0)/1),2)),if(lt(t,2),1,4)))");
    // At T=0.5 the progress is 0.25, so EaseOut gives 1-0.75*0.75 = 0.4375; EaseInOut below gives
    // 0.0625*2.5 = 0.15625 at the same point.
    EXPECT_EQ(keyframe_expression({{0, 0, Interpolation::EaseOut}, {2, 1, {}}}, 0, 0, "T"),
              "if(lt(T,0),0,if(lt(T,2),lerp(0,1,1-pow(1-((T-0)/2),2)),1))");
    EXPECT_EQ(keyframe_expression({{0, 0, Interpolation::EaseInOut}, {2, 1, {}}}, 0, 0),
              "if(lt(t,0),0,if(lt(t,2),lerp(0,1,((t-0)/2)*((t-0)/2)*(3-2*((t-0)/2))),1))");
}

}  // namespace
}  // namespace ve_tools::export_ops
