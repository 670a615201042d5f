// Asio's compiled parts, built once here rather than in every unit that includes
// Asio (ASIO_SEPARATE_COMPILATION is set for everything that links ve_core).
#include <asio/impl/src.hpp>
