// Starting a program that the station does not wait for (the updaters), and reaping it later.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace pos::utils {

// Starts `program` with `args` in the folder `dir`, with null standard streams and in a process
// group of its own, and returns at once. Programs started this way that have ended since are
// reaped here and by ReapUnwaited.
std::expected<pid_t, std::error_code> StartUnwaited(const std::string& program,
                                                    std::vector<std::string> args,
                                                    const std::string& dir);

// Reaps the programs of StartUnwaited that have ended.
void ReapUnwaited();

}  // namespace pos::utils
