#pragma once
// The file dialogs live with the shared widgets now.
#include "widgets/file_chooser.h"
