/*
 * Reads and writes the project's two assistant files, the chats and the index of analysed media,
 * as JSON. Reading goes from bytes through a duplicate key check and the JSON parser to the record
 * decoders, and ends in a LoadedFile that tells a missing file from an unusable one. Writing
 * encodes everything in memory first, moves an unreadable old file out of the way if asked, and
 * then replaces the file durably. Failures come back as values; those met while reading are also
 * logged.
 */
#include "assistant/chat_files.hpp"

#include "assistant/duplicate_keys.hpp"
#include "records/record_fields.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/log.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <set>

namespace kestrova::assistant {
namespace {

using namespace records;

spdlog::logger& filesLog() { return ve_core::log::logger("kestrova::assistant::files"); }

// Repeated keys are looked for in the raw text because a QJsonObject holds one value per key, so
// after parsing the repeat could no longer be seen. The empty field places the error at the top of
// the file.
Read<QJsonDocument> parse(QByteArrayView json) {
    if (auto problem = duplicateKeyProblem(json)) return refuse({}, *problem);
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) return refuse({}, error.errorString());
    return doc;
}

QString pathIn(const QString& projectPath, const char* name) {
    return QDir(projectPath).filePath(QString::fromLatin1(name));
}

template <class T, class Decode>
LoadedFile<T> readFile(const QString& projectPath, const char* name, Decode decode) {
    LoadedFile<T> out;
    QFile file(pathIn(projectPath, name));
    // A missing file is no problem: it is returned without a warning and not marked unusable, so
    // no later save tries to set it aside.
    if (!file.exists()) return out;
    // Assumed until decoding succeeds, so each failure below needs to fill in just the problem.
    out.state = FileState::unusable;
    if (!file.open(QIODevice::ReadOnly)) {
        out.problem = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        // readAll returns what it got even when reading broke off, so the error is checked before
        // the bytes are decoded.
        if (file.error() != QFileDevice::NoError) {
            out.problem = file.errorString();
        } else if (auto decoded = decode(bytes)) {
            out.state = FileState::loaded;
            out.value = std::move(*decoded);
            return out;
        } else {
            out.problem = decoded.error().message();
        }
    }
    filesLog().warn("{} of {} is not usable: {}", name, projectPath.toStdString(), out.problem.toStdString());
    return out;
}

// Renames the file within its folder, so that its content survives the save that follows. A file
// notes.json becomes notes.unreadable-<UTC time>.json. With no file there, nothing is to be done
// and that counts as success.
ve_core::expected<void, FileWriteError> setAside(const QString& path) {
    if (!QFile::exists(path)) return {};
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = info.dir().filePath(info.completeBaseName() + QStringLiteral(".unreadable-") + stamp +
                                         QStringLiteral(".json"));
    // The time has a resolution of one second, so a second file set aside within it gets -2 at the
    // end, the next -3.
    for (int n = 2; QFile::exists(target); ++n) {
        target = info.dir().filePath(info.completeBaseName() + QStringLiteral(".unreadable-") + stamp +
                                     QStringLiteral("-%1.json").arg(n));
    }
    if (!QFile::rename(path, target)) {
        return ve_core::unexpected(FileWriteError{QStringLiteral("could not set aside %1").arg(path)});
    }
    filesLog().warn("set aside the unreadable {} as {}", path.toStdString(), target.toStdString());
    return {};
}

ve_core::expected<void, FileWriteError> writeFile(const QString& projectPath, const char* name,
                                                  const ve_core::expected<std::string, RecordError>& bytes,
                                                  bool setAsideFirst) {
    const QString path = pathIn(projectPath, name);
    // Checked before the old file is touched: a value that can't be encoded leaves the disk as it
    // was.
    if (!bytes) {
        return ve_core::unexpected(
            FileWriteError{QStringLiteral("%1 not written: %2").arg(path, bytes.error().message())});
    }
    if (setAsideFirst) {
        // If the old file can't be moved the save stops here, since going on would replace the
        // content that was to be kept.
        if (auto moved = setAside(path); !moved) return moved;
    }
    auto written = ve_core::write_file_durably(std::filesystem::path(path.toStdString()), *bytes);
    if (!written) {
        return ve_core::unexpected(FileWriteError{QStringLiteral("%1 not written (%2: %3)")
                                                      .arg(path, QString::fromUtf8(ve_core::durable_step_name(
                                                                     written.error().step)),
                                                           QString::fromStdString(written.error().code.message()))});
    }
    return {};
}

}  // namespace

ve_core::expected<QList<Chat>, RecordError> decodeChats(QByteArrayView json) {
    auto doc = parse(json);
    if (!doc) return ve_core::unexpected(doc.error());
    if (!doc->isArray()) return refuse({}, QStringLiteral("not an array of chats"));
    return listOf<Chat>(doc->array(), "", chatFromJson);
}

ve_core::expected<std::string, RecordError> encodeChats(const QList<Chat>& chats) {
    std::string out;
    auto written = writeList(out, "", chats, [](std::string& o, const Chat& c) { return writeJson(o, c); });
    if (!written) return ve_core::unexpected(written.error());
    return out;
}

// Turns an object of media ids, each with an array of windows, into the in-memory map. The array
// is decoded before the key is looked at, so a broken array refuses the whole file even under a
// key that would be dropped.
ve_core::expected<AiIndexed, RecordError> decodeAiIndexed(QByteArrayView json) {
    auto doc = parse(json);
    if (!doc) return ve_core::unexpected(doc.error());
    if (!doc->isObject()) return refuse({}, QStringLiteral("not an object of media items"));
    const QJsonObject object = doc->object();
    AiIndexed out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (!it.value().isArray()) return refuse(key, QStringLiteral("not an array"));
        auto list = listOf<SegmentRecord>(it.value().toArray(), "", segmentRecordFromJson);
        // Puts the key in front of the error's path, so that "[1].startSec" under the key k reads
        // "k[1].startSec".
        if (!list) return ve_core::unexpected(list.error().within(key));
        const auto id = uuidFromText(key);
        if (!id) continue;  // not a media item's id: dropped, and gone at the next save
        QList<AnalyzedSegment> windows;
        windows.reserve(list->size());
        for (const auto& record : *list) windows.push_back(AnalyzedSegment::fromStored(record));
        // Two keys that differ as text can still give the same id. Refusing them keeps one list
        // from silently replacing the other.
        if (!out.emplace(*id, std::move(windows)).second) {
            return refuse(key, QStringLiteral("names a media item another key names"));
        }
    }
    return out;
}

// Writes each window list straight into the output string behind its key. On a failure the
// half-built text is thrown away and the error names the media item.
ve_core::expected<std::string, RecordError> encodeAiIndexed(const AiIndexed& indexed) {
    std::string out;
    Members m(out);
    for (const auto& [id, windows] : indexed) {
        const QString key = uuidText(id);
        std::string& at = m.open(key.toLatin1().constData());
        auto written = writeList(at, "", windows,
                                 [](std::string& o, const AnalyzedSegment& s) { return writeJson(o, s.stored()); });
        if (!written) return ve_core::unexpected(written.error().within(key));
    }
    m.close();
    return out;
}

LoadedFile<QList<Chat>> readChats(const QString& projectPath) {
    return readFile<QList<Chat>>(projectPath, chatsFileName, decodeChats);
}

LoadedFile<AiIndexed> loadAiIndexed(const QString& projectPath) {
    return readFile<AiIndexed>(projectPath, indexFileName, decodeAiIndexed);
}

// Pass setAsideFirst when the file on disk was found unusable; otherwise this save replaces it.
ve_core::expected<void, FileWriteError> writeChats(const QString& projectPath, const QList<Chat>& chats,
                                                   bool setAsideFirst) {
    return writeFile(projectPath, chatsFileName, encodeChats(chats), setAsideFirst);
}

ve_core::expected<void, FileWriteError> saveAiIndexed(const QString& projectPath, const AiIndexed& indexed,
                                                      bool setAsideFirst) {
    return writeFile(projectPath, indexFileName, encodeAiIndexed(indexed), setAsideFirst);
}

}  // namespace kestrova::assistant
