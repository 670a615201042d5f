#pragma once
// An offer to analyse a clip, for a question or for highlights, shown with a message.
#include "assistant/records/record_error.hpp"
#include "ve_core/expected.hpp"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::assistant {

struct IndexConsent {
    QString clipId;                 // the timeline clip's UUID text
    std::int64_t cost = 0;          // credits
    double minutes = 0;             // the clip's length the cost is based on
    bool affordable = false;        // the balance covered the cost when last looked at
    std::optional<QString> question;
    std::optional<bool> extractHighlights;
    bool resolved = false;          // the user has acted on the offer

    friend bool operator==(const IndexConsent&, const IndexConsent&) = default;
};

ve_core::expected<IndexConsent, RecordError> indexConsentFromJson(const QJsonObject& object);
ve_core::expected<void, RecordError> writeJson(std::string& out, const IndexConsent& consent);

}  // namespace kestrova::assistant
