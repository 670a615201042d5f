/*
 * Derives a peer's colour from its id and the initials from its name, keeping nothing between
 * calls but the constant palette.
 */
#include "versions/peer_identity.hpp"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdint>

namespace kestrova::versions {

QString peerColor(const QString& peerId) {
    static const QStringList palette{QStringLiteral("#FF6A00"), QStringLiteral("#22C55E"), QStringLiteral("#EC4899"),
                                     QStringLiteral("#EAB308"), QStringLiteral("#EF4444"), QStringLiteral("#14B8A6")};
    if (peerId.isEmpty()) return palette.last();
    // djb2 over the id's bytes, wrapping as a 64-bit signed value would.
    std::uint64_t hash = 5381;
    // The cast keeps bytes of 0x80 and above positive. For the id "a" this gives 5381 * 33 + 97 =
    // 177670, and 177670 % 6 = 4 picks #EF4444.
    for (const char byte : peerId.toUtf8()) hash = hash * 33 + static_cast<unsigned char>(byte);
    const auto signedHash = static_cast<std::int64_t>(hash);
    // Negating the unsigned value is defined even for the most negative number, where a signed
    // negation would overflow.
    const std::uint64_t magnitude = signedHash < 0 ? 0 - hash : hash;
    return palette[static_cast<qsizetype>(magnitude % 6)];
}

namespace {

// Cuts at a grapheme boundary, so that a letter with a combining accent is not split.
QString firstGrapheme(const QString& word) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = graphemes.toNextBoundary();
    return word.left(end > 0 ? end : word.size());
}

}  // namespace

QString peerInitials(const QString& name) {
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return QStringLiteral("?");
    QString out;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, words.size()); ++i) out += firstGrapheme(words[i]);
    return out.toUpper();
}

}  // namespace kestrova::versions
