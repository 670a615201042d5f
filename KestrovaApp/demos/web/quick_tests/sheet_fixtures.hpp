/*
 * Fills a controller's section model with generated screens and reads their ids back, so QML tests
 * work on known rows. Both invokables take a plain QObject and find the fake or the real
 * controller by cast; for an object of neither type, `fill` does nothing and `idAt` returns an
 * empty text. Ids are random on each `fill`, so a test has to ask `idAt` for them afterwards.
 */
#pragma once
// Captured screens made up for sheet tests: numbered 1280 × 800 pictures.
#include "demos/web/web_demo_controller.hpp"
#include "fake_web_demo_controller.hpp"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPainter>

namespace kestrova::demos {

class SheetFixtures : public QObject {
    Q_OBJECT

public:
    explicit SheetFixtures(QObject* parent = nullptr) : QObject(parent) {}

    // Gives `controller` (fake or real) one screen per caption; the first `selected` are chosen.
    Q_INVOKABLE void fill(QObject* controller, const QStringList& captions, int selected) {
        QList<WebSection> sections;
        for (int i = 0; i < captions.size(); ++i) {
            // With four captions and `selected` 2, rows 0 and 1 are chosen; 0 chooses none, and 4
            // or more chooses all.
            sections << WebSection{QUuid::createUuid(), screen(i), captions[i], i < selected};
        }
        if (auto* fake = qobject_cast<FakeWebDemoController*>(controller)) fake->sectionModel()->setSections(sections);
        if (auto* real = qobject_cast<WebDemoController*>(controller)) real->setSections(sections);
    }
    Q_INVOKABLE QString idAt(QObject* controller, int row) const {
        WebSectionModel* model = nullptr;
        if (auto* fake = qobject_cast<FakeWebDemoController*>(controller)) model = fake->sectionModel();
        if (auto* real = qobject_cast<WebDemoController*>(controller)) model = real->sectionModel();
        if (model == nullptr || row < 0 || row >= model->count()) return {};
        return WebSectionModel::idText(model->sections()[row].id);
    }

private:
    static QImage screen(int i) {
        QImage image(1280, 800, QImage::Format_RGB32);
        // Neighbouring screens get clearly different hues: 0, 47, 94 and so on, with screen 8
        // wrapping from 376 to 16.
        image.fill(QColor::fromHsv((i * 47) % 360, 160, 220));
        QPainter p(&image);
        p.fillRect(QRect(80, 80, 1120, 120), QColor(255, 255, 255, 200));
        QFont font;
        font.setPixelSize(96);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(80, 80, 1120, 120), Qt::AlignCenter, QStringLiteral("Screen %1").arg(i + 1));
        return image;
    }
};

}  // namespace kestrova::demos
