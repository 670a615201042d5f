#pragma once
// What the editor asks of the versions, collaboration and review code. The
// defaults are the least the editor needs until those views are built.
#include "versions/collab_poll_target.hpp"

namespace kestrova::versions {

class CollabController;
class ReviewController;

class VersionsHooks {
public:
    virtual ~VersionsHooks() = default;

    // Every 1.5 s, session or not: the engine's media sync depends on this call, and
    // the presence ticker reads the state it stores. With a collaboration controller
    // attached, the controller polls (off the main thread) and reloads the timeline
    // when a collaborator's edit arrived.
    virtual void pollCollab(CollabPollTarget& editor);
    // The share button's request for a review link of the current cut: the attached
    // review controller exports it and hands it to the review host.
    virtual void startReviewExport(bool forceNew);
    // The editor's review controller; it outlives every call the editor makes here.
    void attachReview(ReviewController* review) { review_ = review; }
    // The editor's collaboration controller, under the same terms.
    void attachCollab(CollabController* collab) { collab_ = collab; }

private:
    ReviewController* review_ = nullptr;
    CollabController* collab_ = nullptr;
};

}  // namespace kestrova::versions
