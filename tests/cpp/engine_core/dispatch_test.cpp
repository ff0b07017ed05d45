#include <cmath>
#include <limits>

#include "input_fixture.h"

using namespace input_fixture;
namespace in = engine_core::input;
namespace oc = engine_core::input::outcome;
using in::PointerButton;

namespace {

in::InputEvent down(double x, double y, PointerButton b = PointerButton::Primary) {
  return in::PointerDown{b, x, y};
}
in::InputEvent up(double x, double y, PointerButton b = PointerButton::Primary) {
  return in::PointerUp{b, x, y};
}
in::InputEvent move(double x, double y) { return in::PointerMove{x, y}; }
in::InputEvent key(in::Key k, bool shift = false) { return in::KeyDown{k, shift}; }

template <class T>
const T* as(const in::DispatchOutcome& o) {
  return std::get_if<T>(&o);
}

}  // namespace

TEST(Dispatch, PressReleaseTable) {
  struct Step {
    double down_x;
    double up_x;
    PointerButton button;
    int expect;  // 0 nothing, 1 click, 2 secondary click
  };
  // A at x 0..100, B at x 100..200, both y 0..50.
  const Step steps[] = {
      {10, 20, PointerButton::Primary, 1},    {10, 150, PointerButton::Primary, 0},
      {10, 20, PointerButton::Secondary, 2},  {10, 20, PointerButton::Middle, 0},
      {150, 150, PointerButton::Primary, 1},  {10, 350, PointerButton::Primary, 0},
      {150, 20, PointerButton::Secondary, 0},
  };
  for (const auto& s : steps) {
    Fixture g;
    const NodeId ga = g.box(g.root, at(0, 0, 100, 50));
    const NodeId gb = g.box(g.root, at(100, 0, 100, 50));
    g.lay_out();
    g.t.dispatch(g.root, down(s.down_x, 10, s.button));
    const auto o = g.t.dispatch(g.root, up(s.up_x, 10, s.button));
    const NodeId expect_node = s.down_x < 100 ? ga : gb;
    SCOPED_TRACE(testing::Message() << "down " << s.down_x << " up " << s.up_x);
    switch (s.expect) {
      case 0:
        EXPECT_TRUE(as<oc::Nothing>(o));
        break;
      case 1:
        ASSERT_TRUE(as<oc::Click>(o));
        EXPECT_EQ(as<oc::Click>(o)->node, expect_node);
        break;
      case 2:
        ASSERT_TRUE(as<oc::SecondaryClick>(o));
        EXPECT_EQ(as<oc::SecondaryClick>(o)->node, expect_node);
        break;
    }
    EXPECT_EQ(g.t.pressed_button, in::kNoButton);
  }
}

TEST(Dispatch, HoverEnterLeaveAndInvisibleParents) {
  Fixture f;
  const NodeId a = f.box(f.root, at(0, 0, 100, 50));
  const NodeId hidden = f.box(f.root, at(200, 0, 100, 100));
  f.box(hidden, at(0, 0, 50, 50));
  f.t.get_mut(hidden)->visible = false;
  f.lay_out();
  auto o = f.t.dispatch(f.root, move(10, 10));
  ASSERT_TRUE(as<oc::Hover>(o));
  EXPECT_EQ(as<oc::Hover>(o)->old_node, NodeId::none());
  EXPECT_EQ(as<oc::Hover>(o)->new_node, a);
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, move(20, 10))));
  o = f.t.dispatch(f.root, move(210, 10));  // the invisible subtree is skipped: the root
  EXPECT_EQ(as<oc::Hover>(o)->new_node, f.root);
  o = f.t.dispatch(f.root, in::PointerLeave{});
  EXPECT_EQ(as<oc::Hover>(o)->new_node, NodeId::none());
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, in::PointerLeave{})));
  // A NaN position changes nothing.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, move(nan, nan))));
}

TEST(Dispatch, PressFocusRules) {
  Fixture f;
  const NodeId card = f.focusable(f.root, at(0, 0, 200, 100));
  const NodeId inner = f.box(card, at(10, 10, 50, 50));
  const NodeId plain = f.box(f.root, at(0, 150, 100, 50));
  const NodeId field = f.field(f.root, at(200, 150, 100, 30), "x");
  f.lay_out();
  // The text_input is focused even though its focusable flag is unset.
  auto o = f.t.dispatch(f.root, down(210, 160));
  ASSERT_TRUE(as<oc::Focus>(o));
  EXPECT_EQ(f.t.focused, field);
  f.t.dispatch(f.root, up(210, 160));
  // A plain box with no focusable ancestor keeps the field focused.
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, down(10, 160))));
  EXPECT_EQ(f.t.focused, field);
  EXPECT_EQ(f.t.pressed, plain);
  f.t.dispatch(f.root, up(10, 160));
  // A box inside a focusable card focuses the card.
  o = f.t.dispatch(f.root, down(20, 20, PointerButton::Secondary));
  ASSERT_TRUE(as<oc::Focus>(o));
  EXPECT_EQ(as<oc::Focus>(o)->old_node, field);
  EXPECT_EQ(f.t.focused, card);
  EXPECT_EQ(f.t.pressed, inner);
  // Middle presses do not move focus.
  f.t.dispatch(f.root, up(20, 20, PointerButton::Secondary));
  f.t.dispatch(f.root, down(210, 160, PointerButton::Middle));
  EXPECT_EQ(f.t.focused, card);
}

TEST(Dispatch, ModalAndDismissibleLayers) {
  Fixture f;
  const NodeId under = f.focusable(f.root, at(0, 0, 100, 100));
  const NodeId sv = f.scroll_view(f.root, at(200, 0, 100, 100), 500);
  const NodeId dialog = f.box(NodeId::none(), at(100, 100, 50, 50));
  const NodeId popup = f.box(NodeId::none(), at(300, 200, 50, 50));
  OverlayMeta modal;
  modal.modal = true;
  modal.dismissible = false;
  f.t.show_layer(f.root, dialog, modal);
  f.lay_out();
  // Outside the modal layer: no press, no focus change, no wheel scrolling.
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, down(10, 10))));
  EXPECT_EQ(f.t.pressed_button, in::kNoButton);
  EXPECT_EQ(f.t.focused, NodeId::none());
  f.t.dispatch(f.root, in::Wheel{250, 50, false, 0, -1});
  EXPECT_EQ(f.offset(sv), 0);
  // Escape does not reach a dismissible layer beneath the modal one.
  f.t.hide_layer(dialog);
  OverlayMeta plain;
  f.t.show_layer(f.root, popup, plain);
  f.t.show_layer(f.root, dialog, modal);
  f.lay_out();
  f.t.dispatch(f.root, key(in::Key::Escape));
  EXPECT_TRUE(f.t.take_pending_dismissals().empty());
  f.t.hide_layer(dialog);
  f.lay_out();
  // A press outside a dismissible layer queues it and does not reach the node below.
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, down(10, 10))));
  EXPECT_EQ(f.t.take_pending_dismissals(), std::vector<NodeId>{popup});
  EXPECT_EQ(f.t.focused, NodeId::none());
  f.t.dispatch(f.root, key(in::Key::Escape));
  EXPECT_EQ(f.t.take_pending_dismissals(), std::vector<NodeId>{popup});
  (void)under;
}

TEST(Dispatch, WheelScrollsFirstScrollableAncestor) {
  Fixture f;
  const NodeId outer = f.scroll_view(f.root, at(0, 0, 200, 200), 0);
  // Replace the outer content with a tall column holding an inner view.
  f.t.remove(f.t.get(outer)->children.front());
  const NodeId column = f.box(outer, sized(200, 1000));
  const NodeId inner = f.scroll_view(column, sized(200, 100), 150);
  f.lay_out();
  f.t.dispatch(f.root, in::Wheel{50, 50, false, 0, -1});  // one line down
  EXPECT_EQ(f.offset(inner), 20);
  f.t.dispatch(f.root, in::Wheel{50, 50, true, 0, -100});
  EXPECT_EQ(f.offset(inner), 50);  // at its end
  f.t.dispatch(f.root, in::Wheel{50, 50, true, 0, -30});
  EXPECT_EQ(f.offset(inner), 50);
  EXPECT_EQ(f.offset(outer), 30);  // passed on
  const double nan = std::numeric_limits<double>::quiet_NaN();
  f.t.dispatch(f.root, in::Wheel{50, 50, true, 0, nan});
  EXPECT_EQ(f.offset(outer), 30);
  // A virtual list scrolls 20 pixels a line, or by the pixels given; the horizontal part of
  // a wheel moves neither it nor a vertical view.
  node::VirtualListState vl;
  vl.item_count = 10;
  vl.sizing = node::VirtualListState::Fixed{20};
  const NodeId list = f.add(f.root, std::move(vl), at(250, 0, 100, 100));
  f.lay_out();
  f.t.dispatch(f.root, in::Wheel{300, 50, false, 0, -2});
  EXPECT_EQ(f.offset(list), 40);
  f.t.dispatch(f.root, in::Wheel{300, 50, true, 0, 15});
  EXPECT_EQ(f.offset(list), 25);
  f.t.dispatch(f.root, in::Wheel{300, 50, false, -3, 0});
  EXPECT_EQ(f.offset(list), 25);
  f.t.dispatch(f.root, in::Wheel{50, 50, false, -3, 0});
  EXPECT_EQ(f.offset(outer), 30);
  EXPECT_EQ(f.offset(inner), 50);
}

TEST(Dispatch, ThumbDragMovesOffsetAndRemovalClearsState) {
  Fixture f;
  const NodeId sv = f.scroll_view(f.root, at(0, 0, 100, 100), 1000);
  f.lay_out();
  // Thumb: x 94..98, y 2..34 at offset 0.
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, down(96, 10))));
  EXPECT_EQ(f.t.thumb_drag, sv);
  EXPECT_EQ(f.t.pressed_button, in::kNoButton);
  f.t.dispatch(f.root, move(96, 42));  // 32 px of 64 -> half of 900
  EXPECT_DOUBLE_EQ(f.offset(sv), 450);
  f.t.dispatch(f.root, move(96, 500));
  EXPECT_DOUBLE_EQ(f.offset(sv), 900);
  f.t.dispatch(f.root, up(0, 290));
  EXPECT_EQ(f.t.thumb_drag, NodeId::none());
  f.t.dispatch(f.root, move(96, 10));
  EXPECT_DOUBLE_EQ(f.offset(sv), 900);

  // Removal forgets every piece of state naming the removed nodes.
  const NodeId b = f.focusable(f.root, at(200, 0, 50, 50));
  f.lay_out();
  f.t.dispatch(f.root, down(210, 10));
  f.t.set_pointer_capture(b);
  EXPECT_EQ(f.t.focused, b);
  f.t.dispatch(f.root, move(210, 10));
  EXPECT_EQ(f.t.hovered, b);
  f.t.remove(b);
  EXPECT_EQ(f.t.focused, NodeId::none());
  EXPECT_EQ(f.t.hovered, NodeId::none());
  EXPECT_EQ(f.t.capture, NodeId::none());
  EXPECT_EQ(f.t.pressed, NodeId::none());
  EXPECT_EQ(f.t.pressed_button, in::kNoButton);
  f.t.dispatch(f.root, down(96, 80));  // grab the thumb at the end
  EXPECT_EQ(f.t.thumb_drag, sv);
  f.t.remove(sv);
  EXPECT_EQ(f.t.thumb_drag, NodeId::none());
}

TEST(Dispatch, KeysTextPreeditResize) {
  Fixture f;
  const NodeId a = f.focusable(f.root, at(0, 0, 50, 50));
  const NodeId field = f.field(f.root, at(0, 100, 200, 30), "ab");
  f.lay_out();
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, key(in::Key::Enter))));
  f.t.set_focus_to(a);
  EXPECT_EQ(as<oc::Click>(f.t.dispatch(f.root, key(in::Key::Space)))->node, a);
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, in::Text{"zz"})));
  f.t.set_focus_to(field);
  auto o = f.t.dispatch(f.root, in::Text{"é"});
  ASSERT_TRUE(as<oc::Change>(o));
  EXPECT_EQ(as<oc::Change>(o)->old_text, "ab");
  EXPECT_EQ(f.t.get(field)->kind.text_input()->text, "abé");
  f.t.dispatch(f.root, in::Preedit{"ka"});
  EXPECT_EQ(f.t.get(field)->kind.text_input()->preedit, std::optional<std::string>("ka"));
  EXPECT_EQ(f.t.get(field)->kind.text_input()->text, "abé");
  f.t.dispatch(f.root, in::Preedit{""});
  EXPECT_FALSE(f.t.get(field)->kind.text_input()->preedit);
  // Enter in a single-line field: no change and no click.
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, key(in::Key::Enter))));
  // Tab is not taken by a single-line field: focus moves.
  EXPECT_TRUE(as<oc::Focus>(f.t.dispatch(f.root, key(in::Key::Tab))));
  f.t.dispatch(f.root, in::Resize{320, 240});
  f.lay_out();
  EXPECT_EQ(f.t.layout(f.root).size.width, 320);
  EXPECT_EQ(f.t.layout(f.root).size.height, 240);
  EXPECT_EQ(as<oc::Click>(f.t.activate(a))->node, a);
}

TEST(Dispatch, PreeditReachesOnlyAFocusedTextField) {
  // Composition text may arrive while nothing has focus (the input method keeps its own
  // state) or while a plain box has it: nothing takes it and nothing else changes.
  Fixture f;
  const NodeId a = f.focusable(f.root, at(0, 0, 50, 50));
  const NodeId field = f.field(f.root, at(0, 100, 200, 30), "ab");
  f.lay_out();
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, in::Preedit{"ka"})));
  f.t.set_focus_to(a);
  EXPECT_TRUE(as<oc::Nothing>(f.t.dispatch(f.root, in::Preedit{"ka"})));
  EXPECT_FALSE(f.t.get(field)->kind.text_input()->preedit);
  EXPECT_EQ(f.t.get(field)->kind.text_input()->text, "ab");
}

TEST(Dispatch, HitShapesRotationAndTransparentText) {
  Fixture f;
  engine_core::canvas::CanvasState cs;
  cs.hit_shape = engine_core::canvas::HitCircle{25, 25, 20};
  const NodeId disc = f.add(f.root, std::move(cs), at(0, 0, 50, 50));
  // A 100 x 20 bar at (200, 100) turned 90 degrees about its centre covers x 240..260, y 60..160.
  const NodeId bar = f.box(f.root, at(200, 100, 100, 20));
  f.t.get_mut(bar)->paint.effects.mut().rotation_deg.set(90);
  const NodeId under = f.box(f.root, at(0, 200, 100, 50));
  const NodeId label = f.text(under, "plain", false, at(0, 0, 100, 50));
  const NodeId picked = f.text(f.root, "pick", true, at(200, 200, 100, 50));
  f.lay_out();
  struct Case {
    double x, y;
    NodeId expect;
  };
  const Case cases[] = {
      {25, 25, disc},   {2, 2, f.root},      // corner of the box, outside the circle
      {250, 150, bar},  {210, 110, f.root},  // inside the turned bar, and where it was
      {10, 210, under}, {210, 210, picked},  // plain text lets the hit through
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.t.hit_test(f.root, c.x, c.y), c.expect) << c.x << "," << c.y;
  }
  (void)label;
}
