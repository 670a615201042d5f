#pragma once
// The stored form of a movable list, after the container record's header:
//
//   value part  LEB128 n, then the n visible values in compact form, in list order
//               (read alone by read_list_value, shared with plain lists)
//   state part  peer table: LEB128 p, p peers as 8 bytes little-endian, in order of
//               first use along the item walk; then LEB128 4 and four column groups,
//               each a LEB128 column count and that many length-prefixed columns:
//     records      dead_count (delta run-length u64), item_is_element (bool runs),
//                  element_is_value (bool runs). Record 0 holds the dead items before
//                  the first visible one (its flags are true and unread); record i
//                  stands for the i-th visible item and the dead items after it.
//     item ids     peer index (delta u64), counter (delta i32), lamport − counter
//                  (delta i32, wrapping): one row per item, dead ones included
//     element ids  peer index (delta u64), lamport (delta u32): one row per visible
//                  item whose element id is not its item's (peer, lamport)
//     value ids    the same, one row per element whose value was written by another
//                  atom than the one that made the element
//
// The writer and reader are MovableListState::write_snapshot and from_snapshot.
#include "vesk/containers/list/list_state.hpp"
#include "vesk/containers/movable_list/state.hpp"
