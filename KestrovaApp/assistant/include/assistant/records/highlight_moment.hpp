#pragma once
// One moment offered as a highlight card.
#include "assistant/records/record_error.hpp"
#include "ve_core/expected.hpp"

#include <QJsonObject>
#include <QString>

#include <string>

namespace kestrova::assistant {

struct HighlightMoment {
    double sourceStart = 0;  // seconds on the source media's own time line
    double duration = 0;     // seconds
    QString title;
    QString label;           // the time range as the card shows it

    friend bool operator==(const HighlightMoment&, const HighlightMoment&) = default;
};

ve_core::expected<HighlightMoment, RecordError> highlightMomentFromJson(const QJsonObject& object);
ve_core::expected<void, RecordError> writeJson(std::string& out, const HighlightMoment& moment);

}  // namespace kestrova::assistant
