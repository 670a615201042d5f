/*
 * Builds a complete chat panel for the QML test cases and lets them drive it by hand. reset()
 * creates a World holding the session, UI state, hooks, sender and panel controller, and gives the
 * controller to QML. The methods that change or read that state go through world_, so a test calls
 * reset() before them. Messages and chats are put straight into the UI state, while attach() goes
 * through the sender. Time stands still until advance() moves the manual clock. The picture
 * helpers measure grabbed images by comparing colours pixel by pixel.
 */
#include "panel_fixture.hpp"

#include "assistant/attachment_thumbnail.hpp"
#include "assistant/inline_markdown.hpp"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>

namespace kestrova::assistant::testing {

// The member order matters. Members are destroyed last to first, so the panel goes before the
// sender, hooks and UI state whose raw pointers it was given, and the sender before the session it
// points to. Keep a new member below whatever it points to.
struct PanelFixture::World {
    editor_model::EditorModel model;
    std::shared_ptr<editor_model::testing::ManualScheduler> clock =
        std::make_shared<editor_model::testing::ManualScheduler>();
    std::unique_ptr<editor_model::EditorSession> session;
    AssistantUiState ui;
    AssistantHooks hooks;
    std::unique_ptr<ChatSender> sender;
    std::unique_ptr<ChatPanelController> panel;
};

PanelFixture::PanelFixture() {
    // Takes the place of the real link opener for as long as the fixture lives and reports
    // success, so a clicked link ends up in opened_ and no browser starts. The size is passed
    // along because a string_view need not end in a null character.
    opener_ = std::make_unique<ve_core::ScopedUrlOpener>([this](std::string_view url) -> ve_core::expected<void, std::string> {
        opened_ << QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
        return {};
    });
}

PanelFixture::~PanelFixture() = default;

// The old world is torn down before the new one is built, so a controller returned by an earlier
// call is dead afterwards and QML must use the new one. Recorded links and the settings count
// start again from nothing.
QObject* PanelFixture::reset() {
    world_.reset();
    opened_.clear();
    settingsOpened_ = 0;
    world_ = std::make_unique<World>();
    World& w = *world_;
    editor_model::SessionParts parts;
    parts.scheduler = w.clock;
    w.session = std::make_unique<editor_model::EditorSession>(QStringLiteral("Trip"), files_.path(), std::nullopt, w.model,
                                                              std::move(parts));
    // Without this the base hooks have no UI state and their message and history calls do nothing.
    w.hooks.attachUi(&w.ui);
    ChatSenderServices services;
    services.session = w.session.get();
    services.ui = &w.ui;
    services.history = &w.hooks;
    w.sender = std::make_unique<ChatSender>(std::move(services));
    ChatPanelServices panelServices;
    panelServices.ui = &w.ui;
    panelServices.history = &w.hooks;
    panelServices.sender = w.sender.get();
    panelServices.scheduler = w.clock;
    panelServices.openSettings = [this] { ++settingsOpened_; };
    // The panel's present is fixed at the same second that addChat counts back from, so the ages
    // shown in the chat list don't depend on when the test runs.
    panelServices.now = [] { return QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC); };
    w.panel = std::make_unique<ChatPanelController>(std::move(panelServices));
    // Handed to QML, but this fixture's to delete.
    QQmlEngine::setObjectOwnership(w.panel.get(), QQmlEngine::CppOwnership);
    return w.panel.get();
}

void PanelFixture::setSignedIn(bool on) { world_->panel->setSignedIn(on); }

// An unknown role falls back to assistant instead of failing. Any consent word other than the two
// tested for gives an affordable, unresolved offer, and "resolved" is affordable as well. The
// returned id has no braces.
QString PanelFixture::addMessage(const QString& role, const QString& text, const QVariantMap& options) {
    ChatMsg m;
    m.id = QUuid::createUuid();
    m.role = chatRoleFrom(role).value_or(ChatRole::assistant);
    m.text = text;
    if (options.value(QStringLiteral("retry")).toBool()) m.retry = RetryAnalyze{QStringLiteral("m"), QStringLiteral("c"), {}};
    const QString consent = options.value(QStringLiteral("consent")).toString();
    if (!consent.isEmpty()) {
        IndexConsent c;
        c.affordable = consent != QLatin1String("unaffordable");
        c.resolved = consent == QLatin1String("resolved");
        m.consent = c;
    }
    // A count of 3 gives the repository "orbit-app" at /p0, then the images "hero-1.png" and
    // "hero-2.png".
    const int pills = options.value(QStringLiteral("attachments")).toInt();
    if (pills > 0) {
        QList<demos::ChatAttachment> attachments;
        for (int i = 0; i < pills; ++i) {
            attachments << demos::ChatAttachment{QUuid::createUuid(),
                                                 i == 0 ? demos::ChatAttachment::Kind::repository
                                                        : demos::ChatAttachment::Kind::image,
                                                 QStringLiteral("/p%1").arg(i),
                                                 i == 0 ? QStringLiteral("orbit-app") : QStringLiteral("hero-%1.png").arg(i)};
        }
        m.attachments = attachments;
    }
    world_->ui.messages()->append(m);
    return m.id.toString(QUuid::WithoutBraces);
}

// Each third message, starting with the first, is the user's, and a %1 in the text becomes the
// message's number. The list is set once at the end, so the view sees one change instead of one
// per message.
void PanelFixture::addMessages(int count, const QString& text) {
    QList<ChatMsg> all = world_->ui.messages()->messages();
    for (int i = 0; i < count; ++i) {
        ChatMsg m;
        m.id = QUuid::createUuid();
        m.role = i % 3 == 0 ? ChatRole::user : ChatRole::assistant;
        m.text = text.arg(i);
        all << m;
    }
    world_->ui.messages()->setMessages(all);
}

QString PanelFixture::addChat(const QString& title, double ageSeconds) {
    Chat c;
    c.id = QUuid::createUuid();
    c.title = title;
    // An age of 90 gives a chat last updated at second 1,799,999,910. Fractions of a second are
    // cut off.
    c.updated = QDateTime::fromSecsSinceEpoch(1'800'000'000 - static_cast<qint64>(ageSeconds), Qt::UTC);
    QList<Chat> chats = world_->ui.chats();
    chats << c;
    world_->ui.setChats(chats);
    return c.id.toString(QUuid::WithoutBraces);
}

void PanelFixture::setCurrentChat(const QString& id) { world_->ui.setCurrentChatId(QUuid(id)); }

void PanelFixture::attach(const QString& kind, const QString& name) {
    const QString path = QDir(files_.path()).filePath(name);
    if (kind == QLatin1String("repository")) {
        QDir().mkpath(path);
    } else if (!QFileInfo::exists(path)) {
        // Written once: rewriting a picture that a chip is decoding would hand it
        // a cut-off file.
        QImage picture(120, 80, QImage::Format_RGB32);
        // Red runs from 40 to 159 and green from 90 to 169, which stays within a colour byte at
        // this picture size.
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(40 + x, 90 + y, 200));
        }
        picture.save(path, "PNG");
    }
    world_->sender->addAttachments({QUrl::fromLocalFile(path)});
}

void PanelFixture::setSending(bool on) { world_->ui.setChatSending(on); }

void PanelFixture::advance(int ms) { world_->clock->advance(ms); }

QString PanelFixture::clipboardText() const { return QGuiApplication::clipboard()->text(); }

// The top left pixel is taken as the background, so the grabbed picture must not have ink there. A
// value that holds no image gives an empty map.
QVariantMap PanelFixture::ink(const QVariant& value) const {
    const QImage image = value.value<QImage>().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return {};
    const QRgb bg = image.pixel(0, 0);
    int painted = 0;
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int d = std::abs(qRed(p) - qRed(bg)) + std::abs(qGreen(p) - qGreen(bg)) + std::abs(qBlue(p) - qBlue(bg));
            // The difference is summed over three channels. On white, a grey of 225 differs by 90
            // and counts as ink, while 226 differs by 87 and is skipped, which leaves out faint
            // edge smoothing.
            if (d < 90) continue;
            ++painted;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // With nothing painted, right stays at -1 and the span is 0. Ink in columns 4 to 9 gives a
    // span of 6.
    return {{QStringLiteral("painted"), painted}, {QStringLiteral("span"), right >= left ? right - left + 1 : 0}};
}

int PanelFixture::pixelsNear(const QVariant& value, const QString& color, int tolerance) const {
    const QImage image = value.value<QImage>().convertToFormat(QImage::Format_RGB32);
    const QColor want(color);
    int near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int d = std::abs(qRed(p) - want.red()) + std::abs(qGreen(p) - want.green()) + std::abs(qBlue(p) - want.blue());
            if (d <= tolerance) ++near;
        }
    }
    return near;
}

// An index past the end gives an empty string, so a test can ask before the attachment has
// arrived.
QString PanelFixture::attachmentId(int index) const {
    const auto& a = world_->ui.chatAttachments();
    return index < a.size() ? a[index].id.toString(QUuid::WithoutBraces) : QString();
}

}  // namespace kestrova::assistant::testing

namespace kestrova::assistant::testing {

QString PanelFixture::richText(const QString& text) const { return InlineMarkdown::toRichText(text); }

int PanelFixture::thumbnailDecodes() const { return AttachmentThumbnail::decodeCount(); }

}  // namespace kestrova::assistant::testing
