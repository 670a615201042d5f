/*
 * Changes the list of open renders before signalling, so listeners read the new state; finishing
 * removes every duplicate of the key.
 */
#include "fake_renders.hpp"

namespace kestrova::inspectors::testing {

void FakeRenders::start(const QString& key) {
    keys_.append(key);
    emit reverseRenderingChanged();
}

void FakeRenders::finish(const QString& key) {
    keys_.removeAll(key);
    emit reverseRenderingChanged();
}

}  // namespace kestrova::inspectors::testing
