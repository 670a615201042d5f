/*
 * Keeps the view state of each project in a small JSON file of its own under the cache directory.
 * write encodes five numbers and replaces the file as a whole, while read bounds the size and
 * hands the bytes to parse. A file that is missing, too large or malformed counts as no state, so
 * callers never get a partly filled one.
 */
#include "editor_model/session/view_state_store.hpp"

#include "ve_core/paths.hpp"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <system_error>

namespace kestrova::editor_model {
namespace {

namespace fs = std::filesystem;

// The order must match the values array in encode and the fields of ProjectViewState, which parse
// fills by position. A new key also means changing the 5 in both functions.
constexpr const char* keyNames[] = {"pxPerSec", "playhead", "timelineHeight", "leftPanelWidth",
                                    "rightPanelWidth"};

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

std::optional<fs::path> ViewStateStore::dir() {
    auto root = ve_core::paths::cache_dir();
    if (!root) return std::nullopt;
    fs::path folder = *root / "viewstate";
    ve_core::paths::make_private_dirs(folder);  // a failure shows later as a failed write
    return folder;
}

// The name has a fixed length of 64 hex digits plus ".json", whatever characters the path
// contains. The path is hashed as given, so two spellings of one path get two files.
std::string ViewStateStore::fileName(std::string_view projectPath) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(projectPath.data(), static_cast<qsizetype>(projectPath.size())),
        QCryptographicHash::Sha256);
    return digest.toHex().toStdString() + ".json";
}

std::optional<fs::path> ViewStateStore::file(std::string_view projectPath) {
    auto folder = dir();
    if (!folder) return std::nullopt;
    return *folder / fileName(projectPath);
}

std::optional<ProjectViewState> ViewStateStore::read(std::string_view projectPath) {
    auto path = file(projectPath);
    if (!path) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    if (ec || size > maxFileSize) return std::nullopt;
    QFile f(qpath(*path));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // Asks for one byte more than allowed, so a file that grew after the size check is noticed
    // rather than cut short.
    const QByteArray bytes = f.read(static_cast<qint64>(maxFileSize) + 1);
    if (bytes.size() > static_cast<qsizetype>(maxFileSize)) return std::nullopt;
    return parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::optional<ProjectViewState> ViewStateStore::parse(std::string_view bytes) {
    if (bytes.size() > maxFileSize) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    double values[5];
    for (int i = 0; i < 5; ++i) {
        const QJsonValue v = object.value(QLatin1StringView(keyNames[i]));
        // A missing key is not a double either, so one absent or mistyped value discards the whole
        // state.
        if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
        values[i] = v.toDouble();
    }
    return ProjectViewState{values[0], values[1], values[2], values[3], values[4]};
}

std::string ViewStateStore::encode(const ProjectViewState& state) {
    QJsonObject object;
    const double values[5] = {state.pxPerSec, state.playhead, state.timelineHeight,
                              state.leftPanelWidth, state.rightPanelWidth};
    for (int i = 0; i < 5; ++i) object.insert(QLatin1StringView(keyNames[i]), values[i]);
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

bool ViewStateStore::write(std::string_view projectPath, const ProjectViewState& state) {
    // JSON has no NaN or infinity; Qt would write null, and parse would then reject the entire
    // file.
    if (!state.isFinite()) return false;
    auto path = file(projectPath);
    if (!path) return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the earlier state intact.
    QSaveFile out(qpath(*path));
    if (!out.open(QIODevice::WriteOnly)) return false;
    const std::string bytes = encode(state);
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

}  // namespace kestrova::editor_model
