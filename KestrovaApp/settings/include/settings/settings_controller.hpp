#pragma once
// The state of one presentation of the settings window: the selected tab, the
// preferences being edited, the sign-in state and the credits. Made when the
// window opens and destroyed when it closes, so nothing survives a close.
#include "kestrova/ve_ffi/records.hpp"
#include "settings/settings_tab.hpp"
#include "settings/stepper_states.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace kestrova::settings {

class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString tabSubtitle READ tabSubtitle NOTIFY tabChanged)
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    Q_PROPERTY(QString footerText READ footerText CONSTANT)

    Q_PROPERTY(QVariantMap s READ sMap NOTIFY sChanged)
    Q_PROPERTY(QString resLabel READ resLabel NOTIFY sChanged)
    Q_PROPERTY(QString frameRateLabel READ frameRateLabel NOTIFY sChanged)
    Q_PROPERTY(QString videoModelLabel READ videoModelLabel NOTIFY sChanged)
    Q_PROPERTY(QVariantMap steppers READ steppers NOTIFY sChanged)
    Q_PROPERTY(bool saveError READ saveError NOTIFY saveErrorChanged)

    Q_PROPERTY(QVariantMap status READ statusMap NOTIFY statusChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY statusChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged)
    Q_PROPERTY(QString authError READ authError NOTIFY authErrorChanged)
    Q_PROPERTY(bool canClose READ canClose NOTIFY signingInChanged)

    Q_PROPERTY(bool creditsKnown READ creditsKnown NOTIFY profileChanged)
    Q_PROPERTY(QString initials READ initialsText NOTIFY profileChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY profileChanged)
    Q_PROPERTY(QString displayPlan READ displayPlanText NOTIFY profileChanged)
    Q_PROPERTY(QString creditsSummary READ creditsSummaryText NOTIFY profileChanged)
    // 0 fine, 1 low, 2 out; always 0 while no credits are known.
    Q_PROPERTY(int creditLevel READ creditLevel NOTIFY profileChanged)
    Q_PROPERTY(QString creditNotice READ creditNoticeText NOTIFY profileChanged)

public:
    // Reads the preferences, then the sign-in state, then the engine's version.
    explicit SettingsController(QObject* parent = nullptr);
    ~SettingsController() override;

    QString tab() const;
    void setTab(const QString& raw);
    SettingsTab currentTab() const { return tab_; }
    QString tabSubtitle() const;
    QVariantList tabs() const;
    QString footerText() const { return footerText_; }

    const ve_ffi::FfiSettings& settings() const { return s_; }
    QVariantMap sMap() const;
    QString resLabel() const;
    QString frameRateLabel() const;
    QString videoModelLabel() const;
    QVariantMap steppers() const;
    bool saveError() const { return saveError_; }

    const ve_ffi::FfiAuthStatus& status() const { return status_; }
    QVariantMap statusMap() const;
    bool signedIn() const { return status_.signed_in; }
    bool signingIn() const { return signingIn_; }
    bool signingOut() const { return signingOut_; }
    QString authError() const;
    bool canClose() const { return !signingIn_; }
    const std::optional<ve_ffi::FfiCredits>& credits() const { return credits_; }

    bool creditsKnown() const { return credits_.has_value(); }
    QString initialsText() const;
    QString displayName() const;
    QString displayPlanText() const;
    QString creditsSummaryText() const;
    int creditLevel() const;
    QString creditNoticeText() const;

    // The one write path: stores `updated` and sends it whole to the engine. A
    // refused record is taken back, logged once and flagged until the next good save.
    void save(ve_ffi::FfiSettings updated);

    // One field by its camel-case name: the toggles, segments and menus.
    Q_INVOKABLE void setField(const QString& field, const QVariant& value);
    Q_INVOKABLE void setResolution(int width, int height);
    // `kind` is uiScale, saveInterval, recentProjects or musicDuration.
    Q_INVOKABLE void step(const QString& kind, bool plus);

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void fetchCredits();
    Q_INVOKABLE void openDashboard();

signals:
    void tabChanged();
    void sChanged();
    void saveErrorChanged();
    void statusChanged();
    void signingInChanged();
    void signingOutChanged();
    void authErrorChanged();
    void profileChanged();

private:
    void setStatus(ve_ffi::FfiAuthStatus status);
    void setCredits(std::optional<ve_ffi::FfiCredits> credits);
    void setAuthError(std::optional<QString> error);
    void setSaveError(bool on);
    void finishSignIn(std::optional<ve_ffi::FfiAuthStatus> result);
    void finishSignOut();
    void finishCredits(std::uint64_t request, std::uint64_t epoch, std::optional<ve_ffi::FfiCredits> result);

    SettingsTab tab_ = SettingsTab::profile;
    ve_ffi::FfiSettings s_;
    ve_ffi::FfiAuthStatus status_;
    bool signingIn_ = false;
    bool signingOut_ = false;
    std::optional<QString> authError_;
    std::optional<ve_ffi::FfiCredits> credits_;
    bool saveError_ = false;
    QString footerText_;

    // Credit requests are numbered; a result older than one already applied, or
    // started before the latest sign-in or sign-out finished, is dropped.
    std::uint64_t nextCreditRequest_ = 0;
    std::uint64_t lastAppliedCredits_ = 0;
    std::uint64_t accountEpoch_ = 0;
};

}  // namespace kestrova::settings
