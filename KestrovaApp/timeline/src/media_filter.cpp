/*
 * Matches media names against a search text through keys that are composed and lower-cased on both
 * sides, so letter case and the encoding of accents make no difference. Only the query loses the
 * spaces and tabs at its ends; inner spaces must match.
 */
#include "timeline/media_filter.hpp"

namespace kestrova::timeline {

QString mediaSearchKey(const QString& text) {
    // Lower-casing can leave text decomposed ("İ"), so compose after it as well.
    return text.normalized(QString::NormalizationForm_C).toLower().normalized(QString::NormalizationForm_C);
}

QString mediaQueryKey(const QString& search) {
    qsizetype begin = 0;
    qsizetype end = search.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(search[begin])) ++begin;
    while (end > begin && blank(search[end - 1])) --end;
    return mediaSearchKey(search.mid(begin, end - begin));
}

QList<editor_model::MediaItem> filteredMedia(const QList<editor_model::MediaItem>& media, const QString& search) {
    const QString query = mediaQueryKey(search);
    // A blank search returns the whole list in its own order.
    if (query.isEmpty()) return media;
    QList<editor_model::MediaItem> out;
    for (const auto& item : media) {
        if (mediaSearchKey(item.name).contains(query)) out.append(item);
    }
    return out;
}

}  // namespace kestrova::timeline
