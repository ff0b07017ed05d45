#include <cmath>
#include <limits>

#include "engine_core/tree/interaction.h"
#include "input_fixture.h"

using namespace input_fixture;
using engine_core::input::Key;
namespace scroll = engine_core::tree::scroll;

namespace {

NodeId fixed_list(Fixture& f, Style s, std::uint64_t count, double extent) {
  node::VirtualListState vl;
  vl.item_count = count;
  vl.sizing = node::VirtualListState::Fixed{extent};
  return f.add(f.root, std::move(vl), std::move(s));
}

}  // namespace

TEST(Scroll, ThumbGeometry) {
  struct Case {
    double viewport, content, offset;
    scroll::ThumbGeometry expect;
  };
  const Case cases[] = {
      {100, 1000, 0, {96, 32, 2}}, {100, 1000, 900, {96, 32, 66}}, {100, 200, 50, {96, 48, 26}},
      {100, 50, 0, {96, 96, 2}},  // content shorter: thumb fills the track
      {100, 0, 0, {96, 96, 2}},    {4, 1000, 0, {0, 0, 0}},  // no track
      {30, 1000, 0, {26, 26, 2}},                            // never longer than the track
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scroll::thumb_geometry(c.viewport, c.content, c.offset), c.expect)
        << c.viewport << " " << c.content << " " << c.offset;
  }
}

TEST(Scroll, FlingPlans) {
  EXPECT_FALSE(scroll::fling_plan(100, 0, 10000));
  EXPECT_FALSE(scroll::fling_plan(std::numeric_limits<double>::quiet_NaN(), 0, 10000));
  EXPECT_FALSE(scroll::fling_plan(-1000, 0, 10000));  // no room backwards
  const auto p = scroll::fling_plan(1000, 0, 10000);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->distance, 339.5, 1e-9);
  EXPECT_NEAR(p->duration, 0.35 * std::log(1000.0 / 30.0), 1e-9);
  EXPECT_NEAR(p->k, p->duration / 0.35, 1e-12);
  const auto edge = scroll::fling_plan(-1000, 100, 10000);
  ASSERT_TRUE(edge);
  EXPECT_DOUBLE_EQ(edge->distance, -100);
  EXPECT_NEAR(edge->duration, -0.35 * std::log(1 - 0.97 * 100 / 339.5), 1e-9);
  EXPECT_LT(edge->duration, p->duration);
}

TEST(Scroll, FlingAnimatesToTheEdge) {
  Fixture f;
  const NodeId sv = f.scroll_view(f.root, at(0, 0, 100, 100), 300);
  f.lay_out();
  const auto now = engine_core::animation::Clock::now();
  EXPECT_FALSE(f.t.fling_scroll(sv, 0, 100, now));
  ASSERT_TRUE(f.t.fling_scroll(sv, 0, -1000, now));  // finger up: content scrolls down
  std::vector<engine_core::animation::CompletionHandle> done;
  f.t.get_mut(sv)->kind.scroll_view()->offset.tick(now + std::chrono::seconds(5), done);
  EXPECT_DOUBLE_EQ(f.offset(sv), 200);
  f.t.stop_scroll_animation(sv);
  EXPECT_FALSE(f.t.get(sv)->kind.scroll_view()->offset.is_animating());
}

TEST(Scroll, KeysClampAndReportChanges) {
  Fixture f;
  const NodeId sv = f.scroll_view(f.root, at(0, 0, 100, 100), 1000);
  const NodeId short_view = f.scroll_view(f.root, at(200, 0, 100, 100), 50);
  f.lay_out();
  EXPECT_EQ(f.t.max_scroll(short_view), 0);
  EXPECT_FALSE(f.t.can_scroll(short_view, 1));
  EXPECT_FALSE(f.t.can_scroll(short_view, -1));
  struct Step {
    Key key;
    bool changed;
    double offset;
  };
  const Step steps[] = {{Key::ArrowUp, false, 0},     {Key::ArrowDown, true, 40},
                        {Key::PageDown, true, 140},   {Key::End, true, 900},
                        {Key::ArrowDown, false, 900}, {Key::PageUp, true, 800},
                        {Key::Home, true, 0},         {Key::Tab, false, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(f.t.scroll_by_key(sv, s.key), s.changed) << engine_core::input::key_name(s.key);
    EXPECT_EQ(f.offset(sv), s.offset);
  }
  f.t.scroll_scroll_view_by(sv, 75);
  f.t.scroll_scroll_view_by(sv, std::numeric_limits<double>::quiet_NaN());
  auto changes = f.t.take_scroll_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].node, sv);
  EXPECT_EQ(changes[0].old_offset, 0);
  EXPECT_EQ(changes[0].new_offset, 75);
  EXPECT_TRUE(f.t.take_scroll_changes().empty());
  // Keys pick the first view that can move along their axis.
  const NodeId inner = f.box(f.t.get(sv)->children.front(), sized(10, 10));
  EXPECT_EQ(f.t.scroll_view_for_key(inner, Key::ArrowDown), sv);
  EXPECT_EQ(f.t.scroll_view_for_key(inner, Key::ArrowRight), NodeId::none());
  EXPECT_EQ(f.t.scroll_view_for_key(inner, Key::Enter), NodeId::none());
}

TEST(Scroll, ChangesOfSeveralViewsComeInTreeOrderAndLeaveWithTheirViews) {
  Fixture f;
  const NodeId a = f.scroll_view(f.root, at(0, 0, 100, 100), 1000);
  const NodeId b = f.scroll_view(f.root, at(100, 0, 100, 100), 1000);
  const NodeId c = f.scroll_view(f.root, at(200, 0, 100, 100), 1000);
  f.lay_out();
  EXPECT_FALSE(f.t.has_scroll_changes());
  f.t.scroll_scroll_view_by(c, 30);
  f.t.scroll_scroll_view_by(a, 10);
  EXPECT_TRUE(f.t.has_scroll_changes());
  auto changes = f.t.take_scroll_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].node, a);
  EXPECT_EQ(changes[1].node, c);
  EXPECT_EQ(changes[1].new_offset, 30);
  EXPECT_FALSE(f.t.has_scroll_changes());
  // A move back up is a change as much as one down.
  f.t.scroll_scroll_view_by(c, -20);
  EXPECT_TRUE(f.t.has_scroll_changes());
  changes = f.t.take_scroll_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].old_offset, 30);
  EXPECT_EQ(changes[0].new_offset, 10);
  EXPECT_FALSE(f.t.has_scroll_changes());
  f.t.scroll_scroll_view_by(b, 5);
  f.t.remove(b);
  EXPECT_EQ(f.t.scroll_view_count(), 2u);
  EXPECT_FALSE(f.t.has_scroll_changes());
  EXPECT_TRUE(f.t.take_scroll_changes().empty());
}

TEST(Scroll, ScrollIntoViewNested) {
  Fixture f;
  const NodeId outer = f.scroll_view(f.root, at(0, 0, 200, 200), 0);
  f.t.remove(f.t.get(outer)->children.front());
  Style cs = sized(200, 1000);
  cs.flex_direction = zav::layout::FlexDirection::Column;
  const NodeId col = f.box(outer, cs);
  const NodeId spacer = f.box(col, sized(200, 600));
  const NodeId inner = f.scroll_view(col, sized(200, 100), 0);
  f.t.remove(f.t.get(inner)->children.front());
  const NodeId icol = f.box(inner, sized(200, 500));
  const NodeId target = f.box(icol, at(0, 300, 20, 20));
  f.lay_out();
  EXPECT_TRUE(f.t.scroll_into_view(target));
  EXPECT_DOUBLE_EQ(f.offset(inner), 220);              // end of 300..320 aligned to 100
  EXPECT_DOUBLE_EQ(f.offset(outer), 600 + 100 - 200);  // inner target now at 680..700
  EXPECT_FALSE(f.t.scroll_into_view(target));
  (void)spacer;
}

TEST(VirtualList, VisibleRanges) {
  Fixture f;
  const NodeId list = fixed_list(f, at(0, 0, 100, 100), 1000, 20);
  f.lay_out();
  f.t.scroll_virtual_list_by(list, 50);
  EXPECT_EQ(f.t.virtual_list_visible(list), (std::pair<std::uint64_t, std::uint64_t>{2, 8}));
  f.t.scroll_virtual_list_by(list, 1e9);
  EXPECT_EQ(f.offset(list), 1000 * 20 - 100);
  EXPECT_EQ(f.t.virtual_list_visible(list), (std::pair<std::uint64_t, std::uint64_t>{995, 1000}));
  f.t.scroll_virtual_list_by(list, std::numeric_limits<double>::infinity());
  EXPECT_EQ(f.offset(list), 1000 * 20 - 100);
  EXPECT_EQ(f.t.virtual_list_visible(f.root), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  // Size hints; bad hints count as zero and never break the order of the offsets.
  node::VirtualListState hinted;
  hinted.sizing = node::VirtualListState::SizeHints{};
  hinted.item_count = 5;
  const NodeId h = f.add(f.root, std::move(hinted), at(200, 0, 100, 50));
  f.lay_out();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  f.t.set_virtual_list_resolved_offsets(h, scroll::offsets_from_hints({30, -10, nan, 40, 30}));
  const auto& offs = f.t.get(h)->kind.virtual_list()->resolved_offsets;
  EXPECT_EQ(offs.at(3), 30);
  EXPECT_EQ(offs.at(5), 100);
  EXPECT_EQ(f.t.virtual_list_visible(h), (std::pair<std::uint64_t, std::uint64_t>{0, 4}));
  f.t.set_virtual_list_resolved_offsets(h, {{2, 500}, {4, nan}});  // out of order inputs
  double prev = -1;
  for (const auto& [i, v] : offs) {
    EXPECT_GE(v, prev) << i;
    prev = v;
  }
}

TEST(VirtualList, AdoptReleaseAndThumb) {
  Fixture f;
  const NodeId list = fixed_list(f, at(0, 0, 100, 100), 100, 20);
  f.lay_out();
  std::vector<NodeId> items;
  for (std::uint64_t i = 0; i < 5; ++i) {
    items.push_back(f.box(NodeId::none(), {}));
    ASSERT_TRUE(f.t.virtual_list_adopt(list, i, items.back()));
  }
  // One node cannot stand for two rows.
  EXPECT_FALSE(f.t.virtual_list_adopt(list, 7, items[0]));
  EXPECT_EQ(f.t.get(list)->kind.virtual_list()->items.count(7), 0u);
  EXPECT_FALSE(f.t.virtual_list_adopt(f.root, 0, items[0]));
  f.lay_out();
  EXPECT_EQ(f.t.layout(items[3]).location.y, 60);
  EXPECT_EQ(f.t.layout(items[3]).size.height, 20);
  f.t.set_focus_to(items[4]);
  const auto released = f.t.virtual_list_release_outside(list, 0, 3);
  EXPECT_EQ(released, (std::vector<NodeId>{items[3], items[4]}));
  EXPECT_EQ(f.t.get(items[4])->parent, NodeId::none());
  EXPECT_EQ(f.t.focused, NodeId::none());
  EXPECT_EQ(f.t.get(list)->children.size(), 3u);

  // Thumb: x 94..98 at offset 0, y 2..34; 64 pixels of track past it reach the end.
  EXPECT_TRUE(f.t.grabs_virtual_list_thumb(list, 96, 10));
  EXPECT_FALSE(f.t.grabs_virtual_list_thumb(list, 50, 10));
  f.t.dispatch(f.root,
               engine_core::input::PointerDown{engine_core::input::PointerButton::Primary, 96, 10});
  EXPECT_EQ(f.t.thumb_drag, list);
  f.t.dispatch(f.root, engine_core::input::PointerMove{96, 10 + 64});
  EXPECT_DOUBLE_EQ(f.offset(list), 1900);
}

// How far a drag of a long thumb scrolls, for a scroll view and a list alike:
// - one pixel of content past a 100-pixel view: the thumb takes all but a pixel of its track,
//   and dragging it over that pixel reaches the end;
// - a 30-pixel view: its 26-pixel track is overfilled by the shortest thumb (32), so the thumb
//   takes the whole track and dragging it moves nothing.
TEST(Scroll, ALongThumbDragsOverWhatIsLeftOfItsTrack) {
  const struct {
    float height, content;
    double to, half_way, at_end;
  } rows[] = {{100, 101, 11, 0.5, 1}, {30, 1000, 20, 0, 0}};
  for (const auto& r : rows) {
    Fixture f;
    const NodeId view = f.scroll_view(f.root, at(0, 0, 100, r.height), r.content);
    const NodeId list =
        fixed_list(f, at(200, 0, 100, r.height), static_cast<std::uint64_t>(r.content), 1);
    f.lay_out();
    for (const auto& [node, x] : {std::pair{view, 96.0}, std::pair{list, 296.0}}) {
      using engine_core::input::PointerButton;
      f.t.dispatch(f.root, engine_core::input::PointerDown{PointerButton::Primary, x, 10});
      ASSERT_EQ(f.t.thumb_drag, node) << x;
      f.t.dispatch(f.root, engine_core::input::PointerMove{x, (10 + r.to) / 2});
      if (r.half_way > 0)
        EXPECT_GT(f.offset(node), r.half_way) << x;
      else
        EXPECT_EQ(f.offset(node), 0) << x;
      f.t.dispatch(f.root, engine_core::input::PointerMove{x, r.to});
      EXPECT_DOUBLE_EQ(f.offset(node), r.at_end) << x << " " << r.height;
      // Past either end of the track the offset stays at that end of the content.
      f.t.dispatch(f.root, engine_core::input::PointerMove{x, r.to + 500});
      EXPECT_DOUBLE_EQ(f.offset(node), r.at_end) << x << " " << r.height;
      f.t.dispatch(f.root, engine_core::input::PointerMove{x, -500});
      EXPECT_EQ(f.offset(node), 0) << x << " " << r.height;
      f.t.dispatch(f.root, engine_core::input::PointerUp{PointerButton::Primary, x, -500});
    }
  }
}

TEST(VirtualList, ShrinkingCountReleasesItemsBeyond) {
  Fixture f;
  const NodeId list = fixed_list(f, at(0, 0, 100, 100), 10, 20);
  f.lay_out();
  std::vector<NodeId> items;
  const auto [first, end] = f.t.virtual_list_visible(list);
  ASSERT_EQ(first, 0u);
  ASSERT_EQ(end, 5u);
  for (std::uint64_t i = first; i < end; ++i) {
    items.push_back(f.box(NodeId::none(), {}));
    f.t.virtual_list_adopt(list, i, items.back());
  }
  f.t.remove(items[1]);  // an item removed elsewhere is dropped, not handed back
  f.t.get_mut(list)->kind.virtual_list()->item_count = 3;
  f.lay_out();
  const auto [a, b] = f.t.virtual_list_visible(list);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(f.t.virtual_list_release_outside(list, a, b),
            (std::vector<NodeId>{items[3], items[4]}));
  EXPECT_EQ(f.t.virtual_list_release_outside(list, 0, 1), std::vector<NodeId>{items[2]});
  EXPECT_EQ(f.t.get(list)->kind.virtual_list()->items.size(), 1u);
}

// A press grabs a thumb within 6 pixels of its bar on every side, for vertical and horizontal
// scroll views and virtual lists alike; the bar runs 2 pixels in from the far edge.
TEST(Scroll, ThumbGrabReachesSixPixelsAround) {
  Fixture f;
  const NodeId down = f.scroll_view(f.root, at(0, 0, 100, 100), 1000);
  const NodeId across = f.scroll_view(f.root, at(0, 150, 100, 100), 1000, true);
  const NodeId list = fixed_list(f, at(200, 0, 100, 100), 100, 20);
  f.lay_out();
  struct Bar {
    NodeId id;
    double x0, y0, x1, y1;
  } bars[] = {
      {down, 94, 2, 98, 34},
      {across, 2, 244, 34, 248},
      {list, 294, 2, 298, 34},
  };
  auto grabs = [&](NodeId id, double x, double y) {
    return f.t.get(id)->kind.scroll_view() ? f.t.grabs_scroll_view_thumb(id, x, y)
                                           : f.t.grabs_virtual_list_thumb(id, x, y);
  };
  for (const auto& b : bars) {
    const double mx = (b.x0 + b.x1) / 2, my = (b.y0 + b.y1) / 2;
    const struct {
      double x, y;
      bool in;
    } probes[] = {
        {mx, my, true},          {b.x0 - 6, my, true},    {b.x0 - 6.5, my, false},
        {b.x1 + 6, my, true},    {b.x1 + 6.5, my, false}, {mx, b.y0 - 6, true},
        {mx, b.y0 - 6.5, false}, {mx, b.y1 + 6, true},    {mx, b.y1 + 6.5, false},
    };
    for (const auto& p : probes)
      EXPECT_EQ(grabs(b.id, p.x, p.y), p.in) << b.x0 << "," << b.y0 << " at " << p.x << "," << p.y;
  }
  // A horizontal thumb follows the pointer across: half its free track is half the way.
  using engine_core::input::PointerButton;
  f.t.dispatch(f.root, engine_core::input::PointerDown{PointerButton::Primary, 18, 246});
  ASSERT_EQ(f.t.thumb_drag, across);
  f.t.dispatch(f.root, engine_core::input::PointerMove{18 + 32, 290});
  EXPECT_DOUBLE_EQ(f.offset(across), 450);
  EXPECT_DOUBLE_EQ(f.offset(down), 0);
  // A secondary release leaves the drag on; the primary release ends it.
  f.t.dispatch(f.root, engine_core::input::PointerUp{PointerButton::Secondary, 50, 290});
  f.t.dispatch(f.root, engine_core::input::PointerMove{18 + 16, 290});
  EXPECT_DOUBLE_EQ(f.offset(across), 225);
  f.t.dispatch(f.root, engine_core::input::PointerUp{PointerButton::Primary, 34, 290});
  EXPECT_EQ(f.t.thumb_drag, NodeId::none());
  f.t.dispatch(f.root, engine_core::input::PointerMove{18 + 64, 290});
  EXPECT_DOUBLE_EQ(f.offset(across), 225);
}

// A fling scrolls the nearest view that can move along its own axis: a virtual list by the
// vertical speed, a horizontal scroll view by the horizontal one.
TEST(Scroll, FlingMovesListsAndHorizontalViews) {
  Fixture f;
  const NodeId across = f.scroll_view(f.root, at(0, 150, 100, 100), 300, true);
  const NodeId list = fixed_list(f, at(200, 0, 100, 100), 10, 20);
  f.lay_out();
  const auto now = engine_core::animation::Clock::now();
  EXPECT_FALSE(f.t.fling_scroll(across, 0, -1000, now));  // no horizontal speed
  EXPECT_FALSE(f.t.fling_scroll(list, -1000, 0, now));    // no vertical speed
  ASSERT_TRUE(f.t.fling_scroll(across, -1000, 0, now));
  ASSERT_TRUE(f.t.fling_scroll(list, 0, -1000, now));
  std::vector<engine_core::animation::CompletionHandle> done;
  const auto later = now + std::chrono::seconds(5);
  f.t.get_mut(across)->kind.scroll_view()->offset.tick(later, done);
  f.t.get_mut(list)->kind.virtual_list()->offset.tick(later, done);
  EXPECT_DOUBLE_EQ(f.offset(across), 200);
  EXPECT_DOUBLE_EQ(f.offset(list), 100);
  f.t.stop_scroll_animation(list);
  EXPECT_FALSE(f.t.get(list)->kind.virtual_list()->offset.is_animating());
}
