/*
 * Turns the nested, mostly optional annotation records into one flat VideoAnalysis with plain
 * numbers and strings. convert_response walks the results in order and hands each annotation list
 * that is present to its own helper, which appends to the shared output; the explicit-content
 * frames are replaced instead of appended. Time offsets arrive as text and all go through
 * parse_time_offset, which reports no errors: text that is absent or malformed becomes 0. Absent
 * coordinates and confidences also become 0, so a reader of the result cannot tell them from a
 * real zero.
 */
#include "ve_brain/providers/video_intelligence/video_analysis.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ve_brain::providers::video_intelligence {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Length of the run of digits at `at`.
std::size_t digits_at(std::string_view t, std::size_t at) noexcept {
    std::size_t n = 0;
    while (at + n < t.size() && is_digit(t[at + n])) ++n;
    return n;
}

// True when the whole of `t` is one decimal number of the offset grammar.
bool is_decimal(std::string_view t) noexcept {
    // Accepts an optional sign, digits with an optional point, and an optional exponent: "12",
    // ".5", "5." and "1e-3" pass. It exists beside from_chars because from_chars would also take
    // words such as "inf" and "nan", which contain no digits and fail here.
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t whole = digits_at(t, i);
    i += whole;
    std::size_t fraction = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        fraction = digits_at(t, i);
        i += fraction;
    }
    // Either side of the point may be empty, but not both, so "." and "-" are refused.
    if (whole == 0 && fraction == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t exponent = digits_at(t, i);
        // An exponent mark needs digits after it: "1e" and "1e+" are refused.
        if (exponent == 0) return false;
        i += exponent;
    }
    // Leftover characters make the whole text invalid; "1.5x" stops at index 3 of 4 and returns
    // false.
    return i == t.size();
}

float value_or_zero(const std::optional<float>& v) noexcept { return v.value_or(0.0f); }

TimeSpan span_of(const Segment& s) noexcept {
    return TimeSpan{parse_time_offset(s.startTimeOffset), parse_time_offset(s.endTimeOffset)};
}

// An absent segment gives a default TimeSpan instead of being dropped, so callers that must skip
// absent segments test for them first.
TimeSpan span_of(const std::optional<Segment>& s) noexcept { return s ? span_of(*s) : TimeSpan{}; }

// An absent entity and an entity without a description both give an empty name. entity_id_of, by
// contrast, keeps the absence as nullopt.
std::string description_of(const std::optional<Entity>& e) {
    return e && e->description ? *e->description : std::string();
}

std::optional<std::string> entity_id_of(const std::optional<Entity>& e) {
    return e ? e->entityId : std::nullopt;
}

void add_shots(VideoAnalysis& out, const std::vector<ShotAnnotation>& shots) {
    for (const auto& shot : shots) {
        const double start = parse_time_offset(shot.startTimeOffset);
        const double end = parse_time_offset(shot.endTimeOffset);
        // The duration is computed here, not read from the reply: "2s" to "5.5s" is stored as 2,
        // 5.5 and 3.5.
        out.shots.push_back(ShotSpan{start, end, end - start});
    }
}

void add_objects(VideoAnalysis& out, const std::vector<ObjectAnnotation>& objects) {
    for (const auto& a : objects) {
        TrackedObject o;
        o.name = description_of(a.entity);
        if (a.frames) {
            for (const auto& f : *a.frames) {
                // Frames without a box are left out, so the stored frames can be fewer than those
                // in the reply and their indexes need not match. A box that is present but lacks
                // an edge is kept, with 0 for that edge.
                if (!f.normalizedBoundingBox) continue;
                const BoundingBox& b = *f.normalizedBoundingBox;
                o.frames.push_back(BoxFrame{parse_time_offset(f.timeOffset), value_or_zero(b.left),
                                            value_or_zero(b.top), value_or_zero(b.right), value_or_zero(b.bottom)});
            }
        }
        o.entity_id = entity_id_of(a.entity);
        const TimeSpan span = span_of(a.segment);
        o.start = span.start;
        o.end = span.end;
        o.confidence = value_or_zero(a.confidence);
        out.objects.push_back(std::move(o));
    }
}

// Folds all tracks of one annotation into one logo: each track that has a segment adds a span.
void add_logos(VideoAnalysis& out, const std::vector<LogoAnnotation>& logos) {
    for (const auto& a : logos) {
        DetectedLogo logo;
        logo.name = description_of(a.entity);
        if (a.tracks) {
            for (const auto& track : *a.tracks) {
                if (track.segment) logo.segments.push_back(span_of(*track.segment));
            }
            // The confidence is that of the first track, not a maximum or a mean, and it is taken
            // even when that track has no segment. With tracks at 0.4 and 0.9 the logo gets 0.4.
            if (!a.tracks->empty()) logo.confidence = value_or_zero(a.tracks->front().confidence);
        }
        logo.entity_id = entity_id_of(a.entity);
        out.logos.push_back(std::move(logo));
    }
}

// Writes one entry per segment, repeating the text: a word seen in three segments gives three
// entries, and an annotation without segments gives none. A segment entry that lacks its time
// range still gives an entry, with the default span.
void add_texts(VideoAnalysis& out, const std::vector<TextAnnotation>& texts) {
    for (const auto& a : texts) {
        if (!a.segments) continue;
        for (const auto& s : *a.segments) {
            const TimeSpan span = span_of(s.segment);
            out.texts.push_back(TextOccurrence{a.text.value_or(std::string()), span.start, span.end,
                                               value_or_zero(s.confidence)});
        }
    }
}

PoseFrame pose_of(const PersonObject& object) {
    PoseFrame pose;
    if (object.landmarks) {
        pose.landmarks.reserve(object.landmarks->size());
        for (const auto& l : *object.landmarks) {
            // A landmark without a point has no position to store and is skipped, so the reserved
            // size is an upper bound.
            if (!l.point) continue;
            pose.landmarks.push_back(PoseLandmark{l.name.value_or(std::string()), value_or_zero(l.point->x),
                                                  value_or_zero(l.point->y), value_or_zero(l.confidence)});
        }
    }
    pose.time = parse_time_offset(object.timeOffset);
    // Without a box the four edges keep whatever PoseFrame starts them with.
    if (object.normalizedBoundingBox) {
        const BoundingBox& b = *object.normalizedBoundingBox;
        pose.left = value_or_zero(b.left);
        pose.top = value_or_zero(b.top);
        pose.right = value_or_zero(b.right);
        pose.bottom = value_or_zero(b.bottom);
    }
    return pose;
}

// Makes one person per track, not per annotation: annotations with two tracks and one track give
// three people. A track without timestamped objects still counts, with an empty pose list.
void add_people(VideoAnalysis& out, const std::vector<PersonAnnotation>& people) {
    for (const auto& a : people) {
        if (!a.tracks) continue;
        for (const auto& track : *a.tracks) {
            TrackedPerson person;
            if (track.timestampedObjects) {
                person.poses.reserve(track.timestampedObjects->size());
                for (const auto& object : *track.timestampedObjects) person.poses.push_back(pose_of(object));
            }
            const TimeSpan span = span_of(track.segment);
            person.start = span.start;
            person.end = span.end;
            out.people.push_back(std::move(person));
        }
    }
}

void add_labels(VideoAnalysis& out, const std::vector<LabelAnnotation>& labels) {
    for (const auto& a : labels) {
        DetectedLabel label;
        label.name = description_of(a.entity);
        if (a.segments) {
            for (const auto& s : *a.segments) {
                if (s.segment) label.segments.push_back(span_of(*s.segment));
            }
            // As with logos, the first segment entry alone decides the confidence, whether or not
            // it carries a time range.
            if (!a.segments->empty()) label.confidence = value_or_zero(a.segments->front().confidence);
        }
        if (a.categoryEntities && !a.categoryEntities->empty()) {
            // Just the first category is kept. If it has no description, the category stays
            // without a value.
            label.category = a.categoryEntities->front().description;
        }
        out.labels.push_back(std::move(label));
    }
}

void replace_explicit(VideoAnalysis& out, const ExplicitAnnotation& annotation) {
    // Clearing comes before the test for frames, so an annotation without frames still discards
    // what an earlier result stored.
    out.explicit_frames.clear();
    if (!annotation.frames) return;
    for (const auto& f : *annotation.frames) {
        out.explicit_frames.push_back(
            ExplicitRating{parse_time_offset(f.timeOffset), f.pornographyLikelihood.value_or("UNKNOWN")});
    }
}

}  // namespace

// Reads an offset such as "12.5s" as seconds, here 12.5. The trailing "s" is optional, a minus
// sign is kept, and input that cannot be read gives 0.
double parse_time_offset(std::string_view text) noexcept {
    while (!text.empty() && text.back() == 's') text.remove_suffix(1);
    // This check runs before the "+" is removed, so text such as "+-5" is already refused and
    // cannot slip through as -5.
    if (!is_decimal(text)) return 0;
    // from_chars takes no leading "+".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The grammar check does not limit size: "1e999" is well formed but out of range for a double,
    // and ends here as 0.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

double parse_time_offset(const std::optional<std::string>& text) noexcept {
    // The explicit string_view picks the other overload. A bare std::string converts equally well
    // to string_view and to optional<string>, so the call would be ambiguous.
    return text ? parse_time_offset(std::string_view(*text)) : 0.0;
}

// Fails just when the response itself is absent. A response without results is a success with an
// empty analysis, so callers must not take emptiness for an error.
ve_core::expected<VideoAnalysis, std::string> convert_response(const std::optional<AnnotationResponse>& response) {
    if (!response) return ve_core::unexpected(std::string(no_response_data));
    VideoAnalysis out;
    if (!response->annotationResults) return out;
    for (const AnnotationResult& r : *response->annotationResults) {
        if (r.shotAnnotations) add_shots(out, *r.shotAnnotations);
        if (r.objectAnnotations) add_objects(out, *r.objectAnnotations);
        if (r.logoRecognitionAnnotations) add_logos(out, *r.logoRecognitionAnnotations);
        if (r.textAnnotations) add_texts(out, *r.textAnnotations);
        if (r.personDetectionAnnotations) add_people(out, *r.personDetectionAnnotations);
        if (r.segmentLabelAnnotations) add_labels(out, *r.segmentLabelAnnotations);
        // The other helpers add up over several results; this one leaves the frames of the last
        // result that carries an explicit annotation.
        if (r.explicitAnnotation) replace_explicit(out, *r.explicitAnnotation);
    }
    return out;
}

}  // namespace ve_brain::providers::video_intelligence
