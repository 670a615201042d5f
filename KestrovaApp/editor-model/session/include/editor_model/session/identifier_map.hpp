#pragma once

#include <QHash>
#include <QUuid>

#include <string>
#include <string_view>

namespace kestrova::editor_model {

// Reads the engine's id texts into the model's UUIDs and writes them back. A text
// that is not a UUID (an id some other tool wrote, such as "clip-7") maps to the
// same name-based UUID on every load and is written back as it came, so links
// between records and the engine's matching of records by id both survive.
class IdentifierMap {
public:
    // Exactly 36 characters in the 8-4-4-4-12 form of hexadecimal digits, either case.
    static bool isUuidText(std::string_view text);
    // The standard text in upper case.
    static std::string uuidText(const QUuid& id);

    // A UUID text as that UUID; another non-empty text as its name-based UUID,
    // remembered with the text; an empty text as a new random UUID.
    QUuid read(std::string_view text);
    // The text an id was read from when that was not a UUID, else its standard text.
    std::string write(const QUuid& id) const;

    std::size_t rememberedCount() const { return static_cast<std::size_t>(originals_.size()); }

private:
    // Only grows: undo across a reload can bring back a clip read long ago.
    QHash<QUuid, std::string> originals_;
};

}  // namespace kestrova::editor_model
