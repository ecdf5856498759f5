#pragma once

#include <functional>

namespace pelq {

struct PlatformServices;

// The whole program: one window per user (a second start shows the running window and
// leaves), one owner of the connection per user, and an exit that always disconnects.
// adjust may replace platform services before anything uses them (a build pointing its
// outside services elsewhere); the program itself passes none.
int runProgram(int argc, char *argv[], const std::function<void(PlatformServices &)> &adjust = {});

}  // namespace pelq
