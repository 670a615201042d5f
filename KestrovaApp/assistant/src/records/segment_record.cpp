/*
 * Stores where an analyzed segment lies: index id, video id, start and length in seconds. The JSON
 * functions handle the stored record, while two further methods turn a live segment into that
 * record and back.
 */
#include "assistant/records/segment_record.hpp"

#include "assistant/records/analyzed_segment.hpp"
#include "records/record_fields.hpp"

namespace kestrova::assistant {

using namespace records;

ve_core::expected<SegmentRecord, RecordError> segmentRecordFromJson(const QJsonObject& object) {
    const Fields f(object);
    auto indexId = f.string("indexId");
    if (!indexId) return ve_core::unexpected(indexId.error());
    auto videoId = f.string("videoId");
    if (!videoId) return ve_core::unexpected(videoId.error());
    auto start = f.finite("startSec");
    if (!start) return ve_core::unexpected(start.error());
    auto duration = f.finite("durSec");
    if (!duration) return ve_core::unexpected(duration.error());
    return SegmentRecord{*indexId, *videoId, *start, *duration};
}

// When a number is refused, the strings before it are already in `out`, so the caller must not use
// the text.
ve_core::expected<void, RecordError> writeJson(std::string& out, const SegmentRecord& segment) {
    Members m(out);
    m.string("indexId", segment.indexId);
    m.string("videoId", segment.videoId);
    if (auto done = m.finite("startSec", segment.startSec); !done) return done;
    if (auto done = m.finite("durSec", segment.durSec); !done) return done;
    m.close();
    return {};
}

SegmentRecord AnalyzedSegment::stored() const {
    return SegmentRecord{QString::fromStdString(index.index_id), QString::fromStdString(index.video_id), startSec,
                         durSec};
}

AnalyzedSegment AnalyzedSegment::fromStored(const SegmentRecord& record) {
    AnalyzedSegment s;
    s.index.index_id = record.indexId.toStdString();
    s.index.video_id = record.videoId.toStdString();
    // The record does not hold this flag; a segment rebuilt from storage is marked as cached
    // whatever it was before. Other members of the segment keep their defaults.
    s.index.cached = true;
    s.startSec = record.startSec;
    s.durSec = record.durSec;
    return s;
}

}  // namespace kestrova::assistant
