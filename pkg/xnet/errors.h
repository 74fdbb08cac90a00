// The fixed errors of the proxy link's transport.
#pragma once

#include "pkg/base/error.h"

namespace pos::xnet {

// The session is closed, or closed while a request was queued or waiting.
inline const Error SessionClosedErr = Error::Sentinel("[Session] Session Closed");
// The message was not queued within the time limit.
inline const Error SessionBlockedErr = Error::Sentinel("[Session] Session Blocked");
// The message was sent but no reply came within the time limit.
inline const Error RequestTimeoutErr = Error::Sentinel("[session] request timeout");

// The message would make a frame longer than the session's maximum (which the peer's reader also
// applies); it is not sent.
inline const Error FrameTooLargeErr = Error::Sentinel("[Session] Frame Too Large");

// A full read or write did not finish before its deadline.
inline const Error ErrIOTimeout = Error::Sentinel("i/o timeout");
// The peer ended the stream.
inline const Error ErrEOF = Error::Sentinel("EOF");

}  // namespace pos::xnet
