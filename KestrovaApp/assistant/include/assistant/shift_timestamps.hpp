#pragma once
#include <QString>

namespace kestrova::assistant {

// Moves every m:ss, mm:ss, h:mm:ss and hh:mm:ss timestamp in `text` forward by
// `seconds` (rounded to a whole second, halves away from zero), so that times an
// answer gives within one window of a clip name times in the whole clip. A shift
// that rounds to 0 or less, or is not a finite number that fits, changes nothing.
// Reads no state; any thread.
QString shiftTimestamps(const QString& text, double seconds);

}  // namespace kestrova::assistant
