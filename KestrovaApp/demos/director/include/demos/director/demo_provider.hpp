#pragma once
// Which language model writes a demo's storyboard and scenes. The raw value is what
// the engine's `provider` arguments receive.
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrova::demos {

struct DemoProvider {
    enum Value { gemini, kimi, glm };
    Value value = gemini;

    // Exact raw values only: "Gemini" or "" give none.
    static std::optional<DemoProvider> fromRaw(QStringView raw);
    // Every provider, in the order the interface lists them.
    static std::array<DemoProvider, 3> all();
    QString raw() const;

    friend bool operator==(const DemoProvider&, const DemoProvider&) = default;
};

}  // namespace kestrova::demos
