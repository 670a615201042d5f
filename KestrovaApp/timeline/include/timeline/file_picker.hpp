#pragma once
// The open panel behind a seam: the bin asks it for files and gets them back
// once, in the panel's order, or an empty list when the user cancels.
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace kestrova::timeline {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Multiple selection, files only. `done` runs once, later or at once.
    virtual void pickFiles(const QStringList& nameFilters, std::function<void(const QList<QUrl>&)> done) = 0;
};

}  // namespace kestrova::timeline
