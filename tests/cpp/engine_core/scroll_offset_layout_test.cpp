#include <gtest/gtest.h>

#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

namespace {

Style sized(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

}  // namespace

// An offset set before the view's first layout survives it: the content is measured at
// its own size, not at the size it had while it sat in the view's flow.
TEST(ScrollOffsetLayout, FirstLayoutKeepsAnOffsetTheContentAllows) {
  Tree t;
  NodeId root = t.insert(node::ContainerKind{}, {}, sized(300, 300));
  NodeId view = t.insert(node::ScrollViewState{}, {}, sized(200, 100));
  NodeId content = t.insert(node::BoxKind{}, {}, Style{});
  NodeId tall = t.insert(node::BoxKind{}, {}, sized(50, 400));
  ASSERT_TRUE(t.try_add_child(root, view));
  ASSERT_TRUE(t.try_add_child(view, content));
  ASSERT_TRUE(t.try_add_child(content, tall));
  t.get_mut(view)->kind.scroll_view()->offset.value = 34;
  t.compute_layout(root, {AvailableSpace::definite(300), AvailableSpace::definite(300)});
  EXPECT_EQ(t.max_scroll(view), 300.0);
  EXPECT_EQ(t.get(view)->kind.scroll_view()->offset.value, 34.0);
  // Shrinking the content still clamps.
  t.set_layout_style(tall, sized(50, 120));
  t.compute_layout(root, {AvailableSpace::definite(300), AvailableSpace::definite(300)});
  EXPECT_EQ(t.get(view)->kind.scroll_view()->offset.value, 20.0);
}
