/*
 * Converts a highlight's start, duration, title and label from a JSON object and back to compact
 * JSON text. Reading stops at the first member that is missing or of the wrong type and returns
 * that error.
 */
#include "assistant/records/highlight_moment.hpp"

#include "records/record_fields.hpp"

namespace kestrova::assistant {

using namespace records;

ve_core::expected<HighlightMoment, RecordError> highlightMomentFromJson(const QJsonObject& object) {
    const Fields f(object);
    auto start = f.finite("sourceStart");
    if (!start) return ve_core::unexpected(start.error());
    auto duration = f.finite("duration");
    if (!duration) return ve_core::unexpected(duration.error());
    auto title = f.string("title");
    if (!title) return ve_core::unexpected(title.error());
    auto label = f.string("label");
    if (!label) return ve_core::unexpected(label.error());
    return HighlightMoment{*start, *duration, *title, *label};
}

// On a non-finite number, `out` keeps the opening brace and the members written so far, so its
// text is usable on success only.
ve_core::expected<void, RecordError> writeJson(std::string& out, const HighlightMoment& moment) {
    Members m(out);
    if (auto done = m.finite("sourceStart", moment.sourceStart); !done) return done;
    if (auto done = m.finite("duration", moment.duration); !done) return done;
    m.string("title", moment.title);
    m.string("label", moment.label);
    m.close();
    return {};
}

}  // namespace kestrova::assistant
