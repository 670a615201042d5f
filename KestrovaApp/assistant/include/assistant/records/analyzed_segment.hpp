#pragma once
// One analysed window of a media item as the editor holds it; stored as a
// SegmentRecord, and read back as coming from the engine's cache.
#include "assistant/records/segment_record.hpp"
#include "kestrova/ve_ffi/records.hpp"

#include <QList>
#include <QUuid>

#include <map>

namespace kestrova::assistant {

struct AnalyzedSegment {
    ve_ffi::FfiTlIndex index;
    double startSec = 0;
    double durSec = 0;

    SegmentRecord stored() const;
    static AnalyzedSegment fromStored(const SegmentRecord& record);

    friend bool operator==(const AnalyzedSegment& a, const AnalyzedSegment& b) {
        return a.index.index_id == b.index.index_id && a.index.video_id == b.index.video_id &&
               a.index.cached == b.index.cached && a.startSec == b.startSec && a.durSec == b.durSec;
    }
};

// Each analysed media item's windows, by the media item's id.
using AiIndexed = std::map<QUuid, QList<AnalyzedSegment>>;

}  // namespace kestrova::assistant
