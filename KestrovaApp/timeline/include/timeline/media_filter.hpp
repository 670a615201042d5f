#pragma once
// Which media items the bin shows for a search text.
#include "editor_model/media_item.hpp"

#include <QList>
#include <QString>

namespace kestrova::timeline {

// The form a name and a query are compared in: canonical composition, then
// lower case, so an accent typed composed finds one written decomposed.
QString mediaSearchKey(const QString& text);

// The search text with spaces and tabs trimmed from both ends, as a key.
QString mediaQueryKey(const QString& search);

// The items whose name contains the trimmed query, in model order; every item
// for a query that is empty after trimming.
QList<editor_model::MediaItem> filteredMedia(const QList<editor_model::MediaItem>& media, const QString& search);

}  // namespace kestrova::timeline
