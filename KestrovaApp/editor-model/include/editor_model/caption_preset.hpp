#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrova::editor_model {

// A text style preset of the text inspector.
struct CaptionPreset {
    QString name;
    QString color;
    std::optional<QString> bg;  // box fill behind the text; none for no box
    bool bold = true;

    static const QList<CaptionPreset>& all();

    friend bool operator==(const CaptionPreset&, const CaptionPreset&) = default;
};

}  // namespace kestrova::editor_model
