#pragma once
// The rows of the demo director's file picker: a caption over the suggested files
// that match the filter, then a caption over the other matching files, each list
// in the director's order. It reads the director's file list (any list model with
// the roles fileId, rel, bytes, suggested and selected) and follows its changes; a
// change of selection alone updates its row in place.
#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace kestrova::demos {

class FilePickerModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // Over every file, whether or not the filter shows it.
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY countsChanged)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY countsChanged)
    // "<n> of <m> selected".
    Q_PROPERTY(QString countText READ countText NOTIFY countsChanged)

public:
    enum Role {
        isSectionRole = Qt::UserRole + 1,
        captionRole,
        fileIdRole,
        nameRole,
        folderRole,
        sizeTextRole,
        selectedRole,
    };

    static inline const QString suggestedCaption = QStringLiteral("SUGGESTED SCREENS");
    static inline const QString otherCaption = QStringLiteral("ALL FILES");

    explicit FilePickerModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QAbstractItemModel* source() const { return source_; }
    void setSource(QAbstractItemModel* source);
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    int selectedCount() const { return selectedCount_; }
    int fileCount() const { return static_cast<int>(files_.size()); }
    QString countText() const;

signals:
    void sourceChanged();
    void queryChanged();
    void countsChanged();

private:
    struct File {
        QVariant id;
        QString rel;
        QString foldedRel;
        std::uint64_t bytes = 0;
        bool suggested = false;
        bool selected = false;
    };
    // A caption (file < 0) or a file by its position in the source.
    struct Row {
        int file = -1;
        bool suggestedSection = false;
    };

    File readFile(int sourceRow) const;
    void reload();
    void refilter();
    void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void setSelectedCount(int count);

    QPointer<QAbstractItemModel> source_;
    QString query_;
    std::vector<File> files_;
    std::vector<Row> rows_;
    std::vector<int> rowOfFile_;  // -1 for a file the filter hides
    int selectedCount_ = 0;
    int roleId_ = -1, roleRel_ = -1, roleBytes_ = -1, roleSuggested_ = -1, roleSelected_ = -1;
    std::vector<QMetaObject::Connection> watches_;
};

}  // namespace kestrova::demos
