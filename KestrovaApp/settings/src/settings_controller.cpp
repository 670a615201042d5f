/*
 * Holds the settings window's state for QML and carries changes between it and the engine.
 * Preference edits copy the whole record, change the copy and pass it to save, which puts the old
 * record back on refusal. Sign-in, sign-out and credit fetches run on detached threads; their
 * results return through the event loop to the finish methods, which store the new status or
 * credits. An epoch, raised when a sign-in or sign-out finishes, and request numbers keep late
 * credit results from replacing newer state.
 */
#include "settings/settings_controller.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "settings/account_calls.hpp"
#include "settings/preference_labels.hpp"
#include "settings/profile_values.hpp"

#include <ve_core/log.hpp>
#include <ve_core/services.hpp>
#include <ve_core/url_opener.hpp>

#include <QCoreApplication>
#include <QPointer>

#include <functional>
#include <thread>
#include <utility>

namespace kestrova::settings {
namespace {

namespace ffi = ve_ffi;

// The length is passed along because a view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

spdlog::logger& log() { return ve_core::log::logger("kestrova::settings"); }

// Runs `call` on a thread of its own (a sign-in can wait for many minutes, so it
// never borrows a shared pool) and hands its result to `apply` on the main thread,
// unless the controller is gone by then. The thread is never joined: quitting
// while a call waits does not wait for it.
template <class R>
void runDetached(SettingsController* owner, std::function<R()> call,
                 std::function<void(SettingsController&, R)> apply) {
    // Turns null when the controller is destroyed. The worker only carries it; the test happens
    // later, in the queued call.
    QPointer<SettingsController> guard(owner);
    std::thread([guard, call = std::move(call), apply = std::move(apply)]() mutable {
        // Stays as it is if the call throws, so R needs a default value: an empty optional reads
        // as failure, and the bool of a sign-out is ignored.
        R result{};
        try {
            result = call();
        } catch (...) {
            // A stand-in that throws counts as no result.
        }
        // A call may outlast the application object; with no event loop to post to, the result is
        // dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        // Posted to the application object and not to the owner, which may be destroyed while this
        // thread is still running.
        QMetaObject::invokeMethod(
            app,
            [guard, apply = std::move(apply), result = std::move(result)]() mutable {
                // The test and the use both run on the main thread, so the controller cannot be
                // destroyed between them.
                if (guard) apply(*guard, std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

// The fields setField accepts. Width and height go through setResolution, and the stepped numbers
// through step.
enum class Field {
    theme, autoSave, showWelcomeScreen, hardwareAcceleration, trackHeight, showWaveforms,
    showThumbnails, aiVideoModel, aiImageAspect, frameRate,
};

std::optional<Field> fieldNamed(const QString& name) {
    // The names equal the keys sMap gives the same fields, so QML reads and writes a field under
    // one name; change both together.
    static const std::pair<const char*, Field> table[] = {
        {"theme", Field::theme},
        {"autoSave", Field::autoSave},
        {"showWelcomeScreen", Field::showWelcomeScreen},
        {"hardwareAcceleration", Field::hardwareAcceleration},
        {"trackHeight", Field::trackHeight},
        {"showWaveforms", Field::showWaveforms},
        {"showThumbnails", Field::showThumbnails},
        {"aiVideoModel", Field::aiVideoModel},
        {"aiImageAspect", Field::aiImageAspect},
        {"frameRate", Field::frameRate},
    };
    for (const auto& [text, field] : table) {
        if (name == QLatin1String(text)) return field;
    }
    return std::nullopt;
}

// Takes the same names that steppers uses as keys.
std::optional<StepperKind> stepperNamed(const QString& name) {
    if (name == QLatin1String("uiScale")) return StepperKind::uiScale;
    if (name == QLatin1String("saveInterval")) return StepperKind::saveInterval;
    if (name == QLatin1String("recentProjects")) return StepperKind::recentProjects;
    if (name == QLatin1String("musicDuration")) return StepperKind::musicDuration;
    return std::nullopt;
}

}  // namespace

// Credits are not requested here; they stay unknown until fetchCredits brings a result.
SettingsController::SettingsController(QObject* parent) : QObject(parent) {
    s_ = ffi::settings_get();
    status_ = ffi::auth_status();
    // The version cannot change while the process runs: read once per opening.
    footerText_ = QStringLiteral("Kestrova ") + qs(ffi::engine_version());
}

SettingsController::~SettingsController() = default;

QString SettingsController::tab() const { return qs(rawValue(tab_)); }

void SettingsController::setTab(const QString& raw) {
    const std::string utf8 = raw.toStdString();
    const auto tab = fromRaw(utf8);
    // An unknown name and the tab already shown both leave without a signal.
    if (!tab || *tab == tab_) return;
    tab_ = *tab;
    emit tabChanged();
}

QString SettingsController::tabSubtitle() const { return qs(subtitle(tab_)); }

QVariantList SettingsController::tabs() const {
    QVariantList out;
    for (SettingsTab t : allSettingsTabs) {
        out.push_back(QVariantMap{{"raw", qs(rawValue(t))}, {"icon", qs(icon(t))}, {"subtitle", qs(subtitle(t))}});
    }
    return out;
}

// Whole numbers go out as doubles, the number type of QML's JavaScript. Some keys are read-only as
// far as setField goes, such as autoSaveInterval and resWidth.
QVariantMap SettingsController::sMap() const {
    return QVariantMap{
        {"theme", qs(s_.theme)},
        {"autoSave", s_.auto_save},
        {"autoSaveInterval", static_cast<double>(s_.auto_save_interval)},
        {"resWidth", static_cast<double>(s_.res_width)},
        {"resHeight", static_cast<double>(s_.res_height)},
        {"frameRate", s_.frame_rate},
        {"recentProjectLimit", static_cast<double>(s_.recent_project_limit)},
        {"uiScale", s_.ui_scale},
        {"showWelcomeScreen", s_.show_welcome_screen},
        {"hardwareAcceleration", s_.hardware_acceleration},
        {"trackHeight", qs(s_.track_height)},
        {"showWaveforms", s_.show_waveforms},
        {"showThumbnails", s_.show_thumbnails},
        {"aiVideoModel", qs(s_.ai_video_model)},
        {"aiImageAspect", qs(s_.ai_image_aspect)},
        {"aiMusicSeconds", static_cast<double>(s_.ai_music_seconds)},
    };
}

// The namespace is spelled out because the member function of the same name hides the free one.
QString SettingsController::resLabel() const { return qs(settings::resLabel(s_.res_width, s_.res_height)); }
QString SettingsController::frameRateLabel() const { return qs(settings::frameRateLabel(s_.frame_rate)); }
QString SettingsController::videoModelLabel() const { return qs(settings::videoModelLabel(s_.ai_video_model)); }

QVariantMap SettingsController::steppers() const {
    // Matched to the states by position, so this must keep the order in which stepperStates
    // returns them.
    static const char* names[] = {"uiScale", "saveInterval", "recentProjects", "musicDuration"};
    QVariantMap out;
    const auto states = stepperStates(s_);
    for (std::size_t i = 0; i < states.size(); ++i) {
        out.insert(QLatin1String(names[i]), QVariantMap{{"text", qs(states[i].valueText)},
                                                       {"atMin", states[i].atMin},
                                                       {"atMax", states[i].atMax}});
    }
    return out;
}

QVariantMap SettingsController::statusMap() const {
    return QVariantMap{{"signedIn", status_.signed_in},
                       {"email", qs(status_.email)},
                       {"name", qs(status_.name)},
                       {"plan", qs(status_.plan)}};
}

// No error reads as an empty string in QML.
QString SettingsController::authError() const { return authError_.value_or(QString()); }

QString SettingsController::initialsText() const { return qs(initials(status_.name, status_.email)); }
QString SettingsController::displayName() const { return qs(profileDisplayName(status_.name, status_.email)); }
QString SettingsController::displayPlanText() const { return qs(displayPlan(credits_, status_.plan)); }
QString SettingsController::creditsSummaryText() const { return qs(creditsSummary(credits_)); }

int SettingsController::creditLevel() const {
    if (!credits_) return 0;
    // The cast relies on the enum's order: fine is 0, low is 1, out is 2. Reordering it would
    // change what QML sees.
    return static_cast<int>(creditNotice(credits_->balance).level);
}

QString SettingsController::creditNoticeText() const {
    if (!credits_) return {};
    return qs(creditNotice(credits_->balance).text);
}

void SettingsController::save(ve_ffi::FfiSettings updated) {
    // Copied before s_ is overwritten, since a refusal needs the whole earlier record back.
    ve_ffi::FfiSettings before = s_;
    s_ = std::move(updated);
    // Sent before the engine answers, so the rows follow the edit at once; a refusal sends it a
    // second time with the old values.
    emit sChanged();
    auto stored = ffi::settings_set(s_);
    if (!stored.has_value()) {
        // Show what the engine still holds rather than a value it refused.
        log().warn("a settings change was not saved: {}", stored.error().description());
        s_ = std::move(before);
        emit sChanged();
        setSaveError(true);
        return;
    }
    // Clears the flag left by an earlier refusal; setSaveError stays silent when it was not set.
    setSaveError(false);
}

void SettingsController::setField(const QString& name, const QVariant& value) {
    const auto field = fieldNamed(name);
    if (!field) {
        log().warn("no settings field named \"{}\"", name.toStdString());
        return;
    }
    // Starts from the full current record because save sends all of it; a record with only the one
    // field filled in would reset the others.
    ve_ffi::FfiSettings next = s_;
    switch (*field) {
        case Field::theme: next.theme = value.toString().toStdString(); break;
        case Field::autoSave: next.auto_save = value.toBool(); break;
        case Field::showWelcomeScreen: next.show_welcome_screen = value.toBool(); break;
        case Field::hardwareAcceleration: next.hardware_acceleration = value.toBool(); break;
        case Field::trackHeight: next.track_height = value.toString().toStdString(); break;
        case Field::showWaveforms: next.show_waveforms = value.toBool(); break;
        case Field::showThumbnails: next.show_thumbnails = value.toBool(); break;
        case Field::aiVideoModel: next.ai_video_model = value.toString().toStdString(); break;
        case Field::aiImageAspect: next.ai_image_aspect = value.toString().toStdString(); break;
        case Field::frameRate: next.frame_rate = value.toDouble(); break;
    }
    save(std::move(next));
}

void SettingsController::setResolution(int width, int height) {
    // Must come before the casts: as an unsigned 32-bit number, -1 would turn into 4294967295.
    if (width <= 0 || height <= 0) return;
    ve_ffi::FfiSettings next = s_;
    next.res_width = static_cast<std::uint32_t>(width);
    next.res_height = static_cast<std::uint32_t>(height);
    // Both sides travel in one record, so the engine never gets the new width with the old height.
    save(std::move(next));
}

void SettingsController::step(const QString& kind, bool plus) {
    const auto which = stepperNamed(kind);
    if (!which) return;
    // Worked out from the current record at each press, so repeated presses build on one another.
    // Both values are already clamped, which is why atMin and atMax need no test here.
    const StepperState state = stepperState(*which, s_);
    save(withStepperValue(s_, *which, plus ? state.plusValue : state.minusValue));
}

void SettingsController::signIn() {
    // One sign-in at a time: further presses are ignored until finishSignIn clears the flag. The
    // same flag holds canClose at false meanwhile.
    if (signingIn_) return;
    signingIn_ = true;
    emit signingInChanged();
    // Removes the message of an earlier failed attempt while the new one runs.
    setAuthError(std::nullopt);
    // The calls are looked up now and captured by copy, so the worker never touches the shared
    // slot or the controller.
    std::function<std::optional<ve_ffi::FfiAuthStatus>()> call = [calls = accountCalls()] {
        auto result = calls.signIn();
        // Whatever the engine says went wrong is not shown; it counts as no result.
        if (!result.has_value()) return std::optional<ve_ffi::FfiAuthStatus>();
        return std::optional<ve_ffi::FfiAuthStatus>(std::move(*result));
    };
    runDetached<std::optional<ve_ffi::FfiAuthStatus>>(
        this, std::move(call),
        [](SettingsController& c, std::optional<ve_ffi::FfiAuthStatus> r) { c.finishSignIn(std::move(r)); });
}

void SettingsController::finishSignIn(std::optional<ve_ffi::FfiAuthStatus> result) {
    signingIn_ = false;
    emit signingInChanged();
    // Raised before setStatus sends its signals, so a credit fetch started in answer to them
    // carries the new epoch and its result is kept.
    ++accountEpoch_;
    if (result) {
        setStatus(std::move(*result));
        return;
    }
    // The engine may have stored a sign-in although the call reported an error.
    setStatus(ffi::auth_status());
    // Judged by the state just read from the engine, so a failed call that still left the user
    // signed in shows no error.
    if (!status_.signed_in) setAuthError(QStringLiteral("Sign-in didn\u2019t complete. Try again."));
}

void SettingsController::signOut() {
    if (signingOut_) return;
    signingOut_ = true;
    emit signingOutChanged();
    // Returns a bool only because runDetached stores a result, which cannot be void; finishSignOut
    // does not look at it.
    std::function<bool()> call = [calls = accountCalls()] {
        calls.signOut();
        return true;
    };
    runDetached<bool>(this, std::move(call), [](SettingsController& c, bool) { c.finishSignOut(); });
}

void SettingsController::finishSignOut() {
    signingOut_ = false;
    emit signingOutChanged();
    // Credit fetches started before this point now carry an old epoch, so they cannot bring back
    // the former account's balance after it is cleared below.
    ++accountEpoch_;
    // Read back from the engine, not assumed: the sign-out call itself reports nothing.
    setStatus(ffi::auth_status());
    setCredits(std::nullopt);
}

void SettingsController::fetchCredits() {
    if (!status_.signed_in) return;
    // Numbers start at 1, so the initial lastAppliedCredits_ of 0 turns no request away. Fetches
    // may overlap; there is no busy flag as for sign-in.
    const std::uint64_t request = ++nextCreditRequest_;
    // Captured with the request number when the fetch starts, for finishCredits to compare with
    // the epoch at its end.
    const std::uint64_t epoch = accountEpoch_;
    std::function<std::optional<ve_ffi::FfiCredits>()> call = [calls = accountCalls()] {
        auto result = calls.creditsBalance();
        if (!result.has_value()) return std::optional<ve_ffi::FfiCredits>();
        return std::optional<ve_ffi::FfiCredits>(std::move(*result));
    };
    runDetached<std::optional<ve_ffi::FfiCredits>>(
        this, std::move(call), [request, epoch](SettingsController& c, std::optional<ve_ffi::FfiCredits> r) {
            c.finishCredits(request, epoch, std::move(r));
        });
}

void SettingsController::finishCredits(std::uint64_t request, std::uint64_t epoch,
                                       std::optional<ve_ffi::FfiCredits> result) {
    // A failed fetch is silent and keeps what is shown.
    if (!result) return;
    // If request 2 arrives before request 1, the last applied number is 2 and the late 1 is
    // dropped. A failed request does not move that number, so when 2 fails, a later success of 1
    // still counts.
    if (epoch != accountEpoch_ || request < lastAppliedCredits_) return;
    lastAppliedCredits_ = request;
    setCredits(std::move(result));
}

void SettingsController::openDashboard() {
    if (!status_.signed_in) return;
    // Slashes at the end of the base are removed first, so exactly one stands before "dashboard".
    std::string base = ve_core::services::account_web_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto opened = ve_core::open_url(base + "/dashboard");
    if (!opened.has_value()) log().warn("the account dashboard could not be opened: {}", opened.error());
}

// Sends both signals because the initials, display name and plan are derived from the status too.
void SettingsController::setStatus(ve_ffi::FfiAuthStatus status) {
    status_ = std::move(status);
    emit statusChanged();
    emit profileChanged();
}

// Passing no value returns the summary to its "Checking…" text and the credit level to 0.
void SettingsController::setCredits(std::optional<ve_ffi::FfiCredits> credits) {
    credits_ = std::move(credits);
    emit profileChanged();
}

void SettingsController::setAuthError(std::optional<QString> error) {
    // Comparing the optionals first means clearing an error that is not there sends no signal.
    if (authError_ == error) return;
    authError_ = std::move(error);
    emit authErrorChanged();
}

void SettingsController::setSaveError(bool on) {
    if (saveError_ == on) return;
    saveError_ = on;
    emit saveErrorChanged();
}

}  // namespace kestrova::settings
