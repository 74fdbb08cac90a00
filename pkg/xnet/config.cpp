/*
 * Gives the settings left at zero their defaults; since zero means unset, a caller cannot ask for
 * a zero timeout or queue size, and negative values stay as they are.
 */
#include "pkg/xnet/config.h"

namespace pos::xnet {

void SessionCfg::FillDefaults() {
  if (ReadDeadLine.count() == 0) ReadDeadLine = kDefaultReadDeadLine;
  if (WriteDeadLine.count() == 0) WriteDeadLine = kDefaultWriteDeadLine;
  if (MaxMsgSize == 0) MaxMsgSize = kDefaultMaxMsgSize;
  if (MaxAttempts == 0) MaxAttempts = kDefaultMaxAttempts;
  if (SendChSize == 0) SendChSize = kDefaultSendChSize;
  if (RecvChSize == 0) RecvChSize = kDefaultRecvChSize;
  if (SendTimeout.count() == 0) SendTimeout = kDefaultSendTimeout;
  if (SyncTimeout.count() == 0) SyncTimeout = kDefaultSyncTimeout;
}

}  // namespace pos::xnet
