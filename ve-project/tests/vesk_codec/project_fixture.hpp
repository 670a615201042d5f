#pragma once
// A project with every record kind the document holds, and a walk that flattens a
// document's "project" map into path → value lines for whole-document comparisons.
#include <map>
#include <string>

#include "ve_core/project.hpp"
#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec::testing {

// Media with streams and every cached field; video clips with transforms, filters,
// both transitions, keyframe tracks, effects of every parameter kind and a custom one,
// keep ranges, a mask and a reversed clip (speed −2); audio clips with waveforms and
// fades; text clips with masks; markers with and without comments; a group; and a
// second, empty sequence.
ve_core::Project rich_project();

// What a project read back from a document looks like: no path, no video masks, and
// media paths as valid UTF-8.
ve_core::Project as_stored(ve_core::Project p);

// The map at position i of a record list, and clip i of the first sequence's clip
// list `list_key`.
MapHandler element(const ListHandler& list, std::uint64_t i);
MapHandler clip(const MapHandler& root, std::string_view list_key, std::uint64_t i);
// The first sequence's map.
MapHandler first_sequence(const MapHandler& root);

// Every key, element and text under the root map, each as one "path = value" entry.
std::map<std::string, std::string> walk(const MapHandler& root);

}  // namespace ve_project::vesk_codec::testing
