// The Review tab as a person sees it, drawn offscreen: the share card, the progress
// card, the live card with two viewers, and the comment list; the pictures go to
// test-artifacts/versions.
#include "review_test_support.hpp"

#include "shell/uikit/kit_object.hpp"
#include "versions/review/review_controller.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kestrova::versions::testing {
namespace {

using shell::test::answer;

// Returns a working but silent connection, where the fixture's default factory returns null, so
// that joined viewers can be counted on the live card. It keeps no count itself. The unnamed
// namespace keeps it apart from the struct of the same name in the host tests.
struct CountingViewers final : ViewerConnectionFactory {
    struct Quiet final : ViewerConnection {
        void setRemoteAnswer(const std::string&) override {}
        void addIceCandidate(const std::string&, const std::optional<std::string>&, int) override {}
        void close() override {}
    };
    std::unique_ptr<ViewerConnection> open(const ProxyFile&, ViewerEvents) override { return std::make_unique<Quiet>(); }
};

// Hosts the tab in a shown window over the fixture's controller. Tests move the host along and
// then look items up by object name, click them or save a picture.
class ReviewTabViewTest : public ReviewControllerTest {
protected:
    // Called from the base `SetUp`, when the object is fully built, so this override is the one
    // used.
    std::shared_ptr<ViewerConnectionFactory> viewerFactory() override { return std::make_shared<CountingViewers>(); }
    void SetUp() override {
        ReviewControllerTest::SetUp();

        window.resize(320, 640);
        window.setColor(QColor(30, 30, 30));
        // Must come before the component is compiled, or the import of `Kestrova.Versions` cannot
        // be resolved.
        shell::uikit::addImportPath(engine);
        QQmlComponent component(&engine);
        // The tab's 296 pixels are the window's 320 less a margin of 12 on either side.
        component.setData(R"(import QtQuick
import Kestrova.Versions
Item { property var editor; ReviewTab { x: 12; y: 12; width: 296; editor: parent.editor } })",
                          QUrl(QStringLiteral("qrc:/review-tab-test.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // A plain map takes the place of the editor; the tab finds the controller under its
        // `review` key.
        QVariantMap editor{{QStringLiteral("review"), QVariant::fromValue<QObject*>(controller.get())}};
        root = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{QStringLiteral("editor"), editor}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // An item is drawn once it hangs under a window's content item. This sets the visual
        // parent, not the owner, so `TearDown` deletes `root` itself.
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(320, 640));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        // The tab's bindings read the controller, so the items have to go before the base class
        // destroys it.
        delete root;
        ReviewControllerTest::TearDown();
    }

    // Searches the object tree and gives null if nothing matches; a hidden item is found as well,
    // hence the separate `isVisible` checks.
    QQuickItem* find(const char* name) const { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    // Visible items of that name, in the visual tree (where repeated delegates live).
    std::vector<QQuickItem*> findAll(const char* name) const {
        std::vector<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name) && item->isVisible()) out.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(root);
        return out;
    }
    void grab(const char* name) {
        QTest::qWait(50);
        const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/versions");
        QDir().mkpath(dir);
        EXPECT_TRUE(window.grabWindow().save(dir + "/review-" + QString::fromLatin1(name) + ".png"));
    }
    void click(QQuickItem* item) {
        // The item's centre in scene coordinates, which are also the window's, as the click is
        // sent to the window.
        const QPointF p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, p.toPoint());
    }

    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
};

TEST_F(ReviewTabViewTest, ShareProgressLiveAndComments) {
    ASSERT_TRUE(find("reviewShareCard"));
    EXPECT_TRUE(find("reviewEmpty")->isVisible());
    grab("share-card");

    answer("review_create", review("tok_1", "https://kestrova.app/r/tok_1"));
    answer("review_comments",
           std::vector<ffi::FfiReviewComment>{
               comment("2f1e0a3c-9b7d-4e21-8c55-0d3e2b1a7f60", "Ann Lee", 65.25, "The colour here is too cold."),
               comment("c-2", "bo", 3, "Trim the first second.", true),
               comment("7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d", "", 12, "Music drops out.")});
    // Shares under the session's own path, so the controller shows the share as belonging to its
    // project.
    host().share(session->projectPath(), QStringLiteral("Trip"), cut(), true);
    // Gives the tab time to react. The jobs are still held, so the host cannot move past exporting
    // meanwhile.
    QTest::qWait(20);
    ASSERT_TRUE(find("reviewProgressCard"));
    grab("exporting");

    runWorkers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("reviewLiveCard") != nullptr; }, 60'000));
    // Two viewers join through the host's signalling.
    ReviewSignaling* s = host().signaling();
    ASSERT_TRUE(s);
    for (const char* id : {"v1", "v2"}) {
        // Hands the messages straight to the signalling handler, so no socket or service is needed
        // for viewers to join.
        s->handleSignal(QJsonObject{{QStringLiteral("type"), QStringLiteral("viewer-joined")},
                                    {QStringLiteral("viewerId"), QString::fromLatin1(id)}});
    }
    EXPECT_EQ(host().viewerCount(), 2);
    EXPECT_EQ(find("reviewLink")->property("text").toString(), QStringLiteral("kestrova.app/r/tok_1"));
    EXPECT_TRUE(find("reviewWatching")->isVisible());
    EXPECT_EQ(find("reviewOpenCount")->isVisible(), true);
    const auto cards = findAll("reviewComment");
    ASSERT_EQ(cards.size(), 3u);
    // Sorted by time; the resolved one is dimmed.
    EXPECT_LT(cards[0]->opacity(), 1.0);
    grab("live-comments");

    // Tapping the 65.25 s comment seeks there.
    QQuickItem* last = cards[0];
    for (auto* c : cards) {
        // The card lowest on screen belongs to the latest comment, the one at 65.25 seconds.
        if (c->mapToScene({0, 0}).y() > last->mapToScene({0, 0}).y()) last = c;
    }
    click(last);
    // One seek, to the exact fraction: a rounded time or a second seek from the same click would
    // fail.
    EXPECT_EQ(seeks, std::vector<double>{65.25});
}

}  // namespace
}  // namespace kestrova::versions::testing
