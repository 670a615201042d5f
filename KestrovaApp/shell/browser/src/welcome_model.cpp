/*
 * Holds the state behind the project browser: the project list with its search and sort, the open
 * dialog with its text and error, and a session being joined. A change to the list, search or sort
 * rebuilds the visible rows, while setting an equal search, sort, dialog or field does nothing. A
 * dialog goes from a show method through runPrimary to one action, which calls the engine and then
 * refreshes the list or sets an error. A join's result arrives later, in finishJoin.
 */
#include "shell/browser/welcome_model.hpp"

#include "editor_media/media_pool.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "shell/browser/joined_session_key.hpp"
#include "shell/browser/relative_time.hpp"
#include "shell/defaults/app_defaults.hpp"
#include "ve_core/log.hpp"
#include "ve_core/unicode.hpp"

#include <QPointer>
#include <QUrl>

#include <mutex>
#include <thread>

namespace kestrova::shell::browser {
namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
JoinCall& joinHook() {
    static JoinCall hook;
    return hook;
}

// Returns a copy made under the lock, so the caller can run it later without holding the mutex. An
// empty hook means the engine's own call.
JoinCall currentJoinCall() {
    std::lock_guard lock(hookMutex());
    if (joinHook()) return joinHook();
    return [](const std::string& code, const std::string& path) { return ve_ffi::collab_join(code, path); };
}

// Dialog input loses white space and line breaks at both ends.
std::string dialogText(const QString& field) {
    return std::string(ve_core::unicode::trim(field.toStdString()));
}

QString q(const std::string& s) { return QString::fromStdString(s); }

spdlog::logger& browserLog() { return ve_core::log::logger("kestrova::shell::browser"); }

// A failure the user meets in the browser: its short text with the engine's own words
// after it, and a warning in the log with the whole error.
QString failureText(const char* shortText, const char* operation, const ve_ffi::CallError& error) {
    browserLog().warn("{} failed: {}", operation, error.description());
    // Both places are filled in one call, so a "%1" inside the engine's message stays as text.
    return QStringLiteral("%1: %2").arg(QLatin1String(shortText), q(error.message()));
}

// The last component of a folder path; the root is named "/".
QString folderName(const QString& path) {
    // "/a/b//" is cut to "/a/b" and gives "b". The loop stops at one character, so "/" survives
    // it, leaves nothing after its slash and takes the fallback below.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    qsizetype slash = trimmed.lastIndexOf(u'/');
    QString name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    return name.isEmpty() ? QStringLiteral("/") : name;
}

}  // namespace

// The pipeline gets this object as its parent, which deletes it. The list is stored directly
// rather than through setProjects, so construction emits no projectsChanged.
WelcomeModel::WelcomeModel(QObject* parent) : QObject(parent), posters_(new PosterPipeline(this)) {
    projects_ = ve_ffi::list_projects();
    updateVisible();
}

WelcomeModel::~WelcomeModel() = default;

void WelcomeModel::setJoinCallForTesting(JoinCall call) {
    std::lock_guard lock(hookMutex());
    joinHook() = std::move(call);
}

// Rebuilds every row from the current list, search and sort. The "edited" words are fixed at this
// moment and age until the next rebuild; a modification time of 0 reads "edited just now".
void WelcomeModel::updateVisible() {
    QVariantList out;
    for (const ProjectRef& p : visible()) {
        QVariantMap row;
        row[QStringLiteral("name")] = q(p.name);
        row[QStringLiteral("path")] = q(p.path);
        row[QStringLiteral("modifiedUnix")] = static_cast<qint64>(p.modified_unix);
        row[QStringLiteral("edited")] = QStringLiteral("edited ") + q(relativeTime(p.modified_unix));
        out.append(row);
    }
    visibleList_ = std::move(out);
    emit visibleChanged();
}

void WelcomeModel::setProjects(std::vector<ProjectRef> projects) {
    projects_ = std::move(projects);
    // Emitted before the rows are rebuilt, so a handler that runs at once still finds the old
    // visible list.
    emit projectsChanged();
    updateVisible();
}

void WelcomeModel::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    emit searchChanged();
    updateVisible();
}

void WelcomeModel::setSort(SortBy sort) {
    if (sort == sort_) return;
    sort_ = sort;
    emit sortChanged();
    updateVisible();
}

QString WelcomeModel::sortName() const { return sort_ == SortBy::name ? QStringLiteral("name") : QStringLiteral("recent"); }

// Takes the two names sortName gives out; any other text leaves the sort as it was.
void WelcomeModel::setSortName(const QString& name) {
    if (name == QStringLiteral("name")) setSort(SortBy::name);
    else if (name == QStringLiteral("recent")) setSort(SortBy::recent);
}

void WelcomeModel::setError(std::optional<QString> error) {
    if (error == error_) return;
    error_ = std::move(error);
    emit errorChanged();
}

void WelcomeModel::setModal(std::optional<Modal> modal) {
    if (modal == modal_) return;
    modal_ = std::move(modal);
    // An error belongs to the dialog it was raised in, so opening, switching or closing one clears
    // it before modalChanged goes out.
    setDialogError({});
    emit modalChanged();
}

void WelcomeModel::setField(const QString& field) {
    if (field == field_) return;
    field_ = field;
    // Editing the text withdraws a complaint about the earlier text.
    setDialogError({});
    emit fieldChanged();
}

void WelcomeModel::setDialogError(QString text) {
    if (text == dialogError_) return;
    dialogError_ = std::move(text);
    emit dialogErrorChanged();
}

void WelcomeModel::setJoining(bool joining) {
    if (joining == joining_) return;
    joining_ = joining;
    emit joiningChanged();
}

// Empty means no dialog is open. Two names differ from their enum values: create reads "new" and
// remove reads "delete".
QString WelcomeModel::modalName() const {
    if (!modal_) return {};
    switch (modal_->kind) {
    case Modal::Kind::create: return QStringLiteral("new");
    case Modal::Kind::join: return QStringLiteral("join");
    case Modal::Kind::rename: return QStringLiteral("rename");
    case Modal::Kind::remove: return QStringLiteral("delete");
    }
    return {};
}

QVariantMap WelcomeModel::dialogMap() const {
    QVariantMap m;
    // With no dialog open the map is empty, so none of the keys below exist.
    if (!modal_) return m;
    ModalSpec s = modalSpec(*modal_);
    m[QStringLiteral("icon")] = q(s.icon);
    m[QStringLiteral("title")] = q(s.title);
    m[QStringLiteral("subtitle")] = q(s.subtitle);
    m[QStringLiteral("placeholder")] = q(s.placeholder);
    m[QStringLiteral("primary")] = q(s.primary);
    m[QStringLiteral("kind")] = static_cast<int>(s.kind);
    m[QStringLiteral("needsField")] = s.needsField;
    m[QStringLiteral("danger")] = s.danger;
    return m;
}

void WelcomeModel::refresh() { setProjects(ve_ffi::list_projects()); }

void WelcomeModel::openExisting() { emit folderRequested(); }

void WelcomeModel::openFolder(const QString& path) {
    // Accepts both a file URL and a plain path. Only the URL is decoded, so a percent sign in a
    // plain path stays as it is; a URL that names no local file gives an empty path and is
    // dropped.
    QString local = path.startsWith(QStringLiteral("file:")) ? QUrl(path).toLocalFile() : path;
    if (local.isEmpty()) return;
    emit openRequested(folderName(local), local);
}

void WelcomeModel::openProject(const QString& name, const QString& path) {
    // The joining overlay takes every press; a card's click that still arrives waits too.
    if (joining_) return;
    emit openRequested(name, path);
}

void WelcomeModel::showNew() {
    // The dialogs share one text field, so what was typed in an earlier one has to go.
    setField({});
    setModal(Modal::newProject());
}

void WelcomeModel::showJoin() {
    setField({});
    setModal(Modal::joinSession());
}

void WelcomeModel::showRename(const QString& path, const QString& name) {
    // The field starts with the current name, ready to be edited.
    setField(name);
    setModal(Modal::renameProject(path.toStdString(), name.toStdString()));
}

void WelcomeModel::showDelete(const QString& path, const QString& name) {
    // The shared field is left alone, since remove never reads it.
    setModal(Modal::deleteProject(path.toStdString(), name.toStdString()));
}

void WelcomeModel::closeModal() { setModal(std::nullopt); }

// Runs the open dialog's action, chosen by its spec; does nothing when no dialog is open.
void WelcomeModel::runPrimary() {
    if (!modal_) return;
    switch (modalSpec(*modal_, {}).action) {
    case ModalAction::create: create(); break;
    case ModalAction::rename: rename(); break;
    case ModalAction::remove: remove(); break;
    case ModalAction::join: join(); break;
    }
}

void WelcomeModel::create() {
    std::string name = dialogText(field_);
    // The dialog stays open and says what it needs.
    if (name.empty()) return setDialogError(QStringLiteral("Enter a project name."));
    // Closed before the engine is called, so a failure from here on shows as the browser's error
    // and not in the dialog.
    setModal(std::nullopt);
    auto created = ve_ffi::create_project(name);
    if (!created.has_value()) {
        setError(failureText("create failed", "create_project", created.error()));
        return;
    }
    setError(std::nullopt);
    // The list is reloaded first, so it already holds the new project when the open request goes
    // out.
    refresh();
    emit openRequested(q(created->name), q(created->path));
}

void WelcomeModel::rename() {
    if (!modal_ || modal_->kind != Modal::Kind::rename) return;
    // A copy, because closing the dialog below destroys the modal that owns the path.
    const std::string path = modal_->path;
    std::string name = dialogText(field_);
    setModal(std::nullopt);
    // An empty new name just closes the dialog; the project keeps its name.
    if (name.empty()) return;
    auto renamed = ve_ffi::rename_project(path, name);
    if (!renamed.has_value()) {
        setError(failureText("rename failed", "rename_project", renamed.error()));
        return;
    }
    setError(std::nullopt);
    refresh();
}

void WelcomeModel::remove() {
    if (!modal_ || modal_->kind != Modal::Kind::remove) return;
    // Copied before the dialog closes, for the same reason as in rename.
    const std::string path = modal_->path;
    setModal(std::nullopt);
    auto removed = ve_ffi::delete_project(path);
    if (!removed.has_value()) {
        setError(failureText("delete failed", "delete_project", removed.error()));
        return;
    }
    setError(std::nullopt);
    refresh();
}

// Finds the project a session went into earlier. The remembered path counts only while it is in
// the loaded list, so if that project has since been deleted the result is empty and join makes a
// new one.
std::optional<ProjectRef> WelcomeModel::joinedBefore(const std::string& sessionKey) const {
    const QString path = timeline::AppDefaults::joinedProject(q(sessionKey));
    if (path.isEmpty()) return std::nullopt;
    for (const ProjectRef& p : projects_) {
        if (q(p.path) == path) return p;
    }
    return std::nullopt;
}

void WelcomeModel::join() {
    std::string code = dialogText(field_);
    setModal(std::nullopt);
    if (code.empty()) return;
    // A session joined before goes into the project it went into then.
    const std::string sessionKey = joinedSessionKey(code);
    std::optional<ProjectRef> reused = joinedBefore(sessionKey);
    ProjectRef project;
    if (reused) {
        project = *reused;
    } else {
        auto created = ve_ffi::create_project("Joined Session");
        if (!created.has_value()) {
            // The user gets a fixed sentence here; the engine's own words go to the log alone.
            browserLog().warn("create_project for a joined session failed: {}", created.error().description());
            setError(QStringLiteral("Couldn't prepare to join the session."));
            return;
        }
        project = *created;
    }
    // Set before the thread starts, so openProject refuses clicks for the whole wait.
    setJoining(true);
    setError(std::nullopt);
    // The join waits on the network, so it gets a thread of its own rather than a
    // media worker. Its outcome comes back to the main thread; if the browser is gone
    // by then, a failed join still removes the project it made (never one it reused).
    const bool made = !reused;
    // Everything is captured by value because join returns while the thread still runs. The join
    // call is fetched here, on the calling thread, so a hook changed later does not affect this
    // join. The worker only passes `self` along; it is tested in the step posted to the main
    // thread.
    std::thread([call = currentJoinCall(), code, sessionKey, project, made, self = QPointer<WelcomeModel>(this)] {
        auto outcome = call(code, project.path);
        editor_model::postToMain([self, project, sessionKey, made, outcome] {
            if (self) {
                self->finishJoin(project, sessionKey, made, outcome);
            } else if (!outcome.has_value() && made) {
                (void)ve_ffi::delete_project(project.path);
            }
        });
    }).detach();
}

// Ends a join on the main thread. Success remembers the project under the session key, for
// joinedBefore to find next time, and asks to open it; failure puts a friendly message in the
// browser.
void WelcomeModel::finishJoin(const ProjectRef& project, const std::string& sessionKey, bool made,
                              const ve_core::expected<void, ve_ffi::CallError>& outcome) {
    // Cleared on both outcomes, or openProject would go on ignoring clicks.
    setJoining(false);
    if (!outcome.has_value()) {
        browserLog().warn("collab_join failed: {}", outcome.error().description());
        // Deleted before the refresh, so the reloaded list no longer shows the project made for
        // this join. A reused project holds earlier work and stays.
        if (made) (void)ve_ffi::delete_project(project.path);
        refresh();
        setError(q(friendlyJoinError(outcome.error())));
        return;
    }
    timeline::AppDefaults::setJoinedProject(q(sessionKey), q(project.path));
    emit openRequested(q(project.name), q(project.path));
}

}  // namespace kestrova::shell::browser
