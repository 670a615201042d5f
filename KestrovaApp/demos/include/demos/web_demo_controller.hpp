#pragma once
// The web demo of one editor, as QML knows it. The controller itself lives with the
// rest of the web demo.
#include "demos/web/web_demo_controller.hpp"
#include "demos/web/web_section_model.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace kestrova::demos {

struct WebDemoControllerForeign {
    Q_GADGET
    QML_FOREIGN(kestrova::demos::WebDemoController)
    QML_NAMED_ELEMENT(WebDemoController)
    QML_UNCREATABLE("made by the editor")
};

struct WebSectionModelForeign {
    Q_GADGET
    QML_FOREIGN(kestrova::demos::WebSectionModel)
    QML_NAMED_ELEMENT(WebSectionModel)
    QML_UNCREATABLE("made by the web demo")
};

}  // namespace kestrova::demos
