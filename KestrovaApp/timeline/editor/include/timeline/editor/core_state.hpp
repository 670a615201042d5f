/*
 * Gives QML one object to bind to for an editor's core state. Playback, zoom, playhead, tab,
 * loading and error values are read from the EditorSession on each call, and the setters pass
 * straight to it, so no second copy can drift. Sign-in, the preferences and the settings overlay's
 * visibility are held here instead. Two free functions convert between a tab and its name.
 */
#pragma once
// An editor's core state: playback, the engine's preferences and sign-in, the
// settings overlay and the update checker, with the session's loading, zoom,
// playhead, tab, composition and pending changes shown as they are in the session.
#include "editor_model/session/editor_session.hpp"
#include "kestrova/ve_ffi/records.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class CoreState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool signedIn READ signedIn WRITE setSignedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(QString trackHeightPref READ trackHeightPref NOTIFY prefsChanged)
    Q_PROPERTY(bool showThumbnails READ showThumbnails NOTIFY prefsChanged)
    Q_PROPERTY(bool showWaveforms READ showWaveforms NOTIFY prefsChanged)
    Q_PROPERTY(QObject* updates READ updates CONSTANT)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(double pxPerSec READ pxPerSec WRITE setPxPerSec NOTIFY pxPerSecChanged)
    Q_PROPERTY(double playhead READ playhead WRITE setPlayhead NOTIFY playheadChanged)
    // "media", "review", "versions", "collab", "properties" or "canvas".
    Q_PROPERTY(QString tab READ tabName WRITE setTabName NOTIFY tabChanged)
    Q_PROPERTY(bool hasComposition READ hasComposition NOTIFY hasCompositionChanged)
    Q_PROPERTY(int changeCount READ changeCount NOTIFY changesChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    // Keeps a reference to the session, which must therefore outlive this object, and takes its
    // own copy of the preferences.
    CoreState(editor_model::EditorSession& session, ve_ffi::FfiSettings prefs, bool signedIn,
              QObject* parent = nullptr);

    bool isPlaying() const { return session_.isPlaying(); }
    void setPlaying(bool on) { session_.setPlaying(on); }
    bool signedIn() const { return signedIn_; }
    void setSignedIn(bool on);
    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool on);
    const ve_ffi::FfiSettings& prefs() const { return prefs_; }
    // Replaces the preferences as a whole. Track height, thumbnails and waveforms share the
    // prefsChanged signal, so one emission makes QML read all three again.
    void setPrefs(ve_ffi::FfiSettings prefs);
    QString trackHeightPref() const { return QString::fromStdString(prefs_.track_height); }
    bool showThumbnails() const { return prefs_.show_thumbnails; }
    bool showWaveforms() const { return prefs_.show_waveforms; }
    // Typed as a plain QObject, so this header needs no knowledge of the checker's class.
    QObject* updates() const;

    bool loaded() const { return session_.loaded(); }
    double pxPerSec() const { return session_.pxPerSec(); }
    void setPxPerSec(double v) { session_.setPxPerSec(v); }
    double playhead() const { return session_.playhead(); }
    void setPlayhead(double v) { session_.setPlayhead(v); }
    // C++ code works with the enum, while QML reads and writes the same tab by name through
    // tabName and setTabName.
    editor_model::EditorTab tab() const { return session_.tab(); }
    void setTab(editor_model::EditorTab tab) { session_.setTab(tab); }
    QString tabName() const;
    void setTabName(const QString& name);
    bool hasComposition() const { return session_.hasComposition(); }
    // Narrowed from the container's size to int, the type the QML property declares.
    int changeCount() const { return static_cast<int>(session_.changes().size()); }
    const QString& loadError() const { return session_.loadError(); }
    const QString& saveError() const { return session_.saveError(); }

signals:
    // QML reads a bound property again only when its signal fires, so a session change that is not
    // passed on here would leave the view showing the old value.
    void isPlayingChanged();
    void signedInChanged();
    void showSettingsChanged();
    void prefsChanged();
    void loadedChanged();
    void pxPerSecChanged();
    void playheadChanged();
    void tabChanged();
    void hasCompositionChanged();
    void changesChanged();
    void loadErrorChanged();
    void saveErrorChanged();

private:
    // Borrowed, not owned.
    editor_model::EditorSession& session_;
    ve_ffi::FfiSettings prefs_;
    bool signedIn_ = false;
    bool showSettings_ = false;
};

// The tab's name as views and tests write it, and back; none for another text.
QString editorTabName(editor_model::EditorTab tab);
// An unknown name gives an empty optional, so callers must check the result before using it as a
// tab.
std::optional<editor_model::EditorTab> editorTabNamed(const QString& name);

}  // namespace kestrova::timeline
