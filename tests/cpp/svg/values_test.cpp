/*
 * Checks that parse_color accepts a plain named color and yields a value.
 */
#include <gtest/gtest.h>

#include "svg/svg.h"

namespace {
TEST(SvgValues, Placeholder) { EXPECT_TRUE(zav::svg::parse_color("red").has_value()); }
}  // namespace
