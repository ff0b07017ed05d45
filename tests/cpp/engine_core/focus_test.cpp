#include "input_fixture.h"

using namespace input_fixture;

TEST(Focus, TabOrderTable) {
  // Candidates: tab index 2, 1, 0, 0 in tree order; a -1 and an invisible one are skipped.
  Fixture f;
  const NodeId t2 = f.focusable(f.root, at(0, 0, 10, 10), 2);
  const NodeId z1 = f.focusable(f.root, at(0, 20, 10, 10), 0);
  const NodeId t1 = f.focusable(f.root, at(0, 40, 10, 10), 1);
  f.focusable(f.root, at(0, 60, 10, 10), -1);
  const NodeId hidden = f.focusable(f.root, at(0, 80, 10, 10));
  f.t.get_mut(hidden)->visible = false;
  const NodeId z2 = f.field(f.root, at(0, 100, 10, 10), "");  // focusable through its actions
  f.lay_out();
  struct Step {
    bool backward;
    NodeId expect;
  };
  const Step steps[] = {{false, t1}, {false, t2}, {false, z1}, {false, z2},
                        {false, t1}, {true, z2},  {true, z1}};
  for (const auto& s : steps) {
    const NodeId old = f.t.focused;
    const auto r = f.t.move_focus(f.root, s.backward);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, old);
    EXPECT_EQ(r->second, s.expect);
    EXPECT_EQ(f.t.focused, s.expect);
  }
  // Shift+Tab with nothing focused takes the last candidate.
  f.t.clear_focus();
  EXPECT_EQ(f.t.move_focus(f.root, true)->second, z2);
  // set_focus_to on the focused node, or a stale one, changes nothing.
  EXPECT_FALSE(f.t.set_focus_to(z2));
  f.t.remove(z1);
  EXPECT_FALSE(f.t.set_focus_to(z1));
  EXPECT_EQ(f.t.clear_focus()->first, z2);
  EXPECT_FALSE(f.t.clear_focus());
}

TEST(Focus, EqualTabIndexesKeepDocumentOrder) {
  // Document order a, its child b, then c, placed bottom to top so that
  // neither position nor a reversed tie passes.
  for (std::int32_t index : {0, 3}) {
    SCOPED_TRACE(index);
    Fixture f;
    const NodeId a = f.focusable(f.root, at(0, 200, 50, 50), index);
    const NodeId b = f.focusable(a, at(0, -100, 10, 10), index);
    const NodeId c = f.focusable(f.root, at(0, 0, 10, 10), index);
    f.lay_out();
    for (NodeId expect : {a, b, c, a}) EXPECT_EQ(f.t.move_focus(f.root, false)->second, expect);
    for (NodeId expect : {c, b, a}) EXPECT_EQ(f.t.move_focus(f.root, true)->second, expect);
  }
}

TEST(Focus, NothingFocusableClearsAndSingleCandidateStays) {
  Fixture f;
  f.box(f.root, at(0, 0, 10, 10));
  f.lay_out();
  EXPECT_FALSE(f.t.move_focus(f.root, false));
  const NodeId only = f.focusable(f.root, at(0, 0, 10, 10));
  f.t.set_focus_to(only);
  EXPECT_FALSE(f.t.move_focus(f.root, false));  // wraps to itself
  f.t.get_mut(only)->access.mut().tab_index = -1;
  const auto r = f.t.move_focus(f.root, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, NodeId::none());
}

TEST(Focus, ScopesOfLayers) {
  Fixture f;
  const NodeId outside = f.focusable(f.root, at(0, 0, 10, 10));
  const NodeId layer = f.box(NodeId::none(), at(100, 100, 100, 100));
  const NodeId in1 = f.focusable(layer, at(0, 0, 10, 10));
  const NodeId in2 = f.focusable(layer, at(0, 20, 10, 10));
  f.t.show_layer(f.root, layer, {});
  f.lay_out();
  // From outside every layer, Tab never enters one.
  f.t.set_focus_to(outside);
  EXPECT_FALSE(f.t.move_focus(f.root, false));
  // Inside a non-modal layer, Tab cycles within it.
  f.t.set_focus_to(in1);
  EXPECT_EQ(f.t.move_focus(f.root, false)->second, in2);
  EXPECT_EQ(f.t.move_focus(f.root, false)->second, in1);
  // A modal layer is the scope whatever holds focus.
  const NodeId dialog = f.box(NodeId::none(), at(0, 0, 50, 50));
  const NodeId d1 = f.focusable(dialog, at(0, 0, 10, 10));
  OverlayMeta m;
  m.modal = true;
  f.t.show_layer(f.root, dialog, m);
  f.lay_out();
  f.t.set_focus_to(outside);
  EXPECT_EQ(f.t.move_focus(f.root, false)->second, d1);
}

TEST(Focus, FocusScrollsIntoViewAndPressCancel) {
  Fixture f;
  const NodeId sv = f.scroll_view(f.root, at(0, 0, 100, 100), 0);
  f.t.remove(f.t.get(sv)->children.front());
  const NodeId content = f.box(sv, sized(100, 1000));
  const NodeId target = f.focusable(content, at(0, 500, 50, 40));
  f.lay_out();
  f.t.set_focus_to(target);
  EXPECT_DOUBLE_EQ(f.offset(sv), 440);  // its end aligned with the view's end
  f.t.dispatch(f.root,
               engine_core::input::PointerDown{engine_core::input::PointerButton::Primary, 5, 5});
  f.t.set_pointer_capture(content);
  EXPECT_TRUE(f.t.cancel_press());
  EXPECT_EQ(f.t.capture, NodeId::none());
  EXPECT_FALSE(f.t.cancel_press());
}
