// Every test of this executable runs in a per-user sandbox.
#include "support/sandbox_environment.hpp"
