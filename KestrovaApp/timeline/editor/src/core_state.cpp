/*
 * Presents the session's core state, the preferences and the sign-in state as one object for QML.
 * Changes in the session are passed on by connecting its signals straight to signals of the same
 * name here, while sign-in, settings visibility and preferences are stored in this object. Tabs
 * cross the border to QML as names, translated both ways through one table.
 */
#include "timeline/editor/core_state.hpp"

#include "shell/update/update_checker.hpp"

#include <array>

namespace kestrova::timeline {
namespace {

using editor_model::EditorTab;

// Both directions of the translation read this table, so a new tab needs one entry here, and the
// array size has to grow with it.
constexpr std::array<std::pair<EditorTab, const char*>, 6> tabNames{{
    {EditorTab::media, "media"},
    {EditorTab::review, "review"},
    {EditorTab::versions, "versions"},
    {EditorTab::collab, "collab"},
    {EditorTab::properties, "properties"},
    {EditorTab::canvas, "canvas"},
}};

}  // namespace

QString editorTabName(EditorTab tab) {
    for (const auto& [t, name] : tabNames) {
        if (t == tab) return QString::fromLatin1(name);
    }
    // Reached only for a tab value without an entry in the table.
    return QStringLiteral("media");
}

std::optional<EditorTab> editorTabNamed(const QString& name) {
    for (const auto& [t, n] : tabNames) {
        // The match is exact and minds the case: "review" is found, "Review" is not.
        if (name == QLatin1String(n)) return t;
    }
    return std::nullopt;
}

CoreState::CoreState(editor_model::EditorSession& session, ve_ffi::FfiSettings prefs, bool signedIn, QObject* parent)
    : QObject(parent), session_(session), prefs_(std::move(prefs)), signedIn_(signedIn) {
    using S = editor_model::EditorSession;
    // Signal to signal connections: a session change is announced here with no slot and no copy of
    // the value in between.
    connect(&session_, &S::isPlayingChanged, this, &CoreState::isPlayingChanged);
    connect(&session_, &S::loadedChanged, this, &CoreState::loadedChanged);
    connect(&session_, &S::pxPerSecChanged, this, &CoreState::pxPerSecChanged);
    connect(&session_, &S::playheadChanged, this, &CoreState::playheadChanged);
    connect(&session_, &S::tabChanged, this, &CoreState::tabChanged);
    connect(&session_, &S::hasCompositionChanged, this, &CoreState::hasCompositionChanged);
    connect(&session_, &S::changesChanged, this, &CoreState::changesChanged);
    connect(&session_, &S::loadErrorChanged, this, &CoreState::loadErrorChanged);
    connect(&session_, &S::saveErrorChanged, this, &CoreState::saveErrorChanged);
}

void CoreState::setSignedIn(bool on) {
    if (signedIn_ == on) return;
    signedIn_ = on;
    emit signedInChanged();
}

void CoreState::setShowSettings(bool on) {
    if (showSettings_ == on) return;
    showSettings_ = on;
    emit showSettingsChanged();
}

void CoreState::setPrefs(ve_ffi::FfiSettings prefs) {
    prefs_ = std::move(prefs);
    // Emitted on every call, even for equal settings, so listeners have to cope with a repeat.
    emit prefsChanged();
}

QObject* CoreState::updates() const { return &shell::update::UpdateChecker::shared(); }

QString CoreState::tabName() const { return editorTabName(session_.tab()); }

void CoreState::setTabName(const QString& name) {
    // An unknown name leaves the current tab as it is, and the fallback to "media" does not apply
    // in this direction.
    if (auto tab = editorTabNamed(name)) session_.setTab(*tab);
}

}  // namespace kestrova::timeline
