#pragma once
// Enough to start an analysis again after it stopped before it finished.
#include "assistant/records/record_error.hpp"
#include "ve_core/expected.hpp"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

namespace kestrova::assistant {

struct RetryAnalyze {
    QString mediaId;  // UUID text of the media item being analysed
    QString clipId;   // UUID text of the clip the analysis started from
    std::optional<QString> question;

    friend bool operator==(const RetryAnalyze&, const RetryAnalyze&) = default;
};

ve_core::expected<RetryAnalyze, RecordError> retryAnalyzeFromJson(const QJsonObject& object);
void writeJson(std::string& out, const RetryAnalyze& retry);

}  // namespace kestrova::assistant
