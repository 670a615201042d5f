/*
 * Asks the user for files to import with a Qt dialog and passes them to a callback as local file
 * URLs. Choosing, cancelling and destroying the dialog all lead to the same shared answer, which
 * runs the callback at most once and gives an empty list for the last two. A new request first
 * rejects a dialog that is still open, so its caller hears back before the next one appears.
 */
#include "timeline/widget_file_picker.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

#include <memory>

namespace kestrova::timeline {

WidgetFilePicker::~WidgetFilePicker() {
    if (dialog_) dialog_->deleteLater();
}

bool WidgetFilePicker::available() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void WidgetFilePicker::pickFiles(const QStringList& nameFilters, std::function<void(const QList<QUrl>&)> done) {
    if (dialog_) dialog_->reject();
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Import"),
                                   QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(nameFilters);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Exactly one answer: the files chosen, or none when the dialog goes any other way.
    auto answer = std::make_shared<std::function<void(const QList<QUrl>&)>>(std::move(done));
    auto reply = [answer](const QList<QUrl>& urls) {
        if (!*answer) return;
        // Emptying the slot before the call matters: the destroyed signal that follows a choice
        // then finds no callback to run.
        auto once = std::move(*answer);
        *answer = nullptr;
        once(urls);
    };
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [reply](const QStringList& files) {
        QList<QUrl> urls;
        for (const QString& file : files) urls.append(QUrl::fromLocalFile(file));
        reply(urls);
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [reply] { reply({}); });
    QObject::connect(dialog, &QObject::destroyed, [reply] { reply({}); });
    dialog_ = dialog;
    dialog->open();
}

}  // namespace kestrova::timeline
