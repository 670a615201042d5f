/*
 * Writes a built composition as plain text, one line per track, segment, instruction, caption and
 * mix input. describe runs the sections in a fixed order, tracks, then video, then mix, each
 * appending to one string. Times are printed in seconds through one number formatter, so equal
 * values read the same in every section.
 */
#include "render/composition/built_composition.hpp"

#include "ve_core/key_number_text.hpp"

#include <fmt/format.h>

namespace kestrova::render {
namespace {

std::string num(double v) { return ve_core::key_number_text(v); }
std::string sec(const MediaTime& t) { return num(t.seconds()); }

const char* kindName(VideoCompositionKind k) {
    switch (k) {
    case VideoCompositionKind::plain: return "plain";
    case VideoCompositionKind::look: return "look";
    case VideoCompositionKind::transition: return "transition";
    }
    // Reached only by a value outside the enum; without a default case, a compiler that checks
    // enum switches can point out a kind left unhandled.
    return "?";
}

void describeTrack(std::string& out, const Track& track) {
    out += fmt::format("track {} {}\n", track.id, track.type == MediaType::video ? "video" : "audio");
    for (const Segment& s : track.segments) {
        out += fmt::format("  [{}, {}) ", sec(s.target.start), sec(s.target.end()));
        if (!s.source) {
            out += "empty\n";
            continue;
        }
        // A still looks the same at every time, so its fit size is printed in place of a source
        // range.
        if (s.source->kind == SourceKind::still) {
            out += fmt::format("still {} {}x{}\n", s.source->path, s.source->fitWidth, s.source->fitHeight);
        } else {
            out += fmt::format("file {} source [{}, {})\n", s.source->path, sec(s.sourceRange.start),
                               sec(s.sourceRange.end()));
        }
    }
}

void describeVideo(std::string& out, const VideoComposition& v) {
    const QColor& bg = v.background;
    // The frame duration is printed as its raw fraction, such as 1/30, which a decimal could not
    // show exactly. Background channels are on Qt's 0 to 1 scale.
    out += fmt::format("video {} {}x{} frame {}/{} background ({}, {}, {}, {})\n", kindName(v.kind),
                       v.renderWidth, v.renderHeight, v.frameDuration.value, v.frameDuration.timescale,
                       num(bg.redF()), num(bg.greenF()), num(bg.blueF()), num(bg.alphaF()));
    for (const CompInstruction& in : v.instructions) {
        out += fmt::format("  [{}, {}):", num(in.start), num(in.end));
        // An instruction without clips still gets its line, so a stretch of bare background stays
        // visible in the text.
        if (in.clips.empty()) out += " background";
        for (const CompClip& c : in.clips) {
            // c.clip is followed without a check, so each clip of an instruction must point at a
            // live model clip while this runs.
            out += fmt::format(" {}(track {}, lane {}, {}-{}", c.clip->name.toStdString(), c.trackID,
                               c.lane, num(c.start), num(c.end));
            if (c.dissolveDur > 0) out += fmt::format(", dissolve {}", num(c.dissolveDur));
            if (c.needsLook) out += ", look";
            out += ")";
        }
        out += "\n";
    }
    for (const TextOverlay& t : v.texts) {
        // Only the caption's place and size are written: two captions that differ just in their
        // pixels give the same line.
        out += fmt::format("  text [{}, {}) at ({}, {}) {}x{}\n", num(t.start), num(t.end),
                           t.picture.topLeft.x(), t.picture.topLeft.y(), t.picture.pixels.width(),
                           t.picture.pixels.height());
    }
}

void describeMix(std::string& out, const AudioMix* mix) {
    // A missing mix and a mix without inputs read differently: "no mix" against "mix" with nothing
    // below it.
    if (mix == nullptr) {
        out += "no mix\n";
        return;
    }
    out += "mix\n";
    for (const AudioMixInput& in : mix->inputs) {
        out += fmt::format("  track {} gain {}", in.track, num(in.gain));
        for (const VolumeRamp& r : in.ramps) {
            out += fmt::format(" ramp [{}, {}) {}->{}", sec(r.range.start), sec(r.range.end()),
                               num(r.startVolume), num(r.endVolume));
        }
        if (in.pan) out += fmt::format(" pan ({}, {})", num(in.pan->left), num(in.pan->right));
        out += "\n";
    }
}

}  // namespace

// Absent parts are skipped, except the mix, which always leaves a line; a wholly empty build gives
// just "no mix".
std::string describe(const BuiltComposition& built) {
    std::string out;
    if (built.composition) {
        out += fmt::format("duration {}\n", sec(built.composition->duration));
        for (const Track& t : built.composition->tracks) describeTrack(out, t);
    }
    if (built.look && built.look->video) describeVideo(out, *built.look->video);
    describeMix(out, built.look ? built.look->audio.get() : nullptr);
    return out;
}

}  // namespace kestrova::render
