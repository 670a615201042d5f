#pragma once
// What the editor asks of the versions, collaboration and review code. The
// defaults are the least the editor needs until those views are built.
#include "versions/collab_poll_target.hpp"

namespace kestrova::versions {

class ReviewController;

class VersionsHooks {
public:
    virtual ~VersionsHooks() = default;

    // Every 1.5 s, session or not: the engine's media sync depends on this call, and
    // the presence ticker reads the state it stores.
    virtual void pollCollab(CollabPollTarget& editor);
    // The share button's request for a review link of the current cut: the attached
    // review controller exports it and hands it to the review host.
    virtual void startReviewExport(bool forceNew);
    // The editor's review controller; it outlives every call the editor makes here.
    void attachReview(ReviewController* review) { review_ = review; }

private:
    ReviewController* review_ = nullptr;
};

}  // namespace kestrova::versions
