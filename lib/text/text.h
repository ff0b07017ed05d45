// The text library: font collections, styled layouts and their queries.
#pragma once

#include "text/fonts.h"
#include "text/layout.h"
#include "text/utf8.h"
