#pragma once
// The open panel of a widgets application: the platform's file dialog where it has
// one, otherwise the toolkit's own, both taking several files at once. The Quick
// dialog of this toolkit version selects one file only.
#include "timeline/file_picker.hpp"

#include <QPointer>

class QFileDialog;

namespace kestrova::timeline {

class WidgetFilePicker final : public FilePicker {
public:
    ~WidgetFilePicker() override;
    // Whether the process runs a widgets application, which the dialog needs.
    static bool available();
    // Opens the dialog without blocking; a dialog still open is closed first, and
    // its answer is a cancel.
    void pickFiles(const QStringList& nameFilters, std::function<void(const QList<QUrl>&)> done) override;

private:
    QPointer<QFileDialog> dialog_;
};

}  // namespace kestrova::timeline
