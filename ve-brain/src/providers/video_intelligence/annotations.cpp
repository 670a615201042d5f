/*
 * Maps the members of a video annotation reply onto plain records covering shots, objects, labels,
 * explicit content, logos, text and people. Small records such as Entity, Segment and BoundingBox
 * are bound first and then nested in larger ones through OptRec for a single object and OptList
 * for an array. The quoted string is the member's name in the JSON, so it must stay as it is even
 * if the C++ field is renamed. Every field is optional, so a reader has to test each level: a
 * LogoAnnotation may lack tracks, a Track its segment, and a Segment its end.
 */
#include "ve_brain/providers/video_intelligence/annotations.hpp"

namespace ve_brain::providers::video_intelligence {

// Time offsets are bound as text, so they must be parsed before they are compared or subtracted,
// while confidences and coordinates are bound as numbers. Records with the same members remain
// separate types: ObjectFrame and TimestampedObject both hold a box and a time, and Vertex and
// Point both hold x and y. Tracks differ by kind: a logo's Track has a confidence and
// TimestampedObject entries, whereas a PersonTrack has no confidence and its PersonObject entries
// add landmarks. TextFrame takes its outline from a list of vertices, not from four edges, so code
// written for BoundingBox does not fit it.
VE_BRAIN_REPLY_RECORD(Entity, "Entity",
                      (optional_field<S, &S::entityId, OptText>("entityId")),
                      (optional_field<S, &S::description, OptText>("description")))

VE_BRAIN_REPLY_RECORD(Segment, "Segment",
                      (optional_field<S, &S::startTimeOffset, OptText>("startTimeOffset")),
                      (optional_field<S, &S::endTimeOffset, OptText>("endTimeOffset")))

VE_BRAIN_REPLY_RECORD(BoundingBox, "BoundingBox",
                      (optional_field<S, &S::left, OptF32>("left")),
                      (optional_field<S, &S::top, OptF32>("top")),
                      (optional_field<S, &S::right, OptF32>("right")),
                      (optional_field<S, &S::bottom, OptF32>("bottom")))

VE_BRAIN_REPLY_RECORD(TimestampedObject, "TimestampedObject",
                      (optional_field<S, &S::normalizedBoundingBox, OptRec<BoundingBox>>("normalizedBoundingBox")),
                      (optional_field<S, &S::timeOffset, OptText>("timeOffset")))

VE_BRAIN_REPLY_RECORD(ShotAnnotation, "ShotAnnotation",
                      (optional_field<S, &S::startTimeOffset, OptText>("startTimeOffset")),
                      (optional_field<S, &S::endTimeOffset, OptText>("endTimeOffset")))

VE_BRAIN_REPLY_RECORD(ObjectFrame, "ObjectFrame",
                      (optional_field<S, &S::normalizedBoundingBox, OptRec<BoundingBox>>("normalizedBoundingBox")),
                      (optional_field<S, &S::timeOffset, OptText>("timeOffset")))

VE_BRAIN_REPLY_RECORD(ObjectAnnotation, "ObjectAnnotation",
                      (optional_field<S, &S::entity, OptRec<Entity>>("entity")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")),
                      (optional_field<S, &S::frames, OptList<ObjectFrame>>("frames")),
                      (optional_field<S, &S::segment, OptRec<Segment>>("segment")))

VE_BRAIN_REPLY_RECORD(LabelSegment, "LabelSegment",
                      (optional_field<S, &S::segment, OptRec<Segment>>("segment")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")))

VE_BRAIN_REPLY_RECORD(LabelAnnotation, "LabelAnnotation",
                      (optional_field<S, &S::entity, OptRec<Entity>>("entity")),
                      (optional_field<S, &S::categoryEntities, OptList<Entity>>("categoryEntities")),
                      (optional_field<S, &S::segments, OptList<LabelSegment>>("segments")))

VE_BRAIN_REPLY_RECORD(ExplicitFrame, "ExplicitFrame",
                      (optional_field<S, &S::timeOffset, OptText>("timeOffset")),
                      (optional_field<S, &S::pornographyLikelihood, OptText>("pornographyLikelihood")))

VE_BRAIN_REPLY_RECORD(ExplicitAnnotation, "ExplicitAnnotation",
                      (optional_field<S, &S::frames, OptList<ExplicitFrame>>("frames")))

VE_BRAIN_REPLY_RECORD(Track, "Track",
                      (optional_field<S, &S::segment, OptRec<Segment>>("segment")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")),
                      (optional_field<S, &S::timestampedObjects, OptList<TimestampedObject>>("timestampedObjects")))

VE_BRAIN_REPLY_RECORD(LogoAnnotation, "LogoAnnotation",
                      (optional_field<S, &S::entity, OptRec<Entity>>("entity")),
                      (optional_field<S, &S::tracks, OptList<Track>>("tracks")))

VE_BRAIN_REPLY_RECORD(Vertex, "Vertex",
                      (optional_field<S, &S::x, OptF32>("x")),
                      (optional_field<S, &S::y, OptF32>("y")))

VE_BRAIN_REPLY_RECORD(RotatedBoundingBox, "RotatedBoundingBox",
                      (optional_field<S, &S::vertices, OptList<Vertex>>("vertices")))

VE_BRAIN_REPLY_RECORD(TextFrame, "TextFrame",
                      (optional_field<S, &S::rotatedBoundingBox, OptRec<RotatedBoundingBox>>("rotatedBoundingBox")),
                      (optional_field<S, &S::timeOffset, OptText>("timeOffset")))

VE_BRAIN_REPLY_RECORD(TextSegment, "TextSegment",
                      (optional_field<S, &S::segment, OptRec<Segment>>("segment")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")),
                      (optional_field<S, &S::frames, OptList<TextFrame>>("frames")))

VE_BRAIN_REPLY_RECORD(TextAnnotation, "TextAnnotation",
                      (optional_field<S, &S::text, OptText>("text")),
                      (optional_field<S, &S::segments, OptList<TextSegment>>("segments")))

VE_BRAIN_REPLY_RECORD(Point, "Point",
                      (optional_field<S, &S::x, OptF32>("x")),
                      (optional_field<S, &S::y, OptF32>("y")))

VE_BRAIN_REPLY_RECORD(Landmark, "Landmark",
                      (optional_field<S, &S::name, OptText>("name")),
                      (optional_field<S, &S::point, OptRec<Point>>("point")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")))

VE_BRAIN_REPLY_RECORD(PersonObject, "PersonObject",
                      (optional_field<S, &S::normalizedBoundingBox, OptRec<BoundingBox>>("normalizedBoundingBox")),
                      (optional_field<S, &S::timeOffset, OptText>("timeOffset")),
                      (optional_field<S, &S::landmarks, OptList<Landmark>>("landmarks")))

VE_BRAIN_REPLY_RECORD(PersonTrack, "PersonTrack",
                      (optional_field<S, &S::segment, OptRec<Segment>>("segment")),
                      (optional_field<S, &S::timestampedObjects, OptList<PersonObject>>("timestampedObjects")))

VE_BRAIN_REPLY_RECORD(PersonAnnotation, "PersonAnnotation",
                      (optional_field<S, &S::tracks, OptList<PersonTrack>>("tracks")))

}  // namespace ve_brain::providers::video_intelligence
