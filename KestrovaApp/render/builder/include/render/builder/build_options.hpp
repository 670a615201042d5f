#pragma once

namespace kestrova::render {

struct BuildOptions {
    // Export waits for derived media and draws captions into the picture; the
    // preview shows forward media meanwhile and leaves captions to its overlay.
    bool forExport = false;
};

}  // namespace kestrova::render
