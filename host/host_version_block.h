#pragma once
// The version block built into korvane_desk.

#include "engine/version_block.h"

VersionBlock hostVersionBlock();
