#pragma once
// How finished demos reach the timeline. The defaults put nothing there.
#include <QVariant>

namespace kestrova::demos {

class DemoHooks {
public:
    virtual ~DemoHooks() = default;
    // Rendered scenes and, from their drafts, their caption clips.
    virtual void installDemo(const QVariant& rendered, const QVariant& drafts);
    // Web demo beats as clips with captions.
    virtual void installWebDemo(const QVariant& beats);
};

}  // namespace kestrova::demos
