#pragma once
// The editor's playback control: the one explicit way to move the playhead, play and
// pause, the assistant's playback intents and the transport bar's jumps. Keeps the
// session's playhead and playing flag consistent with its player. Main thread.
#include "editor_model/session/editor_session.hpp"

#include <string>

namespace kestrova::render {

class TransportController {
public:
    // Play within this much of the end starts again from the beginning.
    static constexpr double restartWithin = 0.05;

    explicit TransportController(editor_model::EditorSession& session) : session_(session) {}

    // Holds the time within [0, timeline length] (NaN lands on 0), stores it as the
    // playhead and seeks the player there exactly, without waiting. Never changes
    // the playing state.
    void seekTo(double seconds);
    // Flips the playing state; with a composition, plays (from 0 when at the end) or
    // pauses the player.
    void togglePlay();
    // Seeks, then plays or pauses as asked; never rewinds.
    void applyPlayback(double seconds, bool playing);
    // The transport's jump buttons: always pause, with a composition or without.
    void jumpToStart();
    void jumpToEnd();

    std::string currentTimeText() const;
    std::string durationText() const;

private:
    void stop();

    editor_model::EditorSession& session_;
};

}  // namespace kestrova::render
