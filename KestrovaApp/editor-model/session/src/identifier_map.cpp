/*
 * Turns identifier texts into QUuids and back again. A text in UUID form is parsed, while any
 * other non-empty text is hashed into a name-based id and remembered, so that writing through the
 * same map returns the original text. Ids without a remembered text are written as uppercase
 * UUIDs, whatever case they were read in.
 */
#include "editor_model/session/identifier_map.hpp"

#include <QByteArray>
#include <QLatin1StringView>

namespace kestrova::editor_model {
namespace {

// The namespace of the name-based ids made for texts that are not UUIDs.
const QUuid& foreignIdNamespace() {
    static const QUuid space(QStringLiteral("{5c7a1e93-2d4b-4f60-8e15-b9a34c0d7e21}"));
    return space;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IdentifierMap::isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
    }
    return true;
}

std::string IdentifierMap::uuidText(const QUuid& id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = id.toRfc4122();
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

QUuid IdentifierMap::read(std::string_view text) {
    // Each empty text gets its own random id and is not remembered, so it is written back as a
    // UUID rather than as an empty text.
    if (text.empty()) return QUuid::createUuid();
    if (isUuidText(text)) {
        return QUuid::fromString(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
    }
    // The id depends only on the namespace and the text, so equal texts in different records still
    // refer to each other after reading.
    const QUuid id = QUuid::createUuidV5(
        foreignIdNamespace(), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    originals_.insert(id, std::string(text));
    return id;
}

std::string IdentifierMap::write(const QUuid& id) const {
    if (!originals_.isEmpty()) {
        auto found = originals_.constFind(id);
        if (found != originals_.constEnd()) return *found;
    }
    return uuidText(id);
}

}  // namespace kestrova::editor_model
