#pragma once
// One repository file offered for grounding a demo, with the user's choice.
#include "kestrova/ve_ffi/records.hpp"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace kestrova::demos {

struct RepoFileItem {
    QUuid id;     // new for every listing
    QString rel;  // relative to the repository, "/" between folders
    std::uint64_t bytes = 0;
    bool suggested = false;
    bool selected = false;

    // A fresh id, selected when the engine suggests it.
    static RepoFileItem fromFfi(const ve_ffi::FfiRepoFile& file);
    // The text after the last "/", or the whole path.
    QString name() const;

    friend bool operator==(const RepoFileItem&, const RepoFileItem&) = default;
};

}  // namespace kestrova::demos
