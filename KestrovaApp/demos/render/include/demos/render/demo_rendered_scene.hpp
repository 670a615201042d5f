#pragma once
// One recorded scene: its clip on disk and the length the storyboard gave it.
#include <QUrl>

#include <cstdint>

namespace kestrova::demos {

struct DemoRenderedScene {
    std::uint32_t sceneID = 0;
    QUrl url;             // a file URL
    double duration = 0;  // the scene's own length, not a measured one

    friend bool operator==(const DemoRenderedScene&, const DemoRenderedScene&) = default;
};

}  // namespace kestrova::demos
