/*
 * Lets a test decide when a preview build finishes and then read what reached the player. The
 * builder parks each callback until the test completes it with a composition or with none, and
 * whatever the session then does to the player is recorded in public fields. Those records keep
 * growing, so a test that checks one step on its own clears them first.
 */
#pragma once
// Stand-ins for the preview's builder and player, and hooks that note their calls.
#include "editor_model/session/preview_builder.hpp"
#include "editor_model/session/preview_player.hpp"
#include "editor_model/session/session_hooks.hpp"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::editor_model::testing {

struct FakeComposition final : BuiltComposition {
    explicit FakeComposition(int serial) : serial(serial) {}
    int serial;
};

// Builds only when the test says so, in any order.
class FakeBuilder final : public PreviewBuilder {
public:
    void build(std::function<void(CompositionHandle)> done) override {
        pending.push_back(std::move(done));
        ++requests;
    }

    // Completes the build at `index` among those still pending, with a new
    // composition or with none.
    CompositionHandle complete(std::size_t index = 0, bool withComposition = true) {
        // The callback leaves the queue before it runs, because it may ask for another build and
        // so push to `pending`. Later entries move down by one: with two waiting, complete(1) and
        // then complete(0) finishes the newer one first. An index past the end throws from at().
        auto done = std::move(pending.at(index));
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
        // A new object for each build, so a test can tell two builds apart by comparing handles.
        // `serial` stays as it was when none is made.
        CompositionHandle made = withComposition ? std::make_shared<FakeComposition>(++serial) : nullptr;
        done(made);
        return made;
    }
    // Also completes builds that the callbacks ask for while it runs.
    void completeAll() {
        while (!pending.empty()) complete(0);
    }

    std::deque<std::function<void(CompositionHandle)>> pending;
    int requests = 0;
    int serial = 0;
};

// Holds items by id and notes what was done to them. Seeks finish at once unless
// `holdSeeks` is set.
class FakePlayer final : public PreviewPlayer {
public:
    std::optional<ItemId> currentItem() const override { return current; }
    void replaceCurrentItem(const CompositionHandle& composition) override {
        if (composition) {
            // Ids are not reused, not even after the player was emptied, so a different id proves
            // that a new item was installed.
            current = nextId++;
            currentComposition = composition;
        } else {
            current.reset();
            currentComposition.reset();
        }
        ++replacements;
        events.push_back("replace");
    }
    void applyLook(const CompositionHandle& look) override {
        // A look with no item to put it on leaves no trace in `looks` or `events`.
        if (!current) return;
        looks.push_back({*current, look});
        events.push_back("look");
    }
    void seekExact(std::int64_t ticks, std::function<void()> done) override {
        seeks.push_back(ticks);
        events.push_back("seek");
        if (holdSeeks) {
            // A held callback runs only if the test calls it from `heldSeeks`; the seek itself is
            // already noted above.
            heldSeeks.push_back(std::move(done));
        } else if (done) {
            done();
        }
    }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    double currentTime() const override { return 0; }

    std::optional<ItemId> current;
    CompositionHandle currentComposition;
    ItemId nextId = 1;
    int replacements = 0;
    std::vector<std::pair<ItemId, CompositionHandle>> looks;
    std::vector<std::int64_t> seeks;
    std::vector<std::string> events;
    bool holdSeeks = false;
    std::vector<std::function<void()>> heldSeeks;
    bool playing = false;
};

class RecordingHooks final : public SessionHooks {
public:
    bool readChats(const QString&) override {
        calls.push_back("readChats");
        return chatsReadable;
    }
    void loadAiIndexed() override { calls.push_back("loadAiIndexed"); }
    void restoreLatestChat() override { calls.push_back("restoreLatestChat"); }
    void refreshVcs() override { calls.push_back("refreshVcs"); }
    void persistCurrentChat() override { calls.push_back("persistCurrentChat"); }

    std::vector<std::string> calls;
    bool chatsReadable = false;
};

}  // namespace kestrova::editor_model::testing
