/*
 * Tests how an offscreen page loads HTML documents: large ones, one over the size limit, the files
 * left in the folder, and a folder that does not exist. Each test makes its own temporary folder,
 * loads through testing::loadDocument(), then checks the returned error or looks at the page and
 * folder by snapshot, script or directory listing.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "support/page_harness.hpp"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

// The document files have names starting with a dot, so without QDir::Hidden the list would be
// empty and the check that they are removed would prove nothing.
QStringList htmlFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.html")}, QDir::Files | QDir::Hidden);
}

// A PNG of one colour stored without compression, so it really is that large.
QByteArray largePng(QColor colour, qint64 atLeast) {
    // Three bytes a pixel: 8 MiB gives a root of about 1672, plus 16 makes a side of 1688, and
    // 1688 * 1688 * 3 = 8,548,032 bytes, just above the 8,388,608 asked for.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(atLeast) / 3.0)) + 16;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    return bytes;
}

TEST(PageDocument, AFortyMegabyteDocumentWithALargeImageLoadsAndShowsIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray png = largePng(QColor(51, 102, 204), 8LL * 1024 * 1024);
    ASSERT_GE(png.size(), 8LL * 1024 * 1024);
    QByteArray html = "<!doctype html><html><head><style>html,body{margin:0;background:#000}"
                      "img{position:absolute;left:100px;top:100px;width:400px;height:300px}</style></head><body>"
                      "<img src=\"data:image/png;base64," +
                      png.toBase64() + "\"><!-- ";
    // Pads inside an HTML comment up to exactly 40,000,000 bytes before the closing tags. The
    // picture takes over 11 million of them as base64, so the filler length stays positive.
    html += QByteArray(40LL * 1000 * 1000 - html.size(), 'x');
    html += " --></body></html>";
    ASSERT_GE(html.size(), 40LL * 1000 * 1000);

    OffscreenWebPage page(testing::patientOptions());
    auto loaded = testing::loadDocument(page, html, folder.path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text().toStdString();
    // Retried because a finished load does not mean the picture is painted. It covers x 100 to 499
    // and y 100 to 399, so (300, 250) is its centre and (50, 50) is the black background.
    EXPECT_TRUE(testing::waitUntil([&] {
        auto shot = page.snapshot();
        return shot.has_value() && shot.value().pixel(300, 250) == qRgb(51, 102, 204) &&
               shot.value().pixel(50, 50) == qRgb(0, 0, 0);
    }, 120s));
}

TEST(PageDocument, AThreeMegabytePlainDocumentLoads) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray html = "<!doctype html><html><body><p id=\"end\">";
    html += QByteArray(3 * 1000 * 1000, 'a');
    html += "</p></body></html>";
    OffscreenWebPage page(testing::patientOptions());
    ASSERT_TRUE(testing::loadDocument(page, html, folder.path()).has_value());
    auto length = testing::runScript(page, "document.getElementById('end').textContent.length");
    ASSERT_TRUE(length.has_value());
    // The filler is plain ASCII, one text unit per byte, so a document cut short would give a
    // smaller number.
    EXPECT_EQ(length.value().toInt(), 3 * 1000 * 1000);
}

TEST(PageDocument, ADocumentOverTheLimitFailsBeforeAnythingIsWritten) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WebPageOptions options = testing::patientOptions();
    options.maxDocumentBytes = 1024 * 1024;
    OffscreenWebPage page(options);
    auto loaded = testing::loadDocument(page, QByteArray(2 * 1024 * 1024, ' '), folder.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, WebPageErrorKind::documentTooLarge);
    EXPECT_EQ(loaded.error().text(), "The page document is too large");
    // Hidden entries are listed too, or a leftover document file would go unnoticed.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST(PageDocument, TheDocumentFileIsPrivateAndGoesWithThePage) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        // The inner scope destroys the page while the folder still exists, so the last check sees
        // the page's own removal and not that of QTemporaryDir.
        OffscreenWebPage page(testing::patientOptions());
        ASSERT_TRUE(testing::loadDocument(page, testing::solidPage("#fff"), folder.path()).has_value());
        ASSERT_TRUE(testing::loadDocument(page, testing::solidPage("#000"), folder.path()).has_value());
        const QStringList files = htmlFiles(folder.path());
        // Each load writes a file of its own, and the first one stays while the page lives.
        ASSERT_EQ(files.size(), 2);
        for (const QString& name : files) {
            EXPECT_TRUE(name.startsWith('.'));
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder.filePath(name)).constData(), &st), 0);
            // The mask drops the file type bits; 0600 is read and write for the owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(page.url().scheme(), "file");
    }
    EXPECT_TRUE(htmlFiles(folder.path()).isEmpty());
}

TEST(PageDocument, AMissingFolderFailsToLoad) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OffscreenWebPage page(testing::patientOptions());
    // filePath() only builds the name, so this folder is never created.
    auto loaded = testing::loadDocument(page, testing::solidPage("#fff"), folder.filePath("missing"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, WebPageErrorKind::loadFailed);
    EXPECT_FALSE(loaded.error().text().isEmpty());
}

}  // namespace
}  // namespace kestrova::demos
