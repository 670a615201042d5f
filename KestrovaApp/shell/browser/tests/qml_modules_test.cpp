// The program's QML imports against what the install script installs: every module of
// the platform that the program's views import, and every module those modules' own
// views import in turn (the dialogs drawn without a platform dialog import more), loads
// on the offscreen platform and comes from a package on the install list.
#include "support/browser_window.hpp"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kestrova::shell::browser {
namespace {

using namespace test;

// The modules one QML file imports by name (file and folder imports are left out).
std::set<QString> importsOf(const QString& path) {
    std::set<QString> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    static const QRegularExpression line(QStringLiteral(R"(^\s*import\s+([A-Za-z_][A-Za-z0-9_.]*)\b)"),
                                         QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = line.globalMatch(text); it.hasNext();) out.insert(it.next().captured(1));
    return out;
}

// The program's own QML files: everything under KestrovaApp but the tests' files.
std::set<QString> programImports() {
    std::set<QString> out;
    QDirIterator it(QString::fromUtf8(KESTROVA_SOURCE_DIR) + QStringLiteral("/KestrovaApp"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    static const QRegularExpression testFolder(QStringLiteral("/[^/]*test[^/]*/"), QRegularExpression::CaseInsensitiveOption);
    while (it.hasNext()) {
        const QString path = it.next();
        if (testFolder.match(path).hasMatch()) continue;
        for (const auto& m : importsOf(path)) out.insert(m);
    }
    return out;
}

// The folder of an installed module, in the platform's QML folder.
std::optional<QString> moduleFolder(const QString& uri) {
    const QString dir = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QLatin1Char('/') +
                        QString(uri).replace(QLatin1Char('.'), QLatin1Char('/'));
    if (QFileInfo::exists(dir + QStringLiteral("/qmldir"))) return dir;
    return std::nullopt;
}

// Files of the platform's modules that the program never makes, with what they alone
// import: the selection handles of table views.
const std::set<QString> neverMade = {QStringLiteral("SelectionRectangle.qml")};

// The QML files of one module: its folder without the folders of other modules
// (a qmldir of their own), of other styles ("+Material") or of design tools.
void moduleFiles(const QString& folder, bool top, QStringList& out) {
    if (!top && QFileInfo::exists(folder + QStringLiteral("/qmldir"))) return;
    const QDir dir(folder);
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.qml")}, QDir::Files)) {
        if (!neverMade.contains(f.fileName())) out << f.filePath();
    }
    for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (d.fileName().startsWith(QLatin1Char('+')) || d.fileName() == QLatin1String("designer")) continue;
        moduleFiles(d.filePath(), false, out);
    }
}

// What an installed module needs beyond itself: its qmldir's dependencies and plain or
// default imports (the style the program sets is the default one), its implementation
// modules (a nested "impl" or "quickimpl", which its plugin loads), and the imports of
// its QML files.
std::set<QString> needsOf(const QString& uri, const QString& folder) {
    std::set<QString> out;
    for (const char* impl : {"impl", "quickimpl"}) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(impl) + QStringLiteral("/qmldir"))) {
            out.insert(uri + QLatin1Char('.') + QLatin1String(impl));
        }
    }
    QFile qmldir(folder + QStringLiteral("/qmldir"));
    if (qmldir.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : qmldir.readAll().split('\n')) {
            QStringList words = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '));
            if (!words.isEmpty() && words[0] == QLatin1String("default")) words.removeFirst();
            if (words.size() >= 2 && (words[0] == QLatin1String("depends") || words[0] == QLatin1String("import"))) {
                out.insert(words[1]);
            }
        }
    }
    QStringList files;
    moduleFiles(folder, true, files);
    for (const QString& file : files) {
        for (const auto& m : importsOf(file)) out.insert(m);
    }
    return out;
}

// The packages tools/install-deps.sh installs.
std::set<std::string> installList() {
    std::set<std::string> out;
    QFile script(QString::fromUtf8(KESTROVA_SOURCE_DIR) + QStringLiteral("/tools/install-deps.sh"));
    if (!script.open(QIODevice::ReadOnly)) return out;
    bool inList = false;
    for (const QByteArray& raw : script.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.startsWith(QLatin1String("packages=("))) {
            inList = true;
        } else if (inList && line == QLatin1String(")")) {
            break;
        } else if (inList && !line.isEmpty()) {
            out.insert(line.toStdString());
        }
    }
    return out;
}

// The package that installed a file, or nothing where no package database answers.
std::optional<std::string> packageOf(const QString& file) {
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), file});
    if (!dpkg.waitForFinished(20000) || dpkg.exitStatus() != QProcess::NormalExit || dpkg.exitCode() != 0) {
        return std::nullopt;
    }
    const QString answer = QString::fromUtf8(dpkg.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    return answer.section(QLatin1Char(':'), 0, 0).trimmed().toStdString();
}

bool haveDpkg() {
    QProcess probe;
    probe.start(QStringLiteral("dpkg-query"), {QStringLiteral("--version")});
    return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

TEST(QmlModules, EveryModuleTheProgramReachesLoadsAndComesFromTheInstallList) {
    const std::set<QString> direct = programImports();
    ASSERT_TRUE(direct.contains(QStringLiteral("QtQuick.Dialogs"))) << "the program's QML files were not found";

    // The platform's modules reached from the program's views, each with its folder.
    std::map<QString, std::optional<QString>> reached;
    std::vector<QString> todo;
    for (const auto& m : direct) {
        if (!m.startsWith(QLatin1String("Kestrova."))) todo.push_back(m);
    }
    while (!todo.empty()) {
        const QString uri = todo.back();
        todo.pop_back();
        if (reached.contains(uri)) continue;
        const auto folder = moduleFolder(uri);
        reached[uri] = folder;
        if (!folder) continue;
        for (const auto& next : needsOf(uri, *folder)) {
            if (!reached.contains(next)) todo.push_back(next);
        }
    }
    // The dialogs drawn without a platform dialog list their folders with this one.
    EXPECT_TRUE(reached.contains(QStringLiteral("Qt.labs.folderlistmodel")));

    QQmlEngine engine;
    for (const auto& [uri, folder] : reached) {
        EXPECT_TRUE(folder.has_value()) << uri.toStdString() << " is not installed";
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import %1\nimport QtQml\nQtObject {}\n").arg(uri).toUtf8(),
                          QUrl(QStringLiteral("qrc:/module-check.qml")));
        EXPECT_TRUE(component.isReady()) << uri.toStdString() << ": " << component.errorString().toStdString();
    }

    if (!haveDpkg()) GTEST_SKIP() << "no package database to ask which package installed each module";
    const auto listed = installList();
    ASSERT_FALSE(listed.empty());
    for (const auto& [uri, folder] : reached) {
        if (!folder) continue;
        const auto package = packageOf(*folder + QStringLiteral("/qmldir"));
        ASSERT_TRUE(package.has_value()) << "no package installed " << uri.toStdString();
        EXPECT_TRUE(listed.contains(*package))
            << uri.toStdString() << " comes from " << *package << ", which tools/install-deps.sh does not install";
    }
}

// Open Project with the real folder picker: without a platform dialog the drawn one
// opens in the window.
TEST(QmlModules, OpenProjectShowsTheFolderDialog) {
    fake::reset();
    BrowserWindow w({1280, 800}, "import QtQuick\nimport Kestrova.Browser\nWelcomeView {}\n");
    w.settle();
    click(w.window(), w.find("openButton"));
    QObject* dialog = nullptr;
    const bool open = waitFor([&] {
        for (QObject* o : w.view()->findChildren<QObject*>()) {
            if (o->inherits("QQuickFolderDialog") && o->property("visible").toBool()) dialog = o;
        }
        return dialog != nullptr;
    }, 5000);
    w.settle();
    const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "editor";
    std::filesystem::create_directories(dir);
    w.grab().save(QString::fromStdString((dir / "open-project-folder-dialog.png").string()));
    ASSERT_TRUE(open) << "Open Project showed no folder dialog";
    QMetaObject::invokeMethod(dialog, "reject");
    w.settle();
    fake::reset();
}

}  // namespace
}  // namespace kestrova::shell::browser
