// The contract between the application object and a server it starts and stops.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace pos::transport {

// Where a server serves.
struct Info {
  std::string Schema;   // such as "http"
  std::string Address;  // host and port
};

class Server {
 public:
  virtual ~Server() = default;

  // The server's schema and address.
  virtual pos::transport::Info Info() const = 0;
  // Serves until Stop is called (blocking the calling task). Gives no error when it ended
  // through Stop, the serving error otherwise.
  virtual Status Start(const Context& ctx) = 0;
  // Stops serving at once; may be called from any task, also before Start returned.
  virtual Status Stop() = 0;
};

}  // namespace pos::transport
