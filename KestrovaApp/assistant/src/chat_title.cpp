/*
 * Makes a chat's title out of message text: the text is trimmed and cut to at most 40 graphemes,
 * and a cut title ends in an ellipsis.
 */
#include "assistant/chat_title.hpp"

#include <QTextBoundaryFinder>

namespace kestrova::assistant {
namespace {

constexpr int maxGraphemes = 40;

bool isSpaceOrTab(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

}  // namespace

QString chatTitle(const QString& text) {
    const QString trimmed = text.trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() != -1) {
        // Counting graphemes, not UTF-16 units, keeps an emoji or a combined accent whole. With 41
        // graphemes the cut falls after the 40th.
        if (++count == maxGraphemes) cut = graphemes.position();
    }
    if (count <= maxGraphemes) return trimmed;
    qsizetype begin = 0;
    qsizetype end = cut;
    while (begin < end && isSpaceOrTab(trimmed.at(begin))) ++begin;
    while (end > begin && isSpaceOrTab(trimmed.at(end - 1))) --end;
    return trimmed.mid(begin, end - begin) + QChar(0x2026);
}

}  // namespace kestrova::assistant
