// A primitive that reaches up into the codec layer: the layering check must refuse it.
#include "vesk/primitives/id.hpp"
#include "vesk/history/version/frontiers.hpp"
