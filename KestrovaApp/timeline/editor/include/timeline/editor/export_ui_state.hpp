/*
 * Holds three values that QML can watch: whether an export runs, how far it has come and whether
 * its sheet is open. Each setter compares, stores and then emits, so a handler that reads the
 * property back sees the new value, and writing an equal value is silent. EditorController fills
 * the running flag and the progress from the exporter's signals, and opens the sheet again when
 * the exporter reports an error.
 */
#pragma once
// Export state the top bar and the export sheet read. Only export writes
// `exporting` and `exportProgress`.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrova::timeline {

class ExportUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(bool exporting READ exporting WRITE setExporting NOTIFY exportingChanged)
    // 0 ... 1
    Q_PROPERTY(double exportProgress READ exportProgress WRITE setExportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(bool showExportSheet READ showExportSheet WRITE setShowExportSheet NOTIFY showExportSheetChanged)

public:
    explicit ExportUiState(QObject* parent = nullptr) : QObject(parent) {}

    bool exporting() const { return exporting_; }
    void setExporting(bool v) {
        if (exporting_ == v) return;
        exporting_ = v;
        emit exportingChanged();
    }
    double exportProgress() const { return exportProgress_; }
    void setExportProgress(double v) {
        // The value is stored as given, without clamping, so the caller keeps it within 0 ... 1.
        if (exportProgress_ == v) return;
        exportProgress_ = v;
        emit exportProgressChanged();
    }
    bool showExportSheet() const { return showExportSheet_; }
    void setShowExportSheet(bool v) {
        if (showExportSheet_ == v) return;
        showExportSheet_ = v;
        emit showExportSheetChanged();
    }

signals:
    void exportingChanged();
    void exportProgressChanged();
    void showExportSheetChanged();

private:
    bool exporting_ = false;
    double exportProgress_ = 0;
    bool showExportSheet_ = false;
};

}  // namespace kestrova::timeline
