#pragma once
// One analysis window of a media item as the index file stores it.
#include "assistant/records/record_error.hpp"
#include "ve_core/expected.hpp"

#include <QJsonObject>
#include <QString>

#include <string>

namespace kestrova::assistant {

struct SegmentRecord {
    QString indexId;  // the index the indexing service made for the window
    QString videoId;  // the indexed video within that index
    double startSec = 0;
    double durSec = 0;

    friend bool operator==(const SegmentRecord&, const SegmentRecord&) = default;
};

ve_core::expected<SegmentRecord, RecordError> segmentRecordFromJson(const QJsonObject& object);
ve_core::expected<void, RecordError> writeJson(std::string& out, const SegmentRecord& segment);

}  // namespace kestrova::assistant
