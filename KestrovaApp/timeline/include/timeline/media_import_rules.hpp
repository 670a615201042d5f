#pragma once
// What the media bin takes in: files dropped on it and the open panel's filter.
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kestrova::timeline {

// The absolute paths of the dropped URLs that are local regular files, in drop
// order. Web links are left out, so a drop never fetches anything; folders and
// other non-regular files are left out, as the open panel cannot choose them.
QStringList importableDropPaths(const QList<QUrl>& urls);

// The open panel's name filters: "Media files (...)" with the video and audio
// extensions the bin knows and the image formats the platform reads, each in
// lower and upper case, then "All files (*)".
QStringList mediaFileFilters();

// True when a file name matches one pattern of the name filter (case as written).
bool matchesNameFilter(const QString& filter, const QString& fileName);

}  // namespace kestrova::timeline
