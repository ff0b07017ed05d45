// Terminal support: pseudo-terminal sessions, the screen emulator and key bytes.
#pragma once

#include "term/cell.h"
#include "term/keys.h"
#include "term/pty.h"
#include "term/screen.h"
