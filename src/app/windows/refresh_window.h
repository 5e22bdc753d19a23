// "Refresh download address": a new address for a download, checked on a short-lived thread
// before it replaces the old one (refresh_check.h starts the check; the frame logic handles the
// answer).
#pragma once

#include "app/core/app_state.h"
#include "app/core/refresh_check.h"
