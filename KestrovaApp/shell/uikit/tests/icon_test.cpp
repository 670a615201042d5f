/*
 * Follows an icon name through the table to its SVG file and on to a tinted image. The first test
 * checks the table against the files, the next two check the pixels for a known and an unknown
 * name, and the last draws the whole table into one picture.
 */
#include "shell/uikit/icon_table.hpp"

#include <ve_core/log.hpp>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <set>
#include <string>

namespace uikit = kestrova::shell::uikit;

namespace {

TEST(Icons, EveryNameMapsToAValidDrawing) {
    const char* used[] = {"chevron.up.chevron.down", "magnifyingglass", "checkmark", "person.2", "folder", "plus",
                          "folder.badge.plus", "film.stack", "film", "ellipsis", "arrow.down.circle.fill", "house"};
    for (const char* name : used) {
        SCOPED_TRACE(name);
        auto path = uikit::iconPath(name);
        // Stops here on a missing name, since the lines below dereference the path.
        ASSERT_TRUE(path);
        EXPECT_TRUE(QFile::exists(*path));
        QSvgRenderer renderer(*path);
        EXPECT_TRUE(renderer.isValid());
        EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 24, 24));
    }
    // No two names share a file, and every file in the folder is in the table.
    std::set<std::string_view> files;
    // The insert reports false for a file already in the set, which exposes a file used twice.
    for (const auto& entry : uikit::iconTable) EXPECT_TRUE(files.insert(entry.file).second) << entry.file;
    QStringList onDisk = QDir(QString::fromUtf8(KESTROVA_ICONS_DIR)).entryList({"*.svg"}, QDir::Files);
    EXPECT_EQ(static_cast<std::size_t>(onDisk.size()), files.size());
}

TEST(Icons, TintIsExactlyTheGivenColourWithTransparentCorners) {
    const QColor tint(0xA5, 0xA5, 0xA5);
    // Format_ARGB32 keeps colour apart from alpha, so a pixel can be compared with the tint
    // directly.
    QImage image = uikit::renderIcon("checkmark", QSize(40, 40), tint).convertToFormat(QImage::Format_ARGB32);
    int solid = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            // Partly covered edge pixels are left out, as rounding may shift their colour a
            // little.
            if (qAlpha(p) == 255) {
                ++solid;
                EXPECT_EQ(p, tint.rgba()) << x << "," << y;
            }
        }
    }
    // A blank image would pass the loop above without one comparison, so some solid pixels are
    // required.
    EXPECT_GT(solid, 20);
    for (QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 39), QPoint(39, 39)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
    }
}

TEST(Icons, UnknownNameDrawsNothingAndWarnsOnce) {
    // Must exist before the first render, because only that one is expected to warn.
    ve_core::log::Capture capture;
    for (int i = 0; i < 3; ++i) {
        QImage image = uikit::renderIcon("no.such.symbol", QSize(16, 16), Qt::white);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
    }
    int warnings = 0;
    for (const auto& record : capture.records()) {
        // Matching both level and name keeps unrelated log records out of the count.
        if (record.level == spdlog::level::warn && record.message.find("no.such.symbol") != std::string::npos) {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(uikit::iconPath("no.such.symbol"));
}

// A sheet of every icon at two sizes, for a person to look at.
TEST(Icons, SheetForReview) {
    const int cell = 56;
    QImage sheet(cell * static_cast<int>(uikit::iconTable.size()), cell * 2, QImage::Format_ARGB32);
    sheet.fill(QColor(0x20, 0x20, 0x20));
    QPainter painter(&sheet);
    int i = 0;
    for (const auto& entry : uikit::iconTable) {
        // The length is passed along because a string view need not end in a zero byte.
        QString name = QString::fromUtf8(entry.symbol.data(), static_cast<qsizetype>(entry.symbol.size()));
        // Each entry has its own column: entry 2 starts at 2 * 56 + 4 = 116, with 4 pixels free
        // around the 48 pixel icon.
        painter.drawImage(QPoint(i * cell + 4, 4), uikit::renderIcon(name, QSize(48, 48), QColor(0xE8, 0xE8, 0xE8)));
        painter.drawImage(QPoint(i * cell + 20, cell + 20), uikit::renderIcon(name, QSize(12, 12), QColor(0xA5, 0xA5, 0xA5)));
        ++i;
    }
    painter.end();
    QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/uikit");
    // Saving does not create folders, so this one has to exist first.
    QDir().mkpath(dir);
    EXPECT_TRUE(sheet.save(dir + "/icons.png"));
}

}  // namespace
