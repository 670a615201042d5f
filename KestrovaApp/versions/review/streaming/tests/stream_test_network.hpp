#pragma once

namespace kestrova::versions::testing {

// True when the program runs in its own network with the two test addresses.
bool& privateNetworkReady();

}  // namespace kestrova::versions::testing
