#pragma once
// A loaded editor session against the stand-in engine with the Versions tab's
// controller over it, and records to script the engine's answers with.
#include "kestrova_paths.hpp"
#include "session_test_support.hpp"
#include "shell/uikit/kit_object.hpp"
#include "support/engine_script.hpp"
#include "versions/versions_controller.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::versions::testing {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using shell::test::answer;
using shell::test::countOf;
using shell::test::fail;

// A text answered on its own: its bytes, no length.
inline void answerText(std::string_view operation, const std::string& text) {
    fake::script_result(operation, fake::Bytes(text.begin(), text.end()));
}

inline ffi::FfiChange change(std::string text, std::string kind) { return ffi::FfiChange{std::move(text), std::move(kind)}; }

inline ffi::FfiCommit commit(std::string hash, std::string message, std::string author = "ana",
                             std::int64_t unixTime = 1'700'000'000, bool merge = false, std::uint32_t added = 0,
                             std::uint32_t removed = 0, std::uint32_t modified = 0) {
    ffi::FfiCommit c;
    c.hash = hash;
    c.short_hash = hash.substr(0, 7);
    c.message = std::move(message);
    c.author = std::move(author);
    c.unix_time = unixTime;
    c.is_merge = merge;
    c.added = added;
    c.removed = removed;
    c.modified = modified;
    return c;
}

inline ffi::FfiPullRequest pullRequest(std::string id, std::string status, std::string title = "Tighter intro") {
    return ffi::FfiPullRequest{std::move(id), std::move(title), "bob", "review/bob", "main", std::move(status)};
}

inline ffi::FfiCollabInfo collab(bool active, bool host) {
    ffi::FfiCollabInfo info;
    info.active = active;
    info.is_host = host;
    info.state = active ? "active" : "offline";
    return info;
}

// A timeline the engine hands back from a checkout or merge: one clip only.
inline ffi::FfiTimeline otherTimeline() {
    auto t = editor_model::testing::smallTimeline();
    t.clips.resize(1);
    return t;
}

// The operations called, without the interface check's, as in the log.
inline std::vector<std::string> calls() { return editor_model::testing::engineCalls(); }

// The text arguments of every call of `op`, in order.
inline std::vector<std::vector<std::string>> argumentsOf(std::string_view op) {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : fake::calls()) {
        if (call.function != "ve_ffi_fn_" + std::string(op)) continue;
        std::vector<std::string> args;
        for (const auto& a : call.args) args.emplace_back(a.bytes.begin(), a.bytes.end());
        out.push_back(std::move(args));
    }
    return out;
}

class VersionsTest : public editor_model::testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loadedWithItem();
        answerText("vc_current_branch", "main");
        VersionsController::Services services;
        services.session = session.get();
        services.model = &model;
        services.ui = &ui;
        services.collabState = [this] { return collabState; };
        services.displayName = [this] { return displayName; };
        controller = std::make_unique<VersionsController>(std::move(services));
    }
    void TearDown() override {
        fake::reset();  // lets a held call through before the queue drains
        controller.reset();
        SessionTest::TearDown();
    }

    // Runs the save worker and the main thread until both are idle: an action's
    // save, its engine call and the refresh it ends with.
    void settleAll() {
        for (int i = 0; i < 8; ++i) settle();
    }

    // The pending changes, as if the last refresh had read them.
    void pending(std::vector<ffi::FfiChange> changes) {
        editor_model::testing::scriptChanges(changes);
        session->setChanges(std::move(changes));
    }

    VersionsUiState ui;
    std::optional<ffi::FfiCollabInfo> collabState;
    QString displayName;
    std::unique_ptr<VersionsController> controller;
};

// A tab of the module drawn offscreen in a window of its own, with the lookups and
// pictures the view tests make.
class DrawnVersionsTest : public VersionsTest {
protected:
    void TearDown() override {
        delete root;
        root = nullptr;
        VersionsTest::TearDown();
    }

    // Shows `body` (QML inside an Item whose `editor` holds `controllerObject` under
    // `key`) in a window of `size`.
    void showQml(const QString& body, const QString& key, QObject* controllerObject, QSize size) {
        window.resize(size);
        window.setColor(QColor(30, 30, 30));
        shell::uikit::addImportPath(engine);
        QQmlComponent component(&engine);
        component.setData(
            (QStringLiteral("import QtQuick\nimport Kestrova.Versions\nItem { property var editor; ") + body +
             QStringLiteral(" }"))
                .toUtf8(),
            QUrl(QStringLiteral("qrc:/versions-view-test.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QVariantMap editor{{key, QVariant::fromValue(controllerObject)}};
        root = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{QStringLiteral("editor"), editor}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(size));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Visible items of that name anywhere in the window, popups included.
    std::vector<QQuickItem*> findAll(const char* name) const {
        std::vector<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name) && item->isVisible()) out.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(window.contentItem());
        return out;
    }
    QQuickItem* find(const char* name) const {
        auto all = findAll(name);
        return all.empty() ? nullptr : all.front();
    }
    QString textOf(const char* name) const {
        auto* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<absent>");
    }
    void press(QQuickItem* item) {
        ASSERT_TRUE(item);
        const QPointF p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, p.toPoint());
    }
    // The window as a picture, to test-artifacts/versions/<prefix>-<name>.png.
    void grabAs(const char* prefix, const char* name) {
        QTest::qWait(50);
        const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/versions");
        QDir().mkpath(dir);
        EXPECT_TRUE(window.grabWindow().save(dir + "/" + QString::fromLatin1(prefix) + "-" +
                                             QString::fromLatin1(name) + ".png"));
    }

    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
};

}  // namespace kestrova::versions::testing
