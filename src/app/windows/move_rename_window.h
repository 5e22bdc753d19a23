// "Move / Rename": the window draws the new file name and folder; move_rename.h carries out OK.
#pragma once

#include "app/core/app_state.h"
#include "app/core/move_rename.h"
