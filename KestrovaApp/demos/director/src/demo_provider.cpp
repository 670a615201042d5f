/*
 * Maps the three demo providers to their text names and back; fromRaw searches through raw, so the
 * names are written in one place only.
 */
#include "demos/director/demo_provider.hpp"

namespace kestrova::demos {

std::optional<DemoProvider> DemoProvider::fromRaw(QStringView raw) {
    for (const DemoProvider p : all()) {
        // The comparison is exact and respects case, so "Gemini" finds nothing.
        if (p.raw() == raw) return p;
    }
    return std::nullopt;
}

std::array<DemoProvider, 3> DemoProvider::all() {
    return {DemoProvider{gemini}, DemoProvider{kimi}, DemoProvider{glm}};
}

QString DemoProvider::raw() const {
    switch (value) {
    case gemini:
        return QStringLiteral("gemini");
    case kimi:
        return QStringLiteral("kimi");
    case glm:
        return QStringLiteral("glm");
    }
    // Reached only when value is none of the cases above.
    return QStringLiteral("gemini");
}

}  // namespace kestrova::demos
