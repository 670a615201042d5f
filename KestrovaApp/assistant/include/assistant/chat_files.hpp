#pragma once
// The assistant's two files in a project folder: "ai_chats.json" (every saved chat)
// and "ai_indexed.json" (each analysed media item's windows). Compact UTF-8 JSON,
// written whole and atomically. A file that exists but cannot be read or decoded is
// never written over: it is set aside under a dated name before the first write.
#include "assistant/records/analyzed_segment.hpp"
#include "assistant/records/chat.hpp"
#include "assistant/records/record_error.hpp"
#include "ve_core/expected.hpp"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <string>

namespace kestrova::assistant {

inline constexpr const char* chatsFileName = "ai_chats.json";
inline constexpr const char* indexFileName = "ai_indexed.json";

enum class FileState {
    missing,   // nothing there yet
    loaded,    // read and decoded
    unusable,  // there, but unreadable or undecodable: set it aside before writing
};

template <class T>
struct LoadedFile {
    FileState state = FileState::missing;
    T value{};
    QString problem;  // why an unusable file was refused
};

struct FileWriteError {
    QString message;
};

// The bytes of each file. Decoding refuses a repeated key, a bad record anywhere
// (naming its field) and text that is not JSON.
ve_core::expected<QList<Chat>, RecordError> decodeChats(QByteArrayView json);
ve_core::expected<std::string, RecordError> encodeChats(const QList<Chat>& chats);
// Keys that are not UUIDs are dropped; two keys naming one UUID refuse the file.
ve_core::expected<AiIndexed, RecordError> decodeAiIndexed(QByteArrayView json);
ve_core::expected<std::string, RecordError> encodeAiIndexed(const AiIndexed& indexed);

LoadedFile<QList<Chat>> readChats(const QString& projectPath);
LoadedFile<AiIndexed> loadAiIndexed(const QString& projectPath);

// Encodes and replaces the file; with `setAsideFirst` an existing file is renamed
// to "<name>.unreadable-<UTC yyyyMMddTHHmmssZ>.json" first (and nothing is written
// if that fails). Encoding failures write nothing and keep the old bytes.
ve_core::expected<void, FileWriteError> writeChats(const QString& projectPath, const QList<Chat>& chats,
                                                   bool setAsideFirst = false);
ve_core::expected<void, FileWriteError> saveAiIndexed(const QString& projectPath, const AiIndexed& indexed,
                                                      bool setAsideFirst = false);

}  // namespace kestrova::assistant
