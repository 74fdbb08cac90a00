// The program's one event library: Boost.Asio with its TLS streams, for every socket, timer,
// descriptor and signal wait. Targets that include this header link pkg_asio, which compiles the
// library's sources (and Boost.Beast's) once for the whole program.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace asio = boost::asio;
