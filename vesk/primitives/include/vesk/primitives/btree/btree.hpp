#pragma once
// The generic B-tree with every operation.
#include "vesk/primitives/btree/model.hpp"
#include "vesk/primitives/btree/alloc.hpp"
#include "vesk/primitives/btree/cache.hpp"
#include "vesk/primitives/btree/check.hpp"
#include "vesk/primitives/btree/drain.hpp"
#include "vesk/primitives/btree/insert.hpp"
#include "vesk/primitives/btree/iter.hpp"
#include "vesk/primitives/btree/query.hpp"
#include "vesk/primitives/btree/rebalance.hpp"
#include "vesk/primitives/btree/split_push.hpp"
