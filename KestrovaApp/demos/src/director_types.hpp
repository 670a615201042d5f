/*
 * Registers existing C++ classes with QML through foreign-type gadgets, so those classes need no
 * QML registration macros. Three of them can be named in QML but not created there, so their
 * objects have to come from C++.
 */
#pragma once
// The repository demo's C++ types as QML sees them in Kestrova.Demos.
#include "demos/director/demo_director_controller.hpp"
#include "demos/director/file_picker_model.hpp"

#include <QtQml/qqml.h>

namespace kestrova::demos::qml {

// The text is the reason QML reports when a view tries to create one.
struct DemoDirectorControllerType {
    Q_GADGET
    QML_FOREIGN(kestrova::demos::DemoDirectorController)
    QML_NAMED_ELEMENT(DemoDirectorController)
    QML_UNCREATABLE("made by the editor")
};

struct DemoSceneListModelType {
    Q_GADGET
    QML_FOREIGN(kestrova::demos::DemoSceneListModel)
    QML_NAMED_ELEMENT(DemoSceneListModel)
    QML_UNCREATABLE("the director's storyboard")
};

struct RepoFileListModelType {
    Q_GADGET
    QML_FOREIGN(kestrova::demos::RepoFileListModel)
    QML_NAMED_ELEMENT(RepoFileListModel)
    QML_UNCREATABLE("the director's file list")
};

// Views may create this one themselves.
struct FilePickerModelType {
    Q_GADGET
    QML_FOREIGN(kestrova::demos::FilePickerModel)
    QML_NAMED_ELEMENT(FilePickerModel)
};

}  // namespace kestrova::demos::qml
