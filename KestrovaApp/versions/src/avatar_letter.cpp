/*
 * Gives a name's first grapheme in upper case, keeping a letter and its combining marks together,
 * or "?" when empty.
 */
#include "versions/avatar_letter.hpp"

#include <QTextBoundaryFinder>

namespace kestrova::versions {

QString avatarLetter(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

}  // namespace kestrova::versions
