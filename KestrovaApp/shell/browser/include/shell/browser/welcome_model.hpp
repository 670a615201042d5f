#pragma once
// The project browser's state and actions. Every change goes through the engine;
// the views only show this object and call its actions.
#include "kestrova/ve_ffi/call_error.hpp"
#include "shell/browser/friendly_join_error.hpp"
#include "shell/browser/modal.hpp"
#include "shell/browser/poster_pipeline.hpp"
#include "shell/browser/sort_by.hpp"
#include "shell/browser/visible_projects.hpp"
#include "ve_core/expected.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::shell::browser {

// Joins a live session into a project folder; waits on the network.
using JoinCall = std::function<ve_core::expected<void, ve_ffi::CallError>(const std::string& code,
                                                                          const std::string& projectPath)>;

class WelcomeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList visible READ visibleList NOTIFY visibleChanged)
    Q_PROPERTY(int count READ count NOTIFY projectsChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString sort READ sortName WRITE setSortName NOTIFY sortChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString modal READ modalName NOTIFY modalChanged)
    Q_PROPERTY(QVariantMap dialog READ dialogMap NOTIFY modalChanged)
    Q_PROPERTY(QString field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(QString dialogError READ dialogError NOTIFY dialogErrorChanged)
    Q_PROPERTY(bool joining READ joining NOTIFY joiningChanged)
    Q_PROPERTY(PosterPipeline* posters READ posters CONSTANT)

public:
    // Reads the project list: the browser's first engine call.
    explicit WelcomeModel(QObject* parent = nullptr);
    ~WelcomeModel() override;

    const std::vector<ProjectRef>& projects() const { return projects_; }
    std::vector<ProjectRef> visible() const { return visibleProjects(projects_, search_.toStdString(), sort_); }
    QVariantList visibleList() const { return visibleList_; }
    int count() const { return static_cast<int>(projects_.size()); }
    QString search() const { return search_; }
    void setSearch(const QString& search);
    SortBy sort() const { return sort_; }
    void setSort(SortBy sort);
    QString sortName() const;
    void setSortName(const QString& name);
    QString error() const { return error_.value_or(QString()); }
    bool hasError() const { return error_.has_value(); }
    const std::optional<Modal>& modal() const { return modal_; }
    QString modalName() const;
    QVariantMap dialogMap() const;
    QString field() const { return field_; }
    void setField(const QString& field);
    // Why the open dialog's action did not run, shown in the dialog until the field
    // or the dialog changes; empty otherwise.
    QString dialogError() const { return dialogError_; }
    bool joining() const { return joining_; }
    PosterPipeline* posters() const { return posters_; }

    Q_INVOKABLE void refresh();
    // Asks the view for a folder; the view answers through openFolder.
    Q_INVOKABLE void openExisting();
    // Opens the folder as a project named after its last path component, unexamined.
    Q_INVOKABLE void openFolder(const QString& path);
    Q_INVOKABLE void openProject(const QString& name, const QString& path);

    Q_INVOKABLE void showNew();
    Q_INVOKABLE void showJoin();
    Q_INVOKABLE void showRename(const QString& path, const QString& name);
    Q_INVOKABLE void showDelete(const QString& path, const QString& name);
    Q_INVOKABLE void closeModal();
    // The open dialog's action (the primary button and Return in the field).
    Q_INVOKABLE void runPrimary();

    Q_INVOKABLE void create();
    Q_INVOKABLE void rename();
    Q_INVOKABLE void remove();
    Q_INVOKABLE void join();

    // Replaces the session join of the browsers made afterwards (tests); an empty
    // function restores the engine's.
    static void setJoinCallForTesting(JoinCall call);

signals:
    void openRequested(const QString& name, const QString& path);
    void folderRequested();
    void visibleChanged();
    void projectsChanged();
    void searchChanged();
    void sortChanged();
    void errorChanged();
    void modalChanged();
    void fieldChanged();
    void dialogErrorChanged();
    void joiningChanged();

private:
    void setProjects(std::vector<ProjectRef> projects);
    // The grid's rows, made again only when the list, the search or the order change.
    void updateVisible();
    void setError(std::optional<QString> error);
    void setModal(std::optional<Modal> modal);
    void setJoining(bool joining);
    void setDialogError(QString text);
    // The project an earlier join of the session went into, while it is listed.
    std::optional<ProjectRef> joinedBefore(const std::string& sessionKey) const;
    // `made`: the project was made for this join (a failure removes it again).
    void finishJoin(const ProjectRef& project, const std::string& sessionKey, bool made,
                    const ve_core::expected<void, ve_ffi::CallError>& outcome);

    std::vector<ProjectRef> projects_;
    QVariantList visibleList_;
    QString search_;
    SortBy sort_ = SortBy::recent;
    std::optional<QString> error_;
    std::optional<Modal> modal_;
    QString field_;
    QString dialogError_;
    bool joining_ = false;
    PosterPipeline* posters_ = nullptr;
};

}  // namespace kestrova::shell::browser
