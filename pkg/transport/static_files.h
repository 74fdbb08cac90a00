// Serving a folder of files under a path prefix, never leaving the folder.
#pragma once

#include <string>
#include <string_view>

#include "pkg/transport/http_server.h"

namespace pos::transport {

// Serves the files below `root` for GET and HEAD "<prefix>/<path>": a missing file answers 404
// and folders are never listed. A request for a file named "index.html" is redirected to its
// folder (query kept); a folder's own path ("<prefix>/sub/") answers that folder's index.html; a
// folder without the trailing "/" is redirected to it, a file with one to the file. ".." parts
// never climb above `root`; a path that resolves outside it through a link, and any absolute
// link, answers 404.
void ServeStatic(HttpServer& server, const std::string& prefix, const std::string& root);

// The content type for a file name, by its extension ("application/octet-stream" when unknown).
std::string_view ContentTypeFor(std::string_view name);

}  // namespace pos::transport
