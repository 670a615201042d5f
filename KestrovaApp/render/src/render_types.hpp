#pragma once
// The stage's C++ types as QML sees them in Kestrova.Render.
#include "render/stage/player_layer_view.hpp"
#include "render/stage/stage_controller.hpp"

#include <QtQml/qqmlregistration.h>

namespace kestrova::render::qml {

struct PlayerLayerViewType {
    Q_GADGET
    QML_FOREIGN(kestrova::render::PlayerLayerView)
    QML_NAMED_ELEMENT(PlayerLayerView)
};

struct StageControllerType {
    Q_GADGET
    QML_FOREIGN(kestrova::render::StageController)
    QML_NAMED_ELEMENT(StageController)
};

}  // namespace kestrova::render::qml
