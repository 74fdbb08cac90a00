// Settings of a proxy-link session and of a client connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pos::xnet {

using Duration = std::chrono::milliseconds;

inline constexpr Duration kDefaultReadDeadLine = std::chrono::seconds(60);
inline constexpr Duration kDefaultWriteDeadLine = std::chrono::seconds(60);
inline constexpr uint32_t kDefaultMaxMsgSize = 204800;
inline constexpr int kDefaultMaxAttempts = 3;
inline constexpr int kDefaultSendChSize = 10;
inline constexpr int kDefaultRecvChSize = 10;
inline constexpr Duration kDefaultSendTimeout = std::chrono::seconds(20);
// The longest a request waits for its reply (also bounded by the caller's deadline).
inline constexpr Duration kDefaultSyncTimeout = std::chrono::seconds(20);
// The limit of the TCP connection and the TLS handshake together.
inline constexpr Duration kDefaultDialTimeout = std::chrono::seconds(3);

struct SessionCfg {
  Duration ReadDeadLine{0};   // readDeadLine: time for each full read
  Duration WriteDeadLine{0};  // writeDeadLine: time for each full write of a frame
  uint32_t MaxMsgSize = 0;    // maxMsgSize: largest accepted frame length L
  int MaxAttempts = 0;        // maxAttempts: kept; no operation reads it
  int SendChSize = 0;         // sendChSize: capacity of the send queue
  int RecvChSize = 0;         // recvChSize: capacity of the receive queue
  Duration SendTimeout{0};    // sendTimeout: limit of the queue-only sends
  Duration SyncTimeout{0};    // limit of a request's wait for its reply
  bool VerifyCert = true;     // verifyCert: whether the client checks the peer's certificate
  // Extra trusted CA certificates (PEM file) besides the system's; empty for none.
  std::string CaFile;

  // Replaces every zero numeric setting by its default.
  void FillDefaults();
};

struct ClientCfg {
  SessionCfg Session;
  std::string Address;      // host:port of the proxy service
  Duration DialTimeout{0};  // 0 takes kDefaultDialTimeout
};

}  // namespace pos::xnet
