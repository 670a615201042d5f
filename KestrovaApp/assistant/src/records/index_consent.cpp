/*
 * Reads and writes the record of a question about indexing a clip: its cost, its minutes and
 * whether it was resolved. Reading checks the members one after another and fills the record once
 * they have all passed, so the first refusal ends it. The two optional members are left out of the
 * text when unset, and read back as unset.
 */
#include "assistant/records/index_consent.hpp"

#include "records/record_fields.hpp"

namespace kestrova::assistant {

using namespace records;

ve_core::expected<IndexConsent, RecordError> indexConsentFromJson(const QJsonObject& object) {
    const Fields f(object);
    IndexConsent c;
    auto clipId = f.string("clipId");
    if (!clipId) return ve_core::unexpected(clipId.error());
    auto cost = f.integer("cost");
    if (!cost) return ve_core::unexpected(cost.error());
    auto minutes = f.finite("minutes");
    if (!minutes) return ve_core::unexpected(minutes.error());
    auto affordable = f.boolean("affordable");
    if (!affordable) return ve_core::unexpected(affordable.error());
    // Absent or null gives an empty optional, but a present value of another type still refuses
    // the whole record.
    auto question = f.optionalString("question");
    if (!question) return ve_core::unexpected(question.error());
    auto highlights = f.optionalBoolean("extractHighlights");
    if (!highlights) return ve_core::unexpected(highlights.error());
    auto resolved = f.boolean("resolved");
    if (!resolved) return ve_core::unexpected(resolved.error());
    c.clipId = *clipId;
    c.cost = *cost;
    c.minutes = *minutes;
    c.affordable = *affordable;
    c.question = *question;
    c.extractHighlights = *highlights;
    c.resolved = *resolved;
    return c;
}

ve_core::expected<void, RecordError> writeJson(std::string& out, const IndexConsent& consent) {
    Members m(out);
    m.string("clipId", consent.clipId);
    m.integer("cost", consent.cost);
    // The one member here that can refuse; it leaves `out` with an unclosed object.
    if (auto done = m.finite("minutes", consent.minutes); !done) return done;
    m.boolean("affordable", consent.affordable);
    if (consent.question) m.string("question", *consent.question);
    if (consent.extractHighlights) m.boolean("extractHighlights", *consent.extractHighlights);
    m.boolean("resolved", consent.resolved);
    m.close();
    return {};
}

}  // namespace kestrova::assistant
