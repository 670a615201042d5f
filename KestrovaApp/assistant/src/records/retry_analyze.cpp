/*
 * Reads and writes the ids and the optional question needed to run an analysis again. An unset
 * question is left out of the text, and reads back as unset.
 */
#include "assistant/records/retry_analyze.hpp"

#include "records/record_fields.hpp"

namespace kestrova::assistant {

using namespace records;

ve_core::expected<RetryAnalyze, RecordError> retryAnalyzeFromJson(const QJsonObject& object) {
    const Fields f(object);
    auto mediaId = f.string("mediaId");
    if (!mediaId) return ve_core::unexpected(mediaId.error());
    auto clipId = f.string("clipId");
    if (!clipId) return ve_core::unexpected(clipId.error());
    auto question = f.optionalString("question");
    if (!question) return ve_core::unexpected(question.error());
    return RetryAnalyze{*mediaId, *clipId, *question};
}

// Returns nothing because it writes strings alone, and those cannot be refused.
void writeJson(std::string& out, const RetryAnalyze& retry) {
    Members m(out);
    m.string("mediaId", retry.mediaId);
    m.string("clipId", retry.clipId);
    if (retry.question) m.string("question", *retry.question);
    m.close();
}

}  // namespace kestrova::assistant
