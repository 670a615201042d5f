/*
 * Models the findings as a tree of plain value records that hold data and have no conversion
 * logic. Each record derives from ReplyRecord of itself and pairs its fields with a static
 * description and a defaulted comparison. Shared leaves come first and the records built from them
 * follow, because a std::optional member needs its type complete at that point; keep this order
 * when adding one. A reader walks down from an annotation through its tracks, segments or frames
 * to a box and a time offset, and checks presence at each level. AnnotationResult in
 * operation_response.hpp gathers the top-level annotations.
 */
#pragma once
// The annotation records of a finished video analysis: shots, tracked objects,
// segment labels, explicit content, logos, text and persons, with the spans,
// boxes, entities and points they share. Every field is optional (absent or
// null gives none); an empty list differs from none. Time offsets and
// likelihoods stay the texts the service sends; the analysis client converts them.
#include <optional>
#include <string>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::video_intelligence {

// With a base class, brace initialisation takes the base as its first element, so an Entity with
// an id is written {{}, "id"} and not {"id"}.
struct Entity : ReplyRecord<Entity> {
    std::optional<std::string> entityId;
    std::optional<std::string> description;
    // A new field does not enter the description by being declared in the struct, whereas the
    // defaulted comparison picks it up by itself.
    static const json::RecordDescription<Entity>& record_description();
    // Compares the base and then the fields in order; an absent field equals only another absent
    // one, so none and an empty text differ.
    friend bool operator==(const Entity&, const Entity&) = default;
};

struct Segment : ReplyRecord<Segment> {
    // Offsets compare as text, not as time: "10s" sorts before "9s", so convert both ends before
    // ordering them or taking a length.
    std::optional<std::string> startTimeOffset;
    std::optional<std::string> endTimeOffset;
    static const json::RecordDescription<Segment>& record_description();
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct BoundingBox : ReplyRecord<BoundingBox> {
    // The box is stored as edges, not as a corner and a size: left 0.25 and right 0.75 give a
    // width of 0.5. Each edge can be missing separately, so check both before subtracting.
    std::optional<float> left;
    std::optional<float> top;
    std::optional<float> right;
    std::optional<float> bottom;
    static const json::RecordDescription<BoundingBox>& record_description();
    // Floats are compared exactly, without a tolerance, and a NaN edge makes a box unequal even to
    // itself.
    friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

struct TimestampedObject : ReplyRecord<TimestampedObject> {
    std::optional<BoundingBox> normalizedBoundingBox;
    std::optional<std::string> timeOffset;
    static const json::RecordDescription<TimestampedObject>& record_description();
    friend bool operator==(const TimestampedObject&, const TimestampedObject&) = default;
};

// Carries the two offsets directly, where the other annotations nest a Segment; the types do not
// convert into each other.
struct ShotAnnotation : ReplyRecord<ShotAnnotation> {
    std::optional<std::string> startTimeOffset;
    std::optional<std::string> endTimeOffset;
    static const json::RecordDescription<ShotAnnotation>& record_description();
    friend bool operator==(const ShotAnnotation&, const ShotAnnotation&) = default;
};

// Same fields as TimestampedObject but a separate type: tracked objects use this one, logo tracks
// the other.
struct ObjectFrame : ReplyRecord<ObjectFrame> {
    std::optional<BoundingBox> normalizedBoundingBox;
    std::optional<std::string> timeOffset;
    static const json::RecordDescription<ObjectFrame>& record_description();
    friend bool operator==(const ObjectFrame&, const ObjectFrame&) = default;
};

struct ObjectAnnotation : ReplyRecord<ObjectAnnotation> {
    std::optional<Entity> entity;
    // One confidence for the whole object; its frames carry none.
    std::optional<float> confidence;
    std::optional<std::vector<ObjectFrame>> frames;
    std::optional<Segment> segment;
    static const json::RecordDescription<ObjectAnnotation>& record_description();
    friend bool operator==(const ObjectAnnotation&, const ObjectAnnotation&) = default;
};

struct LabelSegment : ReplyRecord<LabelSegment> {
    std::optional<Segment> segment;
    // Confidence belongs to the stretch, so one label can have a different value in each of its
    // segments.
    std::optional<float> confidence;
    static const json::RecordDescription<LabelSegment>& record_description();
    friend bool operator==(const LabelSegment&, const LabelSegment&) = default;
};

struct LabelAnnotation : ReplyRecord<LabelAnnotation> {
    std::optional<Entity> entity;
    std::optional<std::vector<Entity>> categoryEntities;
    std::optional<std::vector<LabelSegment>> segments;
    static const json::RecordDescription<LabelAnnotation>& record_description();
    friend bool operator==(const LabelAnnotation&, const LabelAnnotation&) = default;
};

struct ExplicitFrame : ReplyRecord<ExplicitFrame> {
    std::optional<std::string> timeOffset;
    // A word rather than a number, so comparing two of these texts does not rank them by
    // likelihood.
    std::optional<std::string> pornographyLikelihood;
    static const json::RecordDescription<ExplicitFrame>& record_description();
    friend bool operator==(const ExplicitFrame&, const ExplicitFrame&) = default;
};

// Has neither an entity nor a segment, and AnnotationResult holds a single one of these, not a
// list.
struct ExplicitAnnotation : ReplyRecord<ExplicitAnnotation> {
    std::optional<std::vector<ExplicitFrame>> frames;
    static const json::RecordDescription<ExplicitAnnotation>& record_description();
    friend bool operator==(const ExplicitAnnotation&, const ExplicitAnnotation&) = default;
};

// One stretch over which a logo was tracked.
struct Track : ReplyRecord<Track> {
    std::optional<Segment> segment;
    std::optional<float> confidence;
    std::optional<std::vector<TimestampedObject>> timestampedObjects;
    static const json::RecordDescription<Track>& record_description();
    friend bool operator==(const Track&, const Track&) = default;
};

struct LogoAnnotation : ReplyRecord<LogoAnnotation> {
    std::optional<Entity> entity;
    std::optional<std::vector<Track>> tracks;
    static const json::RecordDescription<LogoAnnotation>& record_description();
    friend bool operator==(const LogoAnnotation&, const LogoAnnotation&) = default;
};

struct Vertex : ReplyRecord<Vertex> {
    std::optional<float> x;
    std::optional<float> y;
    static const json::RecordDescription<Vertex>& record_description();
    friend bool operator==(const Vertex&, const Vertex&) = default;
};

struct RotatedBoundingBox : ReplyRecord<RotatedBoundingBox> {
    // The type does not fix the number of corners, so check the size before indexing; an empty
    // list is possible too.
    std::optional<std::vector<Vertex>> vertices;
    static const json::RecordDescription<RotatedBoundingBox>& record_description();
    friend bool operator==(const RotatedBoundingBox&, const RotatedBoundingBox&) = default;
};

struct TextFrame : ReplyRecord<TextFrame> {
    // Corner points instead of the four edges used elsewhere, since edges alone cannot express a
    // tilted box.
    std::optional<RotatedBoundingBox> rotatedBoundingBox;
    std::optional<std::string> timeOffset;
    static const json::RecordDescription<TextFrame>& record_description();
    friend bool operator==(const TextFrame&, const TextFrame&) = default;
};

struct TextSegment : ReplyRecord<TextSegment> {
    std::optional<Segment> segment;
    std::optional<float> confidence;
    std::optional<std::vector<TextFrame>> frames;
    static const json::RecordDescription<TextSegment>& record_description();
    friend bool operator==(const TextSegment&, const TextSegment&) = default;
};

struct TextAnnotation : ReplyRecord<TextAnnotation> {
    std::optional<std::string> text;
    std::optional<std::vector<TextSegment>> segments;
    static const json::RecordDescription<TextAnnotation>& record_description();
    friend bool operator==(const TextAnnotation&, const TextAnnotation&) = default;
};

// Where a landmark is, normalised to the frame.
struct Point : ReplyRecord<Point> {
    std::optional<float> x;
    std::optional<float> y;
    static const json::RecordDescription<Point>& record_description();
    friend bool operator==(const Point&, const Point&) = default;
};

struct Landmark : ReplyRecord<Landmark> {
    std::optional<std::string> name;
    // Two levels can be missing: the point itself, and either coordinate inside a point that is
    // present.
    std::optional<Point> point;
    std::optional<float> confidence;
    static const json::RecordDescription<Landmark>& record_description();
    friend bool operator==(const Landmark&, const Landmark&) = default;
};

struct PersonObject : ReplyRecord<PersonObject> {
    std::optional<BoundingBox> normalizedBoundingBox;
    std::optional<std::string> timeOffset;
    std::optional<std::vector<Landmark>> landmarks;
    static const json::RecordDescription<PersonObject>& record_description();
    friend bool operator==(const PersonObject&, const PersonObject&) = default;
};

struct PersonTrack : ReplyRecord<PersonTrack> {
    std::optional<Segment> segment;
    // Holds PersonObject, not the TimestampedObject that the same-named field of Track holds,
    // because each moment also carries landmarks.
    std::optional<std::vector<PersonObject>> timestampedObjects;
    static const json::RecordDescription<PersonTrack>& record_description();
    friend bool operator==(const PersonTrack&, const PersonTrack&) = default;
};

// Has no entity or confidence of its own; the only confidences below it are those of the
// landmarks.
struct PersonAnnotation : ReplyRecord<PersonAnnotation> {
    std::optional<std::vector<PersonTrack>> tracks;
    static const json::RecordDescription<PersonAnnotation>& record_description();
    friend bool operator==(const PersonAnnotation&, const PersonAnnotation&) = default;
};

}  // namespace ve_brain::providers::video_intelligence
