/*
 * Turns a raw error description into a sentence for the user by looking for known fragments in it,
 * and falls back to a general message when none occurs.
 */
#include "assistant/friendly_ai_error.hpp"

#include <array>

namespace kestrova::assistant {
namespace {

struct Row {
    std::array<const char*, 4> needles;  // unused entries are null
    const char16_t* text;
};

// Order matters, since the first row with a hit wins: a description holding both "expired" and
// "Network" gets the sign-in text. Matching is case-sensitive, so new needles must be spelled as
// the errors spell them.
const std::array<Row, 3> rows{{
    {{"Sign in", "session expired", "expired", nullptr}, u"Your session expired \u2014 open Settings and sign in again."},
    {{"429", "Capacity", "Too Many", nullptr}, u"The AI is busy right now. Give it a moment and try again."},
    {{"Network", "request failed", "timed out", "dns"},
     u"Couldn\u2019t reach the assistant \u2014 check your connection and try again."},
}};

}  // namespace

QString friendlyAIError(const QString& description) {
    for (const Row& row : rows) {
        for (const char* needle : row.needles) {
            if (needle != nullptr && description.contains(QLatin1String(needle), Qt::CaseSensitive)) {
                return QString::fromUtf16(row.text);
            }
        }
    }
    return QStringLiteral("Something went wrong while running that. Try rephrasing or try again.");
}

}  // namespace kestrova::assistant
