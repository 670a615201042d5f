// The profile tab: the signed-in and signed-out surfaces, sign-in, sign-out, the
// credits and the dashboard.
#include "settings_window.hpp"

#include "shell/uikit/ink.hpp"
#include "shell/uikit/kit_object.hpp"

#include <ve_core/log.hpp>
#include <ve_core/services.hpp>
#include <ve_core/url_opener.hpp>

#include <QProcess>
#include <QElapsedTimer>

namespace kestrova::settings::testing {
namespace {

// Expected colours are taken from the kit's inks, so a change of palette needs no new numbers
// here.
QColor danger() { return shell::uikit::toQColor(shell::uikit::ink::danger); }
QColor secondary() { return shell::uikit::toQColor(shell::uikit::ink::textSecondary); }

// Resets the fake engine and gives it a version before each test. Tests add their own answers,
// usually before opening a SettingsWindow, because opening one already reads the sign-in status.
class ProfileView : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        answerVersion("0.2.0");
    }
};

TEST_F(ProfileView, CreditNoticesFollowTheBalance) {
    struct Case {
        std::int64_t balance;
        const char* chip;
        bool warning;
        const char* notice;  // nullptr: none
        bool dangerSymbol;
    };
    // The rows sit on both sides of the two limits. The chip warns from 49 downwards, but the
    // notice's symbol turns to the danger colour only at 0 and below.
    const Case cases[] = {
        {50, "50 credits", false, nullptr, false},
        {49, "49 credits", true, "Credits are getting low for metered AI tasks.", false},
        {1, "1 credits", true, "Credits are getting low for metered AI tasks.", false},
        {0, "0 credits", true, "You\u2019re out of credits for metered AI tasks.", true},
        {-3, "-3 credits", true, "You\u2019re out of credits for metered AI tasks.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.balance);
        // SetUp runs once for the whole test, so each row resets the fake itself before setting
        // its answers.
        fake::reset();
        answerVersion("0.2.0");
        answer("auth_status", signedIn());
        answer("credits_balance", credits(c.balance));
        SettingsWindow w;
        // The balance arrives after the window has opened; reading the chip earlier would find the
        // waiting text.
        ASSERT_TRUE(waitFor([&] { return w.controller()->creditsKnown(); }));
        w.settle();
        EXPECT_EQ(w.text("creditsChipValue"), c.chip);
        const QColor chipColour = w.find("creditsChipValue")->property("color").value<QColor>();
        // Two booleans are compared, so the row for 50 also proves that the danger colour is
        // absent.
        EXPECT_EQ(chipColour == danger(), c.warning);
        EXPECT_EQ(w.find("creditsChipIcon")->property("color").value<QColor>() == danger(), c.warning);
        EXPECT_EQ(w.visible("creditNotice"), c.notice != nullptr);
        if (c.notice != nullptr) {
            EXPECT_EQ(w.text("creditNoticeText"), c.notice);
            EXPECT_EQ(w.find("creditNoticeIcon")->property("color").value<QColor>(),
                      c.dangerSymbol ? danger() : secondary());
        }
    }
}

TEST_F(ProfileView, TheDangerChipIsDrawnInTheDangerInk) {
    answer("auth_status", signedIn());
    answer("credits_balance", credits(0));
    SettingsWindow w;
    ASSERT_TRUE(waitFor([&] { return w.controller()->creditsKnown(); }));
    w.settle();
    QQuickItem* value = w.find("creditsChipValue");
    const QImage picture = w.grab();
    // The item's rectangle is mapped to scene coordinates because the picture shows the whole
    // window, and only the chip's own pixels should count.
    const QRect area = value->mapRectToScene(QRectF(0, 0, value->width(), value->height())).toRect();
    int reddish = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = picture.pixelColor(x, y);
            // Red must be strong and well ahead of green: (200, 80, 80) counts, while a light grey
            // such as (200, 200, 200) does not.
            if (p.red() > 120 && p.red() > p.green() + 60) ++reddish;
        }
    }
    // A few pixels are enough, since smoothed glyph edges blend with the background and fall short
    // of the threshold.
    EXPECT_GT(reddish, 5);
}

TEST_F(ProfileView, SignInRunsOffTheMainThreadAndBringsTheSignedInSurface) {
    AccountHolds holds;
    // The gates hold the engine calls until they are released, which keeps the states in between
    // still long enough to check. Both are placed before the press, so neither call can slip
    // through.
    auto signInGate = holds.holdSignIn();
    auto creditsGate = holds.holdCredits();
    SettingsWindow w;
    ASSERT_TRUE(w.visible("signedOutSurface"));
    EXPECT_EQ(w.text("aiAccessBadgeLabel"), "Locked");
    w.press("signInButton");
    // Once the call has entered the gate, sign-in is under way and cannot finish, so the button
    // and spinner checks below do not race with it.
    ASSERT_TRUE(waitFor([&] { return signInGate->entered() == 1; }));
    w.settle();
    QQuickItem* button = w.find("signInButton");
    EXPECT_EQ(button->property("title").toString(), "Signing in\u2026");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(w.visible("signInSpinner"));
    EXPECT_EQ(w.find("signInSpinner")->property("caption").toString(), "Waiting for your browser\u2026");
    ASSERT_EQ(holds.signInThreads().size(), 1u);
    // The test body runs on the main thread, so a different id proves that the blocking call is
    // made elsewhere.
    EXPECT_NE(holds.signInThreads()[0], std::this_thread::get_id());
    // The window stays usable meanwhile.
    w.chooseTab("General");
    EXPECT_EQ(w.text("settingsTitle"), "General");
    w.chooseTab("Profile");

    // Both answers are set while sign-in is still held, so they are ready when the gate opens.
    answer("auth_sign_in", signedIn("ada@example.com", "Ada Lovelace", "pro"));
    answer("credits_balance", credits(49));
    signInGate->release();
    ASSERT_TRUE(waitFor([&] { return w.visible("signedInSurface"); }));
    // The credits gate is still closed here. The signed-in surface must appear without waiting for
    // the balance, and an unknown balance must bring neither the warning colour nor a notice.
    EXPECT_EQ(w.text("creditsChipValue"), "Checking\u2026");
    EXPECT_NE(w.find("creditsChipValue")->property("color").value<QColor>(), danger());
    EXPECT_FALSE(w.visible("creditNotice"));
    EXPECT_EQ(w.text("profileName"), "Ada Lovelace");
    EXPECT_EQ(w.text("profileEmail"), "ada@example.com");
    EXPECT_EQ(w.text("avatarInitials"), "AL");
    EXPECT_EQ(w.text("planChipValue"), "Pro");
    EXPECT_EQ(w.text("workspaceChipValue"), "This computer");
    EXPECT_EQ(w.text("aiAccessBadgeLabel"), "Connected");
    ASSERT_TRUE(waitFor([&] { return creditsGate->entered() == 1; }));
    creditsGate->release();
    ASSERT_TRUE(waitFor([&] { return w.text("creditsChipValue") == "49 credits"; }));
    EXPECT_EQ(w.find("creditsChipValue")->property("color").value<QColor>(), danger());
    EXPECT_EQ(w.text("creditNoticeText"), "Credits are getting low for metered AI tasks.");
    // One sign-in must cause exactly one fetch, not one from the sign-in and another from the
    // surface appearing.
    EXPECT_EQ(countCalls("credits_balance"), 1);
    ASSERT_EQ(holds.creditsThreads().size(), 1u);
    EXPECT_NE(holds.creditsThreads()[0], std::this_thread::get_id());
}

TEST_F(ProfileView, AFailedSignInShowsOneSentenceUntilTheNextPress) {
    AccountHolds holds;
    fail("auth_sign_in", ffi::FfiError::Io("State mismatch"));
    SettingsWindow w;
    w.press("signInButton");
    ASSERT_TRUE(waitFor([&] { return w.visible("authErrorText"); }));
    EXPECT_EQ(w.text("authErrorText"), "Sign-in didn\u2019t complete. Try again.");
    EXPECT_TRUE(w.visible("signedOutSurface"));
    EXPECT_EQ(countCalls("auth_status"), 2);  // opening, then the re-read
    // The engine's own text is never shown.
    EXPECT_EQ(w.text("authErrorText").indexOf("mismatch"), -1);

    // Holding the second attempt separates the press from its result: the old error has to go at
    // the press itself, before the engine has answered.
    auto gate = holds.holdSignIn();
    w.press("signInButton");
    EXPECT_FALSE(w.visible("authErrorText"));
    gate->release();
}

TEST_F(ProfileView, AFailedSignInThatTheEngineStoredShowsTheSignedInSurface) {
    fail("auth_sign_in", ffi::FfiError::Io("Could not answer the browser"));
    SettingsWindow w;
    // Set after the window has opened, so it starts signed out and only the re-read after the
    // failure finds the account. The status then outweighs the failed call, and no error is shown.
    answer("auth_status", signedIn());
    w.press("signInButton");
    ASSERT_TRUE(waitFor([&] { return w.visible("signedInSurface"); }));
    EXPECT_EQ(w.controller()->authError(), "");
    EXPECT_FALSE(w.visible("authErrorText"));
}

TEST_F(ProfileView, SignOutRereadsTheStatusAndForgetsTheCredits) {
    AccountHolds holds;
    answer("auth_status", signedIn());
    answer("credits_balance", credits(120));
    SettingsWindow w;
    // Waits for a real balance first, so that there is something to forget on signing out.
    ASSERT_TRUE(waitFor([&] { return w.text("creditsChipValue") == "120 credits"; }));

    auto outGate = holds.holdSignOut();
    w.press("signOutButton");
    ASSERT_TRUE(waitFor([&] { return outGate->entered() == 1; }));
    // One sign-out at a time.
    w.press("signOutButton");
    // Gives a second sign-out time to reach the gate, if one were wrongly started, before the
    // count is checked.
    w.settle();
    EXPECT_EQ(outGate->entered(), 1);
    // The signed-out status must be in place before the release, because the status is read again
    // once the sign-out ends.
    answer("auth_status", ffi::FfiAuthStatus{});
    outGate->release();
    ASSERT_TRUE(waitFor([&] { return w.visible("signedOutSurface"); }));
    EXPECT_FALSE(w.controller()->creditsKnown());
    EXPECT_EQ(countCalls("auth_sign_out"), 1);
    EXPECT_NE(holds.signOutThreads()[0], std::this_thread::get_id());

    // Signing in again shows "Checking…" until the new fetch ends.
    auto creditsGate = holds.holdCredits();
    answer("auth_sign_in", signedIn());
    answer("credits_balance", credits(7));
    w.press("signInButton");
    ASSERT_TRUE(waitFor([&] { return w.visible("signedInSurface"); }));
    // The new fetch is held, so a leftover "120 credits" from before the sign-out would be seen
    // here.
    EXPECT_EQ(w.text("creditsChipValue"), "Checking\u2026");
    creditsGate->release();
    ASSERT_TRUE(waitFor([&] { return w.text("creditsChipValue") == "7 credits"; }));
}

TEST_F(ProfileView, AFailedFetchIsSilentAndReturningToTheTabFetchesAgain) {
    answer("auth_status", signedIn());
    fail("credits_balance", ffi::FfiError::Io("Credits request failed"));
    // Starts before the window opens so that the records include whatever the failed fetch logs.
    ve_core::log::Capture capture;
    SettingsWindow w;
    ASSERT_TRUE(waitFor([&] { return countCalls("credits_balance") == 1; }));
    // A failed fetch leaves nothing on screen to wait for, so a fixed pause gives its result time
    // to arrive.
    QTest::qWait(100);
    w.settle();
    EXPECT_EQ(w.text("creditsChipValue"), "Checking\u2026");
    EXPECT_FALSE(w.visible("creditNotice"));
    // Only warnings and worse from the settings' own target count; quieter records and other
    // targets are allowed.
    for (const auto& r : capture.records()) {
        EXPECT_FALSE(r.target == "kestrova::settings" && r.level >= spdlog::level::warn) << r.message;
    }
    // Leaving the tab and coming back must start a second fetch, so one failure does not leave the
    // balance unknown for good.
    w.chooseTab("General");
    w.chooseTab("Profile");
    ASSERT_TRUE(waitFor([&] { return countCalls("credits_balance") == 2; }));
}

TEST_F(ProfileView, AnOldBalanceNeverAppearsAfterSigningOutAndIn) {
    AccountHolds holds;
    answer("auth_status", signedIn());
    // This fetch belongs to the first sign-in and stays held through the sign-out and the next
    // sign-in.
    auto oldFetch = holds.holdCredits();
    SettingsWindow w;
    ASSERT_TRUE(waitFor([&] { return oldFetch->entered() == 1; }));

    answer("auth_status", ffi::FfiAuthStatus{});
    w.press("signOutButton");
    ASSERT_TRUE(waitFor([&] { return w.visible("signedOutSurface"); }));
    // A second gate takes the fetch of the new sign-in, so that the two can be released separately
    // and in the wrong order.
    auto newFetch = holds.holdCredits();
    answer("auth_sign_in", signedIn());
    w.press("signInButton");
    ASSERT_TRUE(waitFor([&] { return newFetch->entered() == 1; }));

    // Only the old fetch is released with 999 while the new one still waits. If its result were
    // accepted, the chip would show "999 credits" instead of the waiting text.
    answer("credits_balance", credits(999));
    oldFetch->release();
    QTest::qWait(150);
    w.settle();
    EXPECT_EQ(w.text("creditsChipValue"), "Checking\u2026");
    // The new fetch must still be able to deliver after the old result has been dropped.
    answer("credits_balance", credits(12));
    newFetch->release();
    ASSERT_TRUE(waitFor([&] { return w.text("creditsChipValue") == "12 credits"; }));
}

TEST_F(ProfileView, CreditResultsApplyInRequestOrder) {
    AccountHolds holds;
    answer("auth_status", signedIn());
    auto first = holds.holdCredits();
    SettingsWindow w;
    ASSERT_TRUE(waitFor([&] { return first->entered() == 1; }));
    // Leaving the tab and returning sends a second request while the first is still held, this
    // time within one sign-in.
    auto second = holds.holdCredits();
    w.chooseTab("General");
    w.chooseTab("Profile");
    ASSERT_TRUE(waitFor([&] { return second->entered() == 1; }));
    answer("credits_balance", credits(300));
    second->release();
    ASSERT_TRUE(waitFor([&] { return w.text("creditsChipValue") == "300 credits"; }));
    // The older request ends last, with 5. It must not replace the 300 of the newer one, so the
    // order of the requests decides and not the order of arrival.
    answer("credits_balance", credits(5));
    first->release();
    // That nothing changes has no signal to wait for, so the late result gets a fixed time in
    // which it could do harm.
    QTest::qWait(150);
    w.settle();
    EXPECT_EQ(w.text("creditsChipValue"), "300 credits");
}

TEST_F(ProfileView, TheDashboardOpensOnlyWhenSignedIn) {
    std::vector<std::string> opened;
    // Replaces the opening of addresses while it is in scope: the address is recorded, success is
    // reported and no browser starts. The list is declared first because the opener holds a
    // reference to it.
    ve_core::ScopedUrlOpener opener([&](std::string_view url) -> ve_core::expected<void, std::string> {
        opened.emplace_back(url);
        return {};
    });
    {
        SettingsWindow w;
        EXPECT_FALSE(w.find("openDashboard")->isEnabled());
        // The click is sent although the button is disabled, to show that the disabled state
        // really stops the action and is not only drawn.
        click(w.window(), w.find("openDashboard"));
        w.settle();
        EXPECT_TRUE(opened.empty());
    }
    answer("auth_status", signedIn());
    SettingsWindow w;
    EXPECT_TRUE(w.find("openDashboard")->isEnabled());
    w.press("openDashboard");
    // Comparing the whole list checks the address and also that one press opens it once.
    EXPECT_EQ(opened, (std::vector<std::string>{ve_core::services::account_web_url() + "/dashboard"}));
}

TEST_F(ProfileView, EngineTextsAreNeverMarkup) {
    // All three texts look like markup, and the plan even names an image that a rich-text item
    // would try to load.
    answer("auth_status", signedIn("<i>mail</i>", "<b>x</b>", "<img src=\"http://127.0.0.1:1/x.png\">"));
    SettingsWindow w;
    EXPECT_EQ(w.text("profileName"), "<b>x</b>");
    // The tags count as characters: three, one and four make eight.
    EXPECT_EQ(w.text("profileName").size(), 8);
    for (const char* name : {"profileName", "profileEmail", "planChipValue", "avatarInitials", "creditsChipValue"}) {
        EXPECT_EQ(w.find(name)->property("textFormat").toInt(), 0) << name;  // Text.PlainText
    }
    // The rendered name is as wide as its eight characters in plain text.
    EXPECT_GT(w.find("profileName")->property("contentWidth").toDouble(), 30);
}

// Saves pictures of the signed-out, signed-in and project views. They are not compared with
// anything here; the only check is that the balance has arrived before the second one is taken.
TEST_F(ProfileView, PicturesOfTheProfileAndProjectTabs) {
    {
        SettingsWindow w;
        w.save("profile-out.png");
    }
    answer("auth_status", signedIn("ada@example.com", "Ada Lovelace", "pro"));
    answer("credits_balance", credits(12));
    {
        SettingsWindow w;
        ASSERT_TRUE(waitFor([&] { return w.text("creditsChipValue") == "12 credits"; }));
        w.settle();
        w.save("profile-in.png");
        w.chooseTab("Project");
        w.save("project.png");
    }
}

TEST_F(ProfileView, RepeatedOpeningsWithAFetchHeldDropTheLateResults) {
    AccountHolds holds;
    answer("auth_status", signedIn());
    auto gate = holds.holdCredits();
    // Each pass opens a window, lets its fetch reach the gate and closes the window with the fetch
    // still waiting, so twenty results are outstanding after the loop.
    for (int i = 0; i < 20; ++i) {
        SettingsWindow w;
        // The count grows by one with each window. Without this wait a window could close before
        // its fetch had begun, and there would be no late result to drop.
        ASSERT_TRUE(waitFor([&] { return gate->entered() == i + 1; }));
        w.setShown(false);
    }
    // A window opened now gets its own answer...
    holds.passCredits();
    answer("credits_balance", credits(7));
    SettingsWindow open;
    ASSERT_TRUE(waitFor([&] { return open.text("creditsChipValue") == "7 credits"; }));
    // ...and keeps it when the twenty held fetches of the closed windows come back
    // with another one.
    answer("credits_balance", credits(42));
    gate->release();
    // Twenty held calls and the one of the open window make 21.
    ASSERT_TRUE(waitFor([&] { return countCalls("credits_balance") >= 21; }));
    // The calls may be counted before their results reach the main thread, so there is a pause and
    // then a last round of events before the text is checked.
    QTest::qWait(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(open.text("creditsChipValue"), "7 credits");
}

// Runs a separate program, because quitting can only be observed from outside the process that
// quits. The probe prints "closing" when it begins to quit, and the test then waits for it to end.
TEST_F(ProfileView, QuittingWhileASignInWaitsEndsPromptly) {
    QProcess child;
    child.setProgram(QString::fromUtf8(KESTROVA_SETTINGS_QUIT_PROBE));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer sinceClose;
    // Ends when the child reports closing or has already stopped, so a child that fails early does
    // not use up the whole wait.
    ASSERT_TRUE(waitFor([&] {
        child.waitForReadyRead(50);
        if (child.readAllStandardOutput().contains("closing")) {
            sinceClose.start();
            return true;
        }
        return child.state() == QProcess::NotRunning;
    }));
    // The timer is started only when "closing" has been read, so an invalid timer means that the
    // child stopped or hung before that point.
    ASSERT_TRUE(sinceClose.isValid()) << child.readAllStandardError().toStdString();
    // The sign-in never returns, so a program that waited for it would never end;
    // the minute only tells that from a slow machine. (It may have ended already,
    // in which case waiting reports false.)
    ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(60'000));
    // A crash is told apart from a return first, since the exit code means something only after a
    // normal exit.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace kestrova::settings::testing
