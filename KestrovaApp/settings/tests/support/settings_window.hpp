/*
 * Gives the settings tests a live QML window, account calls that can be kept in flight, and
 * readers for the calls the fake engine received. SettingsWindow finds items by object name and
 * follows each click with a short run of the event loop, so a test can check the result on its
 * next line. AccountHolds routes each account call through an optional Gate before the engine
 * function, which lets a test act while the call is blocked and release it later. Tests that use
 * both declare AccountHolds first, so it is in place when the window opens and outlives it.
 */
#pragma once
// A window that shows the settings window the way the editor does (one per opening,
// destroyed on close), the account calls held open on request, and helpers to read
// what the engine was sent.
#include "engine_script.hpp"

#include "kestrova/ve_ffi/neutral_values.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"
#include "settings/account_calls.hpp"
#include "settings/settings_controller.hpp"
#include "shell/uikit/kit_object.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::settings::testing {

using namespace kestrova::shell::test;
namespace ffi = kestrova::ve_ffi;

// Holds every call that passes it until released; a released gate lets all through.
class Gate {
public:
    // Counts the arrival before waiting, so a test that sees entered() rise knows the call has
    // reached the gate. The predicate covers spurious wakeups and a release that came first.
    void pass() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Calls that have arrived so far, whether blocked or already let through; the count never goes
    // down.
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Goes from false to true once; holding calls again takes a new Gate.
    bool open_ = false;
    int entered_ = 0;
};

// The account calls go to the stand-in engine, each first through the gate set for
// its kind (none: straight through). Records the threads they ran on.
class AccountHolds {
public:
    // The lambdas capture this, which stays valid because the mutex member makes the object
    // neither copyable nor movable.
    AccountHolds()
        : scoped_(AccountCalls{
              [this] {
                  // The gate comes before the engine call, so an answer scripted while the call is
                  // held is the one it gets.
                  through(signInGate_, signInThreads_);
                  return ffi::auth_sign_in();
              },
              [this] {
                  through(signOutGate_, signOutThreads_);
                  ffi::auth_sign_out();
              },
              [this] {
                  through(creditsGate_, creditsThreads_);
                  return ffi::credits_balance();
              },
          }) {}
    ~AccountHolds() {
        // Nothing may stay blocked on a gate of this object.
        std::lock_guard lock(mutex_);
        // This includes gates already replaced or cleared from their slots, on which a call may
        // still be waiting. Releasing an open gate again changes nothing.
        for (auto& gate : released_) gate->release();
    }

    std::shared_ptr<Gate> holdSignIn() { return hold(signInGate_); }
    std::shared_ptr<Gate> holdSignOut() { return hold(signOutGate_); }
    std::shared_ptr<Gate> holdCredits() { return hold(creditsGate_); }
    void passCredits() { clear(creditsGate_); }
    void passSignIn() { clear(signInGate_); }

    std::vector<std::thread::id> signInThreads() { return copy(signInThreads_); }
    std::vector<std::thread::id> creditsThreads() { return copy(creditsThreads_); }
    std::vector<std::thread::id> signOutThreads() { return copy(signOutThreads_); }

private:
    // Each hold puts a new gate in the slot. Calls already waiting stay on the old one and need
    // that one released.
    std::shared_ptr<Gate> hold(std::shared_ptr<Gate>& slot) {
        std::lock_guard lock(mutex_);
        slot = std::make_shared<Gate>();
        released_.push_back(slot);
        return slot;
    }
    // Only later calls pass freely; one that is already waiting keeps its own reference to the
    // gate.
    void clear(std::shared_ptr<Gate>& slot) {
        std::lock_guard lock(mutex_);
        slot.reset();
    }
    // Copies the gate pointer under the lock but waits outside it. Waiting with mutex_ held would
    // block hold(), clear() and the destructor, which are what the test uses to let the call go
    // on. The thread is recorded before the wait, so a held call is already in the list.
    void through(std::shared_ptr<Gate>& slot, std::vector<std::thread::id>& threads) {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex_);
            gate = slot;
            threads.push_back(std::this_thread::get_id());
        }
        if (gate) gate->pass();
    }
    // Copies under the lock, since a worker thread may be appending to the same list.
    std::vector<std::thread::id> copy(const std::vector<std::thread::id>& v) {
        std::lock_guard lock(mutex_);
        return v;
    }

    std::mutex mutex_;
    std::shared_ptr<Gate> signInGate_, signOutGate_, creditsGate_;
    // Every gate that hold() has made, open or not, kept for the destructor.
    std::vector<std::shared_ptr<Gate>> released_;
    std::vector<std::thread::id> signInThreads_, signOutThreads_, creditsThreads_;
    // Declared last, so the mutex, gates and lists its calls use are built before it and destroyed
    // after it.
    ScopedAccountCalls scoped_;
};

inline ffi::FfiAuthStatus signedIn(std::string email = "ada@example.com", std::string name = "Ada Lovelace",
                                   std::string plan = "pro") {
    ffi::FfiAuthStatus s;
    s.signed_in = true;
    s.email = std::move(email);
    s.name = std::move(name);
    s.plan = std::move(plan);
    return s;
}

inline ffi::FfiCredits credits(std::int64_t balance, std::string plan = {}) {
    ffi::FfiCredits c;
    c.balance = balance;
    c.plan = std::move(plan);
    return c;
}

// The engine's answers when nothing is stored: the engine's defaults, and the version.
inline void answerVersion(const std::string& version) {
    answer("settings_get", ffi::default_settings());
    // The version is scripted as its plain characters, unlike the settings record, which goes
    // through answer().
    fake::script_result("engine_version", fake::Bytes(version.begin(), version.end()));
}

// The records sent with settings_set, in order.
inline std::vector<ffi::FfiSettings> savedRecords() {
    std::vector<ffi::FfiSettings> out;
    for (const auto& call : fake::calls()) {
        if (call.function != "ve_ffi_fn_settings_set" || call.args.empty()) continue;
        auto record = ffi::lift_bytes<ffi::FfiSettings>(call.args[0].bytes);
        // A record that does not decode fails the test and is left out, so later size checks also
        // come up short.
        if (!record.has_value()) {
            ADD_FAILURE() << "a settings record that does not decode";
            continue;
        }
        out.push_back(*record);
    }
    return out;
}

// Takes the short operation name, such as settings_get, not the prefixed function name matched in
// savedRecords().
inline int countCalls(const std::string& operation) {
    return static_cast<int>(countOf(operationsCalled(), operation));
}

class SettingsWindow {
public:
    explicit SettingsWindow(QSize size = {1280, 800}) {
        shell::uikit::addImportPath(engine_);
        window_.resize(size);
        window_.setColor(Qt::black);
        QQmlComponent component(&engine_);
        // Closing the modal sets shown to false, which makes the Loader destroy it together with
        // its controller. Setting shown to true again builds a fresh one.
        component.setData(R"(
import QtQuick
import Kestrova.Settings
Item {
    id: host
    property bool shown: true
    Loader {
        anchors.fill: parent
        active: host.shown
        sourceComponent: Component {
            SettingsModal { onIsPresentedChanged: if (!isPresented) host.shown = false }
        }
    }
}
)",
                          QUrl(QStringLiteral("qrc:/settings-test.qml")));
        host_.reset(qobject_cast<QQuickItem*>(component.create()));
        // After a failed load host_ stays null, and shownFlag() and setShown() must not be called.
        if (!host_) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        host_->setParentItem(window_.contentItem());
        // The host item has no size of its own, and the Loader that fills it would be empty
        // without this.
        host_->setSize(window_.size());
        window_.show();
        if (!QTest::qWaitForWindowExposed(&window_)) ADD_FAILURE() << "the window was never exposed";
        waitForFadeIn();
    }
    ~SettingsWindow() {
        // Takes the QML items down first and runs pending events while the engine and window still
        // exist.
        host_.reset();
        QCoreApplication::processEvents();
    }

    QQuickWindow& window() { return window_; }
    bool shownFlag() { return host_->property("shown").toBool(); }
    void setShown(bool on) {
        host_->setProperty("shown", on);
        if (on) waitForFadeIn();
        settle();
    }
    void waitForFadeIn() {
        // A fixed wait, not tied to the animation; a longer fade needs a longer wait here.
        QTest::qWait(200);
        settle();
    }
    // Looked up on each call, because reopening makes a new controller; null when no panel is
    // found.
    SettingsController* controller() {
        QQuickItem* panel = find("settingsPanel");
        return panel ? panel->property("controller").value<SettingsController*>() : nullptr;
    }
    QQuickItem* find(const QString& name) { return findItem(window_, name); }
    QString text(const QString& name) { return textOf(find(name)); }
    bool visible(const QString& name) { return shown(find(name)); }
    // Clicks the named item; false when there is none to click.
    bool press(const QString& name) {
        QQuickItem* item = find(name);
        // In Qt an item counts as visible only if its ancestors are too, so items on a hidden page
        // are refused. Disabled items are not.
        if (item == nullptr || !item->isVisible()) {
            ADD_FAILURE() << "nothing visible named " << name.toStdString();
            return false;
        }
        click(window_, item);
        settle();
        return true;
    }
    void chooseTab(const QString& raw) { press(QStringLiteral("tab_") + raw); }
    // Opens the named menu and chooses the row with that title.
    void chooseFromMenu(const QString& menu, const QString& title) {
        press(menu);
        // Requiring an action() signal leaves out items that merely carry the same title. If
        // several rows match, the first is clicked.
        auto rows = findItems(window_, [&](QQuickItem* item) {
            return item->property("title").toString() == title && item->isVisible() &&
                   item->metaObject()->indexOfSignal("action()") >= 0;
        });
        if (rows.empty()) {
            ADD_FAILURE() << "no menu row " << title.toStdString();
            return;
        }
        click(window_, rows.front());
        settle();
    }
    void press(QPoint p) {
        clickAt(window_, p);
        settle();
    }

    // Several rounds, because handling one event can post more, such as a binding update followed
    // by a Loader change.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }
    QImage grab() { return window_.grabWindow(); }
    void save(const char* name) {
        const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "settings";
        std::filesystem::create_directories(dir);
        grab().save(QString::fromStdString((dir / name).string()));
    }

private:
    // Declared first and so destroyed last, after the window and the items that depend on it.
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> host_;
};

}  // namespace kestrova::settings::testing
