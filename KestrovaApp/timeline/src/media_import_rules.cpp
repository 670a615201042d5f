/*
 * Decides which files may be taken in as media: it picks the usable paths out of dropped URLs,
 * builds name filter strings, and tests a file name against such a filter. The functions share no
 * state, but matchesNameFilter() reads the form that mediaFileFilters() writes: patterns in
 * brackets, parted by spaces.
 */
#include "timeline/media_import_rules.hpp"

#include "editor_media/media_probes.hpp"

#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

namespace kestrova::timeline {

QStringList importableDropPaths(const QList<QUrl>& urls) {
    QStringList out;
    for (const QUrl& url : urls) {
        if (!url.isValid() || !url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // isFile follows a link to what it names, which must itself be a regular file.
        if (!info.isAbsolute() || !info.isFile()) continue;
        out.append(path);
    }
    return out;
}

QStringList mediaFileFilters() {
    QStringList extensions;
    auto add = [&](const QString& ext) {
        const QString lower = ext.toLower();
        // The lower-case pattern marks an extension as done, so one found in several lists is
        // added once, as "*.png *.PNG".
        if (lower.isEmpty() || extensions.contains(QStringLiteral("*.") + lower)) return;
        extensions.append(QStringLiteral("*.") + lower);
        extensions.append(QStringLiteral("*.") + lower.toUpper());
    };
    for (const char* e : editor_model::videoExtensions) add(QString::fromLatin1(e));
    for (const char* e : editor_model::audioExtensions) add(QString::fromLatin1(e));
    for (const QByteArray& format : QImageReader::supportedImageFormats()) add(QString::fromLatin1(format));
    return {QStringLiteral("Media files (%1)").arg(extensions.join(u' ')), QStringLiteral("All files (*)")};
}

bool matchesNameFilter(const QString& filter, const QString& fileName) {
    const qsizetype open = filter.indexOf(u'(');
    const qsizetype close = filter.lastIndexOf(u')');
    // A filter without brackets is itself read as the pattern list.
    const QString list = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    for (const QString& pattern : list.split(u' ', Qt::SkipEmptyParts)) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
        // The converted pattern is anchored and case-sensitive: "*.png" accepts "a.png" but
        // neither "a.png.txt" nor "a.PNG".
        if (re.match(fileName).hasMatch()) return true;
    }
    return false;
}

}  // namespace kestrova::timeline
