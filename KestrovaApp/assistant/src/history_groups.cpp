/*
 * Builds the chat history list: it filters out the current chat and those that do not match the
 * search, sorts the rest newest first, and puts neighbours with the same age heading into one
 * group. Headings come from the age in seconds, and row titles are shortened separately.
 */
#include "assistant/history_groups.hpp"

#include "ve_core/unicode.hpp"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace kestrova::assistant {
namespace {

// Searches compare by the one search key, so case and composition do not matter.
QString searchKey(const QString& text) {
    return QString::fromStdString(ve_core::unicode::search_key(text.toStdString()));
}

QString counted(double value, const char* words) {
    return QString::number(static_cast<qint64>(std::floor(value))) + QLatin1String(words);
}

}  // namespace

// Ages are elapsed time, not calendar days: "Yesterday" is 24 up to 48 hours ago. Counts round
// down, so 150 seconds gives 2.5 and reads "2 minutes ago". A time in the future gives a negative
// age and reads "Just now".
QString historyHeading(double age) {
    if (!(age >= 60)) return QStringLiteral("Just now");  // NaN too
    if (age < 3600) return counted(age / 60, " minutes ago");
    if (age < 86400) return counted(age / 3600, " hours ago");
    if (age < 172800) return QStringLiteral("Yesterday");
    return counted(age / 86400, " days ago");
}

QList<HistoryGroup> historyGroups(const QList<Chat>& chats, const std::optional<QUuid>& currentChatId,
                                  const QString& search, const QDateTime& now) {
    const std::string searchText = search.toStdString();
    const QString query = searchKey(QString::fromStdString(std::string(ve_core::unicode::trim_spaces(searchText))));
    QList<Chat> kept;
    for (const Chat& chat : chats) {
        if (currentChatId && chat.id == *currentChatId) continue;
        // A blank search keeps untitled chats; any other search drops them, as there is no title
        // to match.
        if (!query.isEmpty() && (chat.title.isEmpty() || !searchKey(chat.title).contains(query))) continue;
        kept.push_back(chat);
    }
    // Chats updated in the same millisecond keep their incoming order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Chat& a, const Chat& b) { return a.updated.toMSecsSinceEpoch() > b.updated.toMSecsSinceEpoch(); });
    QList<HistoryGroup> groups;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const Chat& chat : kept) {
        const double age = static_cast<double>(nowMs - chat.updated.toMSecsSinceEpoch()) / 1000.0;
        const QString heading = historyHeading(age);
        // Comparing with the last group is enough because the chats are sorted: equal headings are
        // always next to each other.
        if (groups.isEmpty() || groups.last().heading != heading) groups.push_back(HistoryGroup{heading, {}});
        groups.last().chats.push_back(chat);
    }
    return groups;
}

QString historyRowTitle(const QString& title) {
    if (title.isEmpty()) return QStringLiteral("Untitled chat");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    int count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == 35) cut = graphemes.position();
    }
    // Cutting starts above 38 graphemes but goes down to 35, so the ellipsis never replaces just
    // one or two. A title of 38 stays whole; one of 39 becomes 35 and the ellipsis.
    if (count <= 38) return title;
    return title.left(cut) + QChar(0x2026);
}

}  // namespace kestrova::assistant
