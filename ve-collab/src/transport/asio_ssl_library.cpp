// Asio's compiled TLS parts, built once here (see ve-core/src/asio_library.cpp).
#include <asio/ssl/impl/src.hpp>
