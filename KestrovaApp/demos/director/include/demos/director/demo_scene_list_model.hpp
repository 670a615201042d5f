#pragma once
// The storyboard's scenes as a list the review sheet edits in place: setData writes
// straight into the scene, so the director's own list is what the sheet shows.
#include "demos/director/demo_scene_draft.hpp"

#include <QAbstractListModel>

#include <vector>

namespace kestrova::demos {

class DemoSceneListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        sceneIdRole = Qt::UserRole + 1,
        kindRole,
        featureRole,
        textRole,
        subtextRole,
        voiceoverRole,
        interactionsRole,
        durationRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Texts and the duration (a finite number); the id stays as the engine gave it.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<DemoSceneDraft>& items() const { return items_; }
    void reset(std::vector<DemoSceneDraft> items);
    void append(DemoSceneDraft scene);
    // Removes every scene with `id`, keeping the order of the others.
    void removeId(std::uint32_t id);
    bool replace(int row, const DemoSceneDraft& scene);

signals:
    // Any change of the list or of a scene in it.
    void changed();

private:
    std::vector<DemoSceneDraft> items_;
};

}  // namespace kestrova::demos
