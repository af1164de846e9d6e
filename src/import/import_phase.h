// The import phase of IMPORT: the bundles unpacked, every packet of WORK
// tossed, the last conference base closed, the special base closed.
#pragma once

#include "frame/run.h"
#include "import/tosser.h"

namespace marlvex::import {

int import_phase(frame::Run& run, ImportState& state);

}  // namespace marlvex::import
