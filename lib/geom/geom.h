// The whole geometry library in one include.
#pragma once

#include "geom/affine.h"
#include "geom/arc.h"
#include "geom/number.h"
#include "geom/path.h"
#include "geom/path_ops.h"
#include "geom/point.h"
#include "geom/segment.h"
#include "geom/shapes.h"
#include "geom/stroke.h"
