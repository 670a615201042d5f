#pragma once
// The light copy of a cut that review viewers stream: within 1280x720 without
// upscaling, H.264 High at level 3.2 with AAC-LC stereo (what the viewers' player is
// told, "avc1.640020,mp4a.40.2"), at most 60 frames a second, MPEG-4 with the index
// at the front, readable by this user only.
#include "render/composition/built_composition.hpp"
#include "render/export/export_plan.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <variant>

namespace kestrova::versions {

// A cut built for export, with what the proxy's plan needs of the project.
struct ProxyCut {
    std::shared_ptr<const render::BuiltComposition> built;
    double duration = 0;  // seconds
    render::ProjectFormat format;
};

struct ProxyJob {
    ProxyCut cut;
    std::string path;  // absolute target
};

struct ProxyExported {
    std::string path;
    double duration = 0;
};

// The file and its duration, or the message shown to the user.
using ProxyResult = std::variant<ProxyExported, std::string>;

render::ExportPlan proxyPlan(const render::ProjectFormat& format);
ProxyResult exportProxy(const ProxyJob& job, std::shared_ptr<const std::atomic<bool>> cancel);

}  // namespace kestrova::versions
