// The fixed errors of reading frames from a byte stream.
#pragma once

#include "pkg/base/error.h"

namespace pos::coding {

// The announced frame length exceeds the reader's maximum; nothing of the body was read.
inline const Error DataLenErr = Error::Sentinel("receive data length error");

// The announced frame length is too small for the frame's own header.
inline const Error ErrMessageTooShort = Error::Sentinel("message too short");

}  // namespace pos::coding
