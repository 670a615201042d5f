#pragma once
// The family list of the font picker. The empty name stands for the system font.
#include <QString>
#include <QStringList>

namespace kestrova::shell::uikit {

// The empty name, then `families` sorted stably and case-insensitively for the
// user's locale (names that compare equal keep their order).
QStringList sortFontFamilies(const QStringList& families);

// The names matching `query` as typed (not trimmed), in their order: the empty
// name while the lower-cased query is part of "system", every other name that
// contains the query in any case. An empty query keeps everything.
QStringList filterFontFamilies(const QStringList& families, const QString& query);

// The installed families, read and sorted once per process.
const QStringList& fontFamilies();

}  // namespace kestrova::shell::uikit
