/*
 * Paints the logo mark on a plain canvas and probes single pixels, with and without the icon
 * image. It then checks how the assets folder is chosen: the installed folder beside the given bin
 * folder if the icon file is there, otherwise the fallback.
 */
#include "shell/uikit/assets_dir.hpp"
#include "shell/uikit/ink.hpp"
#include "shell/uikit/kit_object.hpp"
#include "shell/uikit/logo_mark.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

namespace uikit = kestrova::shell::uikit;

namespace {

// Leaves a margin of 4 pixels on each side, so the mark's square starts at (4, 4). A side of 40
// gives a 48 pixel canvas with its centre at (24, 24).
QImage markOverMain(double side, const QImage& icon) {
    QImage canvas(static_cast<int>(side) + 8, static_cast<int>(side) + 8, QImage::Format_ARGB32);
    canvas.fill(uikit::toQColor(uikit::ink::bgMain));
    QPainter painter(&canvas);
    painter.translate(4, 4);
    uikit::paintLogoMark(painter, side, icon);
    return canvas;
}

TEST(LogoMark, WithoutTheIconShowsATranslucentWhiteTile) {
    QImage canvas = markOverMain(40, QImage());
    // Each channel here should come to 0.14 * 255 + 0.86 * 32 = 63.2, close to 0x3F.
    QColor centre = canvas.pixelColor(24, 24);
    // White at 0.14 over #202020.
    EXPECT_NEAR(centre.red(), 0x3F, 1);
    EXPECT_NEAR(centre.green(), 0x3F, 1);
    EXPECT_NEAR(centre.blue(), 0x3F, 1);
    // Corners of radius 6 leave the very corner of the square uncovered.
    EXPECT_EQ(canvas.pixelColor(4, 4), uikit::toQColor(uikit::ink::bgMain));
    // This pixel lies in the left margin, where nothing may be painted.
    EXPECT_EQ(canvas.pixelColor(2, 24), uikit::toQColor(uikit::ink::bgMain));
}

TEST(LogoMark, WithTheIconFillsTheRoundedSquare) {
    QImage icon(QString::fromUtf8(KESTROVA_BUILD_BIN_DIR) + QStringLiteral("/../share/kestrova/assets/icon/icon-1024.png"));
    // A null icon would bring up the fallback tile, which also differs from the background and
    // would pass the centre check below.
    ASSERT_FALSE(icon.isNull());
    QImage canvas = markOverMain(40, icon);
    EXPECT_NE(canvas.pixelColor(24, 24), uikit::toQColor(uikit::ink::bgMain));
    EXPECT_EQ(canvas.pixelColor(4, 4), uikit::toQColor(uikit::ink::bgMain));
    QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/uikit");
    QDir().mkpath(dir);
    EXPECT_TRUE(markOverMain(64, icon).save(dir + "/logo-mark.png"));
    EXPECT_TRUE(markOverMain(64, QImage()).save(dir + "/logo-mark-fallback.png"));
}

TEST(AssetsDir, IsTheInstallFolderWhenTheBuiltIconIsThere) {
    const QString fallback = QStringLiteral("/nowhere/assets");
    // cleanPath folds "bin/.." away, so the text can equal the resolved path.
    QString expected = QDir::cleanPath(QString::fromUtf8(KESTROVA_BUILD_BIN_DIR) + QStringLiteral("/../share/kestrova/assets"));
    ASSERT_TRUE(QFile::exists(expected + "/icon/icon-1024.png"));
    EXPECT_EQ(uikit::resolveAssetsDir(QString::fromUtf8(KESTROVA_BUILD_BIN_DIR), fallback), expected);
}

TEST(AssetsDir, FallsBackWhenTheIconIsMissing) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath("bin");
    QDir(root.path()).mkpath("share/kestrova/assets/icon");  // the folder alone is not enough
    const QString fallback = QStringLiteral("/nowhere/assets");
    EXPECT_EQ(uikit::resolveAssetsDir(root.path() + "/bin", fallback), fallback);
    // An empty program folder also leads to the fallback.
    EXPECT_EQ(uikit::resolveAssetsDir(QString(), fallback), fallback);

    // Opening for writing creates an empty file. That is enough to change the answer, so the
    // choice depends on the file being there, not on its content.
    QFile icon(root.path() + "/share/kestrova/assets/icon/icon-1024.png");
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.close();
    EXPECT_EQ(uikit::resolveAssetsDir(root.path() + "/bin", fallback),
              QDir::cleanPath(root.path() + "/share/kestrova/assets"));
}

TEST(AssetsDir, IsDecidedOncePerProcess) {
    EXPECT_FALSE(uikit::assetsDir().isEmpty());
    // Equal addresses show that both calls return one stored string.
    EXPECT_EQ(&uikit::assetsDir(), &uikit::assetsDir());
}

}  // namespace
