// CHECK: reads MARLVEX.CFG and the files it names and reports every problem
// a run would meet later or pass over in silence, changing nothing: no log,
// no state file, no lock.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "config/reader.h"

namespace marlvex::areas {

// The problems of a configuration that was read, each one line naming the
// host path it looked at. Reads the bases, MARLVEX.CNF and the folders;
// writes nothing.
std::vector<std::string> check_installation(config::Config& cfg, const config::ReadResult& read);

// The CHECK command in the current folder: the findings and a summary line on
// standard output; 0 when there is no problem, 1 otherwise.
int run_check();

}  // namespace marlvex::areas
