#pragma once
#include "render/builder/composition_builder.hpp"

#include <QObject>

#include <functional>

namespace kestrova::render {

// Snapshots the model now (main thread), builds on the media pool, and calls `done`
// with the result on the main thread, unless `receiver` is gone by then.
void startBuild(const editor_model::EditorModel& model, const BuildOptions& options, BuildServices services,
                QObject* receiver, std::function<void(BuildResult)> done);

}  // namespace kestrova::render
