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
    const QByteArray bytes = f.read(static_cast<qint64>(maxFileSize) + 1);
    if (bytes.size() > static_cast<qsizetype>(maxFileSize)) return std::nullopt;

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    double values[5];
    for (int i = 0; i < 5; ++i) {
        const QJsonValue v = object.value(QLatin1StringView(keyNames[i]));
        if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
        values[i] = v.toDouble();
    }
    return ProjectViewState{values[0], values[1], values[2], values[3], values[4]};
}

bool ViewStateStore::write(std::string_view projectPath, const ProjectViewState& state) {
    if (!state.isFinite()) return false;
    auto path = file(projectPath);
    if (!path) return false;
    QJsonObject object;
    const double values[5] = {state.pxPerSec, state.playhead, state.timelineHeight,
                              state.leftPanelWidth, state.rightPanelWidth};
    for (int i = 0; i < 5; ++i) object.insert(QLatin1StringView(keyNames[i]), values[i]);

    QSaveFile out(qpath(*path));
    if (!out.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

}  // namespace kestrova::editor_model
