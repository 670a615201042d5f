/*
 * Sorts and filters font family names. The list starts with an empty name, which stands for the
 * system font and is matched by the word "system" in searches.
 */
#include "shell/uikit/font_families.hpp"

#include <QCollator>
#include <QFontDatabase>
#include <QLocale>

#include <algorithm>

namespace kestrova::shell::uikit {

QStringList sortFontFamilies(const QStringList& families) {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList sorted = families;
    // Names that compare equal without case keep their incoming order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    sorted.prepend(QString());
    return sorted;
}

QStringList filterFontFamilies(const QStringList& families, const QString& query) {
    if (query.isEmpty()) return families;
    static const QString systemWord = QStringLiteral("system");
    // Any piece of the word counts, so "sys" or "TEM" keeps the empty entry.
    const bool keepSystem = systemWord.contains(query.toLower());
    QStringList kept;
    for (const QString& name : families) {
        if (name.isEmpty() ? keepSystem : name.contains(query, Qt::CaseInsensitive)) kept.append(name);
    }
    return kept;
}

const QStringList& fontFamilies() {
    // Read on the first call, so fonts installed later do not appear.
    static const QStringList families = sortFontFamilies(QFontDatabase::families());
    return families;
}

}  // namespace kestrova::shell::uikit
