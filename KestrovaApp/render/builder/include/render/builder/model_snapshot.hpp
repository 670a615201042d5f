#pragma once
#include "editor_model/editor_model.hpp"

#include <QList>
#include <QString>

namespace kestrova::render {

// Everything a build reads of the editor model, taken at once on the main thread.
// The lists share their storage with the model until it changes them, so taking
// one costs a few reference counts whatever the timeline's size.
struct ModelSnapshot {
    QList<editor_model::TimelineClip> clips;
    QList<editor_model::MediaItem> media;
    qint64 width = 1920;
    qint64 height = 1080;
    QString bgColor = QStringLiteral("#000000");

    static ModelSnapshot of(const editor_model::EditorModel& model);
};

}  // namespace kestrova::render
