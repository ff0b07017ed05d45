// Engine behaviours the browser fixtures do not reach: caching and dirty marking, very deep
// trees, display none, reversed directions, borders, absolute insets, grid guards and named
// lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "layout/layout.h"

namespace zav::layout {
namespace {

const Size<AvailableSpace> kMax{AvailableSpace::max_content(), AvailableSpace::max_content()};

Style sized(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}
Rect<LengthPercentage> all(float v) {
  auto l = LengthPercentage::length(v);
  return {l, l, l, l};
}

struct Box {
  float x, y, w, h;
};
void expect_box(const LayoutTree& t, NodeId n, Box b, const char* what) {
  const Layout& l = t.layout(n);
  EXPECT_EQ(l.location.x, b.x) << what;
  EXPECT_EQ(l.location.y, b.y) << what;
  EXPECT_EQ(l.size.width, b.w) << what;
  EXPECT_EQ(l.size.height, b.h) << what;
}

// ---- caching ----

TEST(LayoutCache, UnchangedTreeCostsNothingAndOneLeafReRunsItsPath) {
  LayoutTree t;
  Style row;
  row.flex_wrap = FlexWrap::Wrap;
  std::vector<NodeId> rows, leaves;
  for (int r = 0; r < 50; ++r) {
    std::vector<NodeId> kids;
    for (int i = 0; i < 50; ++i) {
      Style s = sized(10, 10);
      s.flex_grow = 1;
      kids.push_back(t.new_leaf(s));
      leaves.push_back(kids.back());
    }
    rows.push_back(t.new_node(row, kids));
  }
  Style root_style = sized(800, 600);
  root_style.flex_direction = FlexDirection::Column;
  NodeId root = t.new_node(root_style, rows);
  const Size<AvailableSpace> vp{AvailableSpace::definite(800), AvailableSpace::definite(600)};
  t.compute_layout(root, vp);
  EXPECT_GT(t.last_compute_work(), 2500u);
  EXPECT_TRUE(t.has_cached_layout(root));

  t.compute_layout(root, vp);
  EXPECT_EQ(t.last_compute_work(), 0u);

  // One leaf changes: only its row (and the root) run again.
  NodeId leaf = leaves[30 * 50 + 7];
  Style s = t.style(leaf);
  s.size.height = Dimension::length(25);
  t.set_style(leaf, s);
  EXPECT_FALSE(t.has_cached_layout(root));
  EXPECT_TRUE(t.has_cached_layout(rows[0]));
  t.compute_layout(root, vp);
  EXPECT_LT(t.last_compute_work(), 200u);
  EXPECT_EQ(t.layout(leaf).size.height, 25.0f);

  // Setting an equal style is not a change.
  t.set_style(leaf, s);
  t.compute_layout(root, vp);
  EXPECT_EQ(t.last_compute_work(), 0u);

  // A different available space runs again; mark_dirty forces a run.
  t.compute_layout(root, {AvailableSpace::definite(801), AvailableSpace::definite(600)});
  EXPECT_GT(t.last_compute_work(), 0u);
  t.mark_dirty(leaves[0]);
  t.compute_layout(root, {AvailableSpace::definite(801), AvailableSpace::definite(600)});
  EXPECT_GT(t.last_compute_work(), 0u);
}

TEST(LayoutCache, IncrementalResultsMatchAFreshLayout) {
  // Build the same tree twice; edit one incrementally, build the other with the final styles.
  auto build = [](LayoutTree& t, float leaf_w, std::vector<NodeId>& leaves) {
    Style col;
    col.flex_direction = FlexDirection::Column;
    col.align_items = AlignItems::Center;
    std::vector<NodeId> rows;
    for (int r = 0; r < 4; ++r) {
      std::vector<NodeId> kids;
      for (int i = 0; i < 5; ++i) {
        Style s = sized(i == 2 ? leaf_w : 10.0f + float(i), 8);
        s.flex_shrink = 1;
        s.margin.left = Dimension::length(1.5f);
        kids.push_back(t.new_leaf(s));
        leaves.push_back(kids.back());
      }
      Style row;
      row.padding = all(2);
      rows.push_back(t.new_node(row, kids));
    }
    return t.new_node(col, rows);
  };
  LayoutTree a, b;
  std::vector<NodeId> la, lb;
  NodeId ra = build(a, 9, la);
  a.compute_layout(ra, kMax);
  for (NodeId n : la) {
    Style s = a.style(n);
    if (s.size.width == Dimension::length(9)) {
      s.size.width = Dimension::length(33.3f);
      a.set_style(n, s);
    }
  }
  a.compute_layout(ra, kMax);
  NodeId rb = build(b, 33.3f, lb);
  b.compute_layout(rb, kMax);
  for (std::size_t i = 0; i < la.size(); ++i) EXPECT_EQ(a.layout(la[i]), b.layout(lb[i])) << i;
  EXPECT_EQ(a.layout(ra), b.layout(rb));
}

// A row lays its leaves out and rounds them in the same step, taking for granted that the row
// stays where the last rounding found it; a row that moves in the same run must have its leaves
// rounded again. Each case edits a laid-out tree and compares it with one built with the final
// styles.
TEST(LayoutCache, LeavesRoundedWithTheirRowFollowTheRowWhenItMoves) {
  struct Shape {
    float spacer_h = 3.3f;  // a leaf above the rows: moves them when it changes
    float column_w = 101.3f;
    float leaf_w = 10.0f;  // one leaf of the second row
    bool hidden = true;    // a display: none leaf of the third row
  };
  // Node order: column, spacer, then per row the row and its leaves.
  auto build = [](LayoutTree& t, const Shape& sh, std::vector<NodeId>& nodes) {
    Style col;
    col.flex_direction = FlexDirection::Column;
    col.size.width = Dimension::length(sh.column_w);
    std::vector<NodeId> kids{t.new_leaf(sized(5, sh.spacer_h))};
    std::vector<NodeId> order{kids[0]};
    for (int r = 0; r < 3; ++r) {
      std::vector<NodeId> leaves;
      for (int i = 0; i < 6; ++i) {
        Style s = sized(r == 1 && i == 2 ? sh.leaf_w : 7.0f + 0.3f * float(i), 4.6f);
        s.flex_grow = float(i % 3);
        if (r == 2 && i == 1 && sh.hidden) s.display = Display::None;
        if (r == 2 && i == 4) {
          s.position = Position::Absolute;
          s.inset.left = Dimension::percent(0.3f);  // follows the row's width
          s.inset.top = Dimension::length(0.7f);
        }
        leaves.push_back(t.new_leaf(s));
      }
      Style row;
      row.padding = {LengthPercentage::length(1.4f), LengthPercentage::length(0.6f),
                     LengthPercentage::length(0.5f), LengthPercentage::length(0.5f)};
      row.gap.width = LengthPercentage::length(0.7f);
      kids.push_back(t.new_node(row, leaves));
      order.push_back(kids.back());
      order.insert(order.end(), leaves.begin(), leaves.end());
    }
    NodeId root = t.new_node(col, kids);
    nodes.assign({root});
    nodes.insert(nodes.end(), order.begin(), order.end());
    return root;
  };
  auto change = [](LayoutTree& t, const std::vector<NodeId>& nodes, const Shape& sh) {
    auto edit = [&](NodeId n, auto fn) {
      Style s = t.style(n);
      fn(s);
      t.set_style(n, s);
    };
    edit(nodes[0], [&](Style& s) { s.size.width = Dimension::length(sh.column_w); });
    edit(nodes[1], [&](Style& s) { s.size.height = Dimension::length(sh.spacer_h); });
    edit(nodes[2 + 7 + 1 + 2], [&](Style& s) { s.size.width = Dimension::length(sh.leaf_w); });
    edit(nodes[2 + 14 + 1 + 1],
         [&](Style& s) { s.display = sh.hidden ? Display::None : Display::Flex; });
  };
  const Shape start;
  const Shape cases[] = {
      {7.7f, 101.3f, 10.0f, true},   // the rows move, their leaves keep their layout
      {3.3f, 97.6f, 10.0f, true},    // every leaf is laid out again, the rows stay
      {8.1f, 101.3f, 12.9f, true},   // the second row lays its leaves out and moves
      {2.45f, 99.9f, 10.0f, false},  // all rows move and relay; the hidden leaf comes back
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    LayoutTree a, b;
    std::vector<NodeId> na, nb;
    NodeId ra = build(a, start, na);
    a.compute_layout(ra, kMax);
    change(a, na, cases[k]);
    a.compute_layout(ra, kMax);
    NodeId rb = build(b, cases[k], nb);
    b.compute_layout(rb, kMax);
    for (std::size_t i = 0; i < na.size(); ++i)
      EXPECT_EQ(a.layout(na[i]), b.layout(nb[i])) << "case " << k << ", node " << i;
  }
}

// ---- depth ----

TEST(LayoutDepth, TwentyThousandLevelsLayOutWithoutOverflow) {
  LayoutTree t;
  NodeId inner = t.new_leaf(sized(4, 4));
  NodeId deepest = inner;
  Style box;
  box.padding.left = LengthPercentage::length(1);
  constexpr int kDepth = 20000;
  for (int i = 1; i < kDepth; ++i) {
    box.flex_direction = i % 2 ? FlexDirection::Row : FlexDirection::Column;
    inner = t.new_node(box, {inner});
  }
  t.compute_layout(inner, kMax);
  EXPECT_EQ(t.layout(inner).size.width, float(kDepth - 1) + 4);
  EXPECT_EQ(t.layout(inner).size.height, 4.0f);
  EXPECT_EQ(t.layout(deepest).size.width, 4.0f);
  EXPECT_EQ(t.layout(deepest).location.x, 1.0f);
  // Relayout after a change at the bottom goes through the same guard.
  t.set_style(deepest, sized(6, 4));
  t.compute_layout(inner, kMax);
  EXPECT_EQ(t.layout(inner).size.width, float(kDepth - 1) + 6);
}

TEST(LayoutDepth, BoxesPastTheDepthCapStayEmpty) {
  LayoutTree t;
  NodeId deepest = t.new_leaf(sized(4, 4));
  NodeId inner = deepest;
  for (int i = 1; i < 40100; ++i) inner = t.new_node({}, {inner});
  t.compute_layout(inner, kMax);
  EXPECT_EQ(t.layout(deepest).size.width, 0.0f);
  EXPECT_TRUE(std::isfinite(t.layout(inner).size.width));
}

// A grid at the depth cap: its leaves, one level further down, are left empty, but each in
// its cell, where the same grid at the top of a tree places it (and with the cap one level
// further down, laid out there as usual).
TEST(LayoutDepth, LeavesOfAGridAtTheCapStayInTheirCells) {
  auto grid_of = [](LayoutTree& t, std::vector<NodeId>& leaves) {
    Style g;
    g.display = Display::Grid;
    g.padding = all(2);
    g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(10)};
    for (int i = 0; i < 3; ++i) leaves.push_back(t.new_leaf(sized(4, 6)));
    return t.new_node(g, leaves);
  };
  LayoutTree top;
  std::vector<NodeId> at_top;
  top.compute_layout(grid_of(top, at_top), kMax);
  for (int levels : {39998, 39999}) {
    LayoutTree t;
    std::vector<NodeId> leaves;
    NodeId inner = grid_of(t, leaves);
    for (int i = 0; i < levels; ++i) inner = t.new_node({}, {inner});
    t.compute_layout(inner, kMax);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const Layout &l = t.layout(leaves[i]), &r = top.layout(at_top[i]);
      EXPECT_TRUE(l.location.x == r.location.x && l.location.y == r.location.y)
          << levels << " levels, leaf " << i;
    }
  }
}

// A box laid out again on its own after a change inside it (an absolutely positioned box of
// fixed size stops the change there) counts its depth from the root all the same: what lies
// past the depth cap below it stays empty, as in a fresh layout.
TEST(LayoutDepth, ABoxLaidOutOnItsOwnKeepsTheCapOfItsDepthInTheTree) {
  LayoutTree t;
  const NodeId deepest = t.new_leaf(sized(4, 4));
  NodeId inner = deepest;
  for (int i = 0; i < 39990; ++i) inner = t.new_node({}, {inner});
  Style fixed = sized(50, 50);
  fixed.position = Position::Absolute;
  inner = t.new_node(fixed, {inner});
  const NodeId box = inner;
  for (int i = 0; i < 100; ++i) inner = t.new_node({}, {inner});
  t.compute_layout(inner, kMax);
  EXPECT_EQ(t.layout(deepest).size.width, 0.0f);
  t.set_style(deepest, sized(6, 4));
  t.compute_layout(inner, kMax);
  EXPECT_EQ(t.layout(deepest).size.width, 0.0f);
  EXPECT_EQ(t.layout(box).size.width, 50.0f);
}

TEST(LayoutCache, StructureEditsRelayTheParent) {
  LayoutTree t;
  NodeId a = t.new_leaf(sized(10, 10)), b = t.new_leaf(sized(20, 10)),
         c = t.new_leaf(sized(30, 10));
  NodeId root = t.new_node({}, {a, b, c});
  t.compute_layout(root, kMax);
  EXPECT_EQ(t.layout(c).location.x, 30.0f);
  t.remove(b);
  t.compute_layout(root, kMax);
  EXPECT_EQ(t.layout(c).location.x, 10.0f);
  EXPECT_EQ(t.layout(root).size.width, 40.0f);
  t.insert_child_at(root, 0, t.new_leaf(sized(5, 10)));
  t.compute_layout(root, kMax);
  EXPECT_EQ(t.layout(a).location.x, 5.0f);
  EXPECT_EQ(t.layout(root).size.width, 45.0f);
}

// ---- display none, directions, borders ----

TEST(LayoutFlex, DisplayNoneTakesNoSpaceAndComesBack) {
  LayoutTree t;
  NodeId a = t.new_leaf(sized(10, 10));
  Style hidden_style = sized(20, 10);
  NodeId hidden_child = t.new_leaf(sized(5, 5));
  NodeId b = t.new_node(hidden_style, {hidden_child});
  NodeId c = t.new_leaf(sized(30, 10));
  NodeId root = t.new_node({}, {a, b, c});
  t.compute_layout(root, kMax);
  EXPECT_EQ(t.layout(c).location.x, 30.0f);
  hidden_style.display = Display::None;
  t.set_style(b, hidden_style);
  t.compute_layout(root, kMax);
  expect_box(t, b, {0, 0, 0, 0}, "hidden");
  expect_box(t, hidden_child, {0, 0, 0, 0}, "inside hidden");
  EXPECT_EQ(t.layout(c).location.x, 10.0f);
  EXPECT_EQ(t.layout(root).size.width, 40.0f);
  hidden_style.display = Display::Flex;
  t.set_style(b, hidden_style);
  t.compute_layout(root, kMax);
  EXPECT_EQ(t.layout(c).location.x, 30.0f);
  EXPECT_EQ(t.layout(hidden_child).size.width, 5.0f);
}

TEST(LayoutFlex, ReversedDirections) {
  struct Case {
    FlexDirection dir;
    FlexWrap wrap;
    AlignContent justify;
    AlignItems align;
    Box first, second;
  };
  // Padding differs per side so that mirrored edges show. start/end follow the box's edges,
  // flex-start/flex-end the (possibly reversed) flex axes.
  const Case cases[] = {
      {FlexDirection::RowReverse,
       FlexWrap::NoWrap,
       AlignContent::FlexStart,
       AlignItems::FlexStart,
       {73, 3, 20, 10},
       {43, 3, 30, 10}},
      {FlexDirection::RowReverse,
       FlexWrap::NoWrap,
       AlignContent::Start,
       AlignItems::FlexStart,
       {33, 3, 20, 10},
       {3, 3, 30, 10}},
      {FlexDirection::ColumnReverse,
       FlexWrap::NoWrap,
       AlignContent::FlexStart,
       AlignItems::FlexStart,
       {3, 83, 20, 10},
       {3, 73, 30, 10}},
      // The other keywords along a reversed main axis: end is the box's end edge, flex-end
      // the reversed axis's end; the cross axis is not reversed.
      {FlexDirection::RowReverse,
       FlexWrap::NoWrap,
       AlignContent::End,
       AlignItems::End,
       {73, 83, 20, 10},
       {43, 83, 30, 10}},
      {FlexDirection::RowReverse,
       FlexWrap::NoWrap,
       AlignContent::FlexEnd,
       AlignItems::Start,
       {33, 3, 20, 10},
       {3, 3, 30, 10}},
      {FlexDirection::RowReverse,
       FlexWrap::NoWrap,
       AlignContent::Center,
       AlignItems::Center,
       {53, 43, 20, 10},
       {23, 43, 30, 10}},
      {FlexDirection::RowReverse,
       FlexWrap::NoWrap,
       AlignContent::SpaceBetween,
       AlignItems::FlexEnd,
       {73, 83, 20, 10},
       {3, 83, 30, 10}},
      {FlexDirection::RowReverse,
       FlexWrap::NoWrap,
       AlignContent::SpaceAround,
       AlignItems::FlexStart,
       {63, 3, 20, 10},
       {13, 3, 30, 10}},
      {FlexDirection::ColumnReverse,
       FlexWrap::NoWrap,
       AlignContent::Start,
       AlignItems::End,
       {73, 13, 20, 10},
       {63, 3, 30, 10}},
      {FlexDirection::ColumnReverse,
       FlexWrap::NoWrap,
       AlignContent::End,
       AlignItems::Center,
       {38, 83, 20, 10},
       {33, 73, 30, 10}},
      {FlexDirection::ColumnReverse,
       FlexWrap::NoWrap,
       AlignContent::SpaceBetween,
       AlignItems::FlexEnd,
       {73, 83, 20, 10},
       {63, 3, 30, 10}},
  };
  for (const auto& c : cases) {
    LayoutTree t;
    NodeId a = t.new_leaf(sized(20, 10)), b = t.new_leaf(sized(30, 10));
    Style s = sized(100, 100);
    s.flex_direction = c.dir;
    s.flex_wrap = c.wrap;
    s.justify_content = c.justify;
    s.align_items = c.align;
    s.align_content = AlignContent::FlexStart;
    s.padding = {LengthPercentage::length(3), LengthPercentage::length(7),
                 LengthPercentage::length(3), LengthPercentage::length(7)};
    NodeId root = t.new_node(s, {a, b});
    t.compute_layout(root, kMax);
    expect_box(t, a, c.first, "first");
    expect_box(t, b, c.second, "second");
  }
}

// The space a line leaves over goes to the auto margins of its items when there is any,
// however little, and else where justify-content puts it; a line that overflows moves its
// items back only for the end and centre. Along a row and a column, unrounded.
TEST(LayoutFlex, FreeSpaceGoesToAutoMarginsOrWhereContentIsJustified) {
  struct Case {
    const char* what;
    float inner;  // the container's main size
    std::optional<AlignContent> justify;
    int auto_first, auto_second;  // auto margins: 1 start, 2 end, 3 both
    float first, second;          // the items' main positions
  };
  // Items 20 and 30 long with a gap of 2: 52 in all.
  const Case cases[] = {
      {"start", 100.5f, std::nullopt, 0, 0, 0, 22},
      {"flex end", 100.5f, AlignContent::FlexEnd, 0, 0, 48.5f, 70.5f},
      {"end", 100.5f, AlignContent::End, 0, 0, 48.5f, 70.5f},
      {"center", 100.5f, AlignContent::Center, 0, 0, 24.25f, 46.25f},
      {"space between", 100.5f, AlignContent::SpaceBetween, 0, 0, 0, 70.5f},
      {"space around", 100.5f, AlignContent::SpaceAround, 0, 0, 12.125f, 58.375f},
      {"space evenly", 100.5f, AlignContent::SpaceEvenly, 0, 0, 48.5f / 3, 22 + 2 * 48.5f / 3},
      {"auto start margin", 100.5f, AlignContent::Center, 0, 1, 0, 70.5f},
      {"auto margins both sides", 100.5f, AlignContent::FlexEnd, 3, 0, 24.25f, 70.5f},
      {"auto end and start", 100.5f, std::nullopt, 2, 1, 0, 70.5f},
      {"half a pixel to a margin", 52.5f, AlignContent::Center, 1, 0, 0.5f, 22.5f},
      {"overflow, start", 40, AlignContent::FlexStart, 0, 0, 0, 22},
      {"overflow, end", 40, AlignContent::FlexEnd, 0, 0, -12, 10},
      {"overflow, center", 40, AlignContent::Center, 0, 0, -6, 16},
      {"overflow, space between", 40, AlignContent::SpaceBetween, 0, 0, 0, 22},
      {"overflow, space around", 40, AlignContent::SpaceAround, 0, 0, 0, 22},
      {"overflow, space evenly", 40, AlignContent::SpaceEvenly, 0, 0, 0, 22},
      {"overflow, auto margins", 40, AlignContent::Center, 3, 3, -6, 16},
  };
  for (bool row : {true, false}) {
    for (const Case& c : cases) {
      LayoutTree t;
      auto item = [&](float len, int autos) {
        Style s = row ? sized(len, 5) : sized(5, len);
        s.flex_shrink = 0;
        Dimension& start = row ? s.margin.left : s.margin.top;
        Dimension& end = row ? s.margin.right : s.margin.bottom;
        if (autos & 1) start = Dimension::auto_();
        if (autos & 2) end = Dimension::auto_();
        return t.new_leaf(s);
      };
      NodeId a = item(20, c.auto_first), b = item(30, c.auto_second);
      Style box = row ? sized(c.inner, 10) : sized(10, c.inner);
      box.flex_direction = row ? FlexDirection::Row : FlexDirection::Column;
      box.justify_content = c.justify;
      box.gap = {LengthPercentage::length(2), LengthPercentage::length(2)};
      NodeId root = t.new_node(box, {a, b});
      t.set_rounding(false);
      t.compute_layout(root, kMax);
      auto main = [&](NodeId n) { return row ? t.layout(n).location.x : t.layout(n).location.y; };
      EXPECT_FLOAT_EQ(main(a), c.first) << c.what << (row ? " (row)" : " (column)");
      EXPECT_FLOAT_EQ(main(b), c.second) << c.what << (row ? " (row)" : " (column)");
    }
  }
}

// A row sized by its content in a definite space: its items side by side when they fit,
// squeezed down to the space but no further than their minimums add up to when they do not
// (with gaps, on one line), and the content of an item with a basis (not the basis) when the
// space is not known. A box narrower than its padding has no room inside: percentages of its
// width come to zero.
TEST(LayoutFlex, ARowSizedByItsContent) {
  auto item = [](float w, float min_w) {
    Style s = sized(w, 10);
    s.min_size.width = Dimension::length(min_w);
    return s;
  };
  struct Case {
    const char* what;
    float space;
    float gap;
    bool wrap;
    float width;  // of the row
  };
  const Case cases[] = {
      {"fits", 500, 0, false, 200},
      {"squeezed to the space", 170, 0, false, 170},
      {"down to the minimums", 100, 0, false, 160},
      {"minimums and a gap", 100, 5, false, 165},
      {"wrapping: the widest minimum", 50, 5, true, 80},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style row;
    row.gap.width = LengthPercentage::length(c.gap);
    if (c.wrap) row.flex_wrap = FlexWrap::Wrap;
    NodeId root = t.new_node(row, {t.new_leaf(item(100, 80)), t.new_leaf(item(100, 80))});
    t.compute_layout(root, {AvailableSpace::definite(c.space), AvailableSpace::max_content()});
    EXPECT_EQ(t.layout(root).size.width, c.width) << c.what;
  }
  // An item with a basis counts with its content (even with no minimum width), or the width
  // its ratio gives its height.
  LayoutTree t;
  Style basis = sized(0, 100);
  basis.size.width = Dimension::auto_();
  basis.flex_basis = Dimension::length(50);
  basis.min_size.width = Dimension::length(0);
  Style ratio = basis;
  ratio.size.height = Dimension::length(20);
  ratio.aspect_ratio = 2;
  NodeId with_content = t.new_node(basis, {t.new_leaf(sized(30, 10))});
  NodeId a = t.new_node({}, {with_content});
  NodeId b = t.new_node({}, {t.new_leaf(ratio)});
  NodeId root = t.new_node({}, {a, b});
  t.compute_layout(root, kMax);
  EXPECT_EQ(t.layout(a).size.width, 30.0f);
  EXPECT_EQ(t.layout(b).size.width, 40.0f);
  // Padding wider than the box.
  LayoutTree u;
  Style narrow = sized(10, 10);
  narrow.padding.left = narrow.padding.right = LengthPercentage::length(15);
  Style pct;
  pct.size.width = Dimension::percent(1);
  pct.margin.left = Dimension::percent(0.5f);
  pct.size.height = Dimension::length(5);
  NodeId child = u.new_leaf(pct);
  NodeId box = u.new_node(narrow, {child});
  u.compute_layout(box, kMax);
  expect_box(u, box, {0, 0, 30, 10}, "narrow box");
  expect_box(u, child, {15, 0, 0, 5}, "percentages inside it");
  // A leaf's content size is its padding and border, each way.
  Style padded;
  padded.padding = {LengthPercentage::length(5), LengthPercentage::length(3),
                    LengthPercentage::length(1), LengthPercentage::length(0)};
  padded.border.top = LengthPercentage::length(2);
  NodeId leaf = u.new_leaf(padded);
  u.add_child(box, leaf);
  u.compute_layout(box, kMax);
  EXPECT_EQ(u.layout(leaf).content_size.width, 8.0f);
  EXPECT_EQ(u.layout(leaf).content_size.height, 3.0f);
}

// A row sized by its content takes an item whose basis is a length at its width (its size, or
// the one its ratio gives, within its limits), not at its basis: the item then keeps its basis
// in the row that wide. A 20 px item follows it.
TEST(LayoutFlex, ARowSizedByItsContentTakesItemsAtTheirWidthNotTheirBasis) {
  using D = Dimension;
  struct Case {
    const char* what;
    void (*set)(Style&);
    float row_w, item_w;
  };
  const Case cases[] = {
      {"a width", [](Style&) {}, 70, 10},
      {"a width and padding", [](Style& s) { s.padding.left = LengthPercentage::length(5); }, 70,
       10},
      {"a width past the maximum", [](Style& s) { s.max_size.width = D::length(30); }, 50, 10},
      {"a width under the minimum", [](Style& s) { s.min_size.width = D::length(60); }, 80, 60},
      {"a width from the ratio",
       [](Style& s) {
         s.size.width = D::auto_();
         s.aspect_ratio = 2.0f;
       },
       40, 20},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style s = sized(50, 10);
    s.flex_basis = D::length(10);
    c.set(s);
    const NodeId item = t.new_leaf(s), next = t.new_leaf(sized(20, 10));
    const NodeId root = t.new_node(Style{}, {item, next});
    t.compute_layout(root, kMax);
    expect_box(t, root, {0, 0, c.row_w, 10}, c.what);
    expect_box(t, item, {0, 0, c.item_w, 10}, c.what);
    expect_box(t, next, {c.item_w, 0, 20, 10}, c.what);
  }
}

// Flexing items that a minimum or maximum stops are frozen there and the others share what
// is left, when the stopped ones want more room (a minimum) or less (a maximum) in all; when
// the corrections cancel out every item keeps its clamped size. Growing from a zero basis
// and shrinking from 80 each, in a row 100 wide.
TEST(LayoutFlex, ItemsStoppedByALimitFreezeAndTheRestShareTheSpaceLeft) {
  using D = Dimension;
  struct Case {
    const char* what;
    void (*first)(Style&);
    void (*second)(Style&);
    float a, b;  // the widths
  };
  const Case cases[] = {
      {"no limits", [](Style&) {}, [](Style&) {}, 50, 50},
      {"a minimum one over", [](Style& s) { s.min_size.width = D::length(51); }, [](Style&) {}, 51,
       49},
      {"a maximum one under", [](Style& s) { s.max_size.width = D::length(49); }, [](Style&) {}, 49,
       51},
      {"a minimum well over", [](Style& s) { s.min_size.width = D::length(70); }, [](Style&) {}, 70,
       30},
      {"a larger maximum correction wins", [](Style& s) { s.min_size.width = D::length(60); },
       [](Style& s) { s.max_size.width = D::length(30); }, 70, 30},
      {"corrections that cancel out", [](Style& s) { s.min_size.width = D::length(60); },
       [](Style& s) { s.max_size.width = D::length(40); }, 60, 40},
      // Corrections half a pixel apart: only the larger kind freezes, and the other item, given
      // the space left, no longer breaks its limit (55.5 and 44.5, rounded to 56 and 44).
      {"a minimum correction larger by half a pixel wins",
       [](Style& s) { s.min_size.width = D::length(55.5f); },
       [](Style& s) { s.max_size.width = D::length(45); }, 56, 44},
      {"a maximum correction larger by half a pixel wins",
       [](Style& s) { s.min_size.width = D::length(55); },
       [](Style& s) { s.max_size.width = D::length(44.5f); }, 56, 44},
  };
  for (bool grow : {true, false}) {
    for (const Case& c : cases) {
      LayoutTree t;
      auto item = [&](void (*set)(Style&)) {
        Style s;
        s.size.height = D::length(10);
        s.flex_basis = D::length(grow ? 0 : 80);
        s.flex_grow = grow ? 1 : 0;
        s.flex_shrink = grow ? 0 : 1;
        s.min_size.width = D::length(0);
        set(s);
        return t.new_leaf(s);
      };
      NodeId a = item(c.first), b = item(c.second);
      NodeId root = t.new_node(sized(100, 10), {a, b});
      t.compute_layout(root, kMax);
      const char* how = grow ? " (growing)" : " (shrinking)";
      expect_box(t, a, {0, 0, c.a, 10}, (std::string(c.what) + how).c_str());
      expect_box(t, b, {c.a, 0, c.b, 10}, (std::string(c.what) + how).c_str());
    }
  }
}

// Items on a row's baseline (a leaf's is its bottom edge) line up their margin-shifted
// baselines: the one whose baseline plus top margin is lowest sets the line, the line holds
// the margins below as well, in a row sized by its items and in one of fixed height.
TEST(LayoutFlex, BaselinesCountTheMarginsAboveAndBelow) {
  for (bool fixed : {false, true}) {
    LayoutTree t;
    Style a = sized(20, 40);
    a.margin.top = Dimension::length(10);
    a.margin.bottom = Dimension::length(5);
    Style b = sized(20, 45);
    Style row;
    row.align_items = AlignItems::Baseline;
    if (fixed) row.size.height = Dimension::length(100);
    NodeId na = t.new_leaf(a), nb = t.new_leaf(b);
    NodeId root = t.new_node(row, {na, nb});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(na).location.y, 10.0f) << fixed;
    EXPECT_EQ(t.layout(nb).location.y, 5.0f) << fixed;
    EXPECT_EQ(t.layout(root).size.height, fixed ? 100.0f : 55.0f);
  }
}

// Lines of a wrapping container share out the free space along the cross axis as its
// align-content says: three lines 10 high in a box 31 high (1 px free: even a pixel is shared
// out), 26 high (lines overflowing by 4: distributed values start at the top) and 29.5 high
// (overflowing by half a pixel).
TEST(LayoutFlex, AlignContentSharesOutAnyFreeSpaceBetweenLines) {
  struct Case {
    AlignContent align;
    float y_free[3];      // the lines' offsets with 1 px free
    float y_overflow[3];  // with 4 px too little
    float y_tight[3];     // with half a pixel too little
  };
  const Case cases[] = {
      {AlignContent::Start, {0, 10, 20}, {0, 10, 20}, {0, 10, 20}},
      {AlignContent::End, {1, 11, 21}, {-4, 6, 16}, {-0.5f, 9.5f, 19.5f}},
      {AlignContent::Center, {0.5f, 10.5f, 20.5f}, {-2, 8, 18}, {-0.25f, 9.75f, 19.75f}},
      {AlignContent::SpaceBetween, {0, 10.5f, 21}, {0, 10, 20}, {0, 10, 20}},
      {AlignContent::SpaceAround, {1.0f / 6, 10.5f, 20 + 5.0f / 6}, {0, 10, 20}, {0, 10, 20}},
      {AlignContent::SpaceEvenly, {0.25f, 10.5f, 20.75f}, {0, 10, 20}, {0, 10, 20}},
      {AlignContent::Stretch, {0, 10 + 1.0f / 3, 20 + 2.0f / 3}, {0, 10, 20}, {0, 10, 20}},
  };
  for (const Case& c : cases) {
    for (const int room : {0, 1, 2}) {
      const float* y = room == 0 ? c.y_free : room == 1 ? c.y_overflow : c.y_tight;
      LayoutTree t;
      Style box = sized(20, room == 0 ? 31.0f : room == 1 ? 26.0f : 29.5f);
      box.flex_wrap = FlexWrap::Wrap;
      box.align_content = c.align;
      box.align_items = AlignItems::FlexStart;
      std::vector<NodeId> items;
      for (int i = 0; i < 3; ++i) items.push_back(t.new_leaf(sized(20, 10)));
      const NodeId root = t.new_node(box, items);
      t.compute_layout(root, kMax);
      for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(t.unrounded_layout(items[i]).location.y, y[i])
            << "align-content " << int(c.align) << ", room " << room << ", line " << i;
    }
  }
}

// A wrapping row with a maximum width and no width of its own breaks its lines at the maximum
// when given room (or laid out at its max-content width), and at its min-content width puts
// every item on a line of its own.
TEST(LayoutFlex, AWrappingRowBreaksAtItsMaximumUnlessShrunkToItsMinContent) {
  struct Case {
    const char* what;
    AvailableSpace width;
    float box_w, box_h;
    Point<float> at[4];  // the four 30 x 30 items
  };
  const Point<float> in_lines_of_three[4] = {{0, 0}, {30, 0}, {60, 0}, {0, 30}};
  const Case cases[] = {
      {"min-content", AvailableSpace::min_content(), 30, 120, {{0, 0}, {0, 30}, {0, 60}, {0, 90}}},
      {"max-content", AvailableSpace::max_content(), 100, 60, {}},
      {"room", AvailableSpace::definite(500), 100, 60, {}},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style row;
    row.flex_wrap = FlexWrap::Wrap;
    row.max_size.width = Dimension::length(100);
    std::vector<NodeId> items;
    for (int i = 0; i < 4; ++i) items.push_back(t.new_leaf(sized(30, 30)));
    const NodeId root = t.new_node(row, items);
    t.compute_layout(root, {c.width, AvailableSpace::max_content()});
    expect_box(t, root, {0, 0, c.box_w, c.box_h}, c.what);
    const bool by_three = c.width.kind != AvailableSpace::Kind::MinContent;
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(t.layout(items[i]).location, by_three ? in_lines_of_three[i] : c.at[i])
          << c.what << ", item " << i;
  }
}

TEST(LayoutFlex, BordersInsetContentAndAreReported) {
  LayoutTree t;
  Style child;
  child.flex_grow = 1;
  NodeId c = t.new_leaf(child);
  Style s = sized(100, 60);
  s.border = all(5);
  s.padding = {LengthPercentage::length(1), LengthPercentage::length(2),
               LengthPercentage::percent(0.1f), LengthPercentage::length(0)};
  NodeId root = t.new_node(s, {c});
  t.compute_layout(root, {AvailableSpace::definite(200), AvailableSpace::definite(200)});
  expect_box(t, c, {6, 25, 87, 30}, "child");
  EXPECT_EQ(t.layout(root).border.left, 5.0f);
  EXPECT_EQ(t.layout(root).padding.top, 20.0f);  // 10% of the available width
}

// The content size is what a scroll container would scroll: the padding box grown to take in
// every child's margin box plus the padding on the far side, in flex rows and columns, grids
// and for absolutely positioned children; a leaf's is its padding and border. Each layout
// has its farthest child first, so no later child covers for it.
TEST(LayoutFlex, ContentSizeTakesInEveryChildsMarginBox) {
  auto fixed = [](float w, float h, float margin_right = 0, float margin_bottom = 0) {
    Style s = sized(w, h);
    s.flex_shrink = 0;
    s.margin.right = Dimension::length(margin_right);
    s.margin.bottom = Dimension::length(margin_bottom);
    return s;
  };
  Style absolute = sized(50, 50);
  absolute.position = Position::Absolute;
  absolute.inset.left = Dimension::length(80);
  absolute.inset.top = Dimension::length(90);
  Style grid;
  grid.display = Display::Grid;
  grid.grid.mut().grid_template_columns = {TrackSize::length(60), TrackSize::length(60)};
  struct Case {
    const char* what;
    Display display;
    FlexDirection direction;
    std::vector<Style> kids;
    Size<float> content;
  };
  const Case cases[] = {
      {"row", Display::Flex, FlexDirection::Row, {fixed(200, 40, 7, 3), fixed(30, 20)}, {247, 53}},
      {"column",
       Display::Flex,
       FlexDirection::Column,
       {fixed(40, 150, 0, 6), fixed(20, 20)},
       {50, 186}},
      {"grid", Display::Grid, FlexDirection::Row, {fixed(130, 30, 4), fixed(50, 10)}, {144, 40}},
      {"absolute child", Display::Flex, FlexDirection::Row, {absolute, fixed(20, 20)}, {130, 140}},
      {"no children", Display::Flex, FlexDirection::Row, {}, {10, 10}},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style s = c.display == Display::Grid ? grid : Style{};
    s.flex_direction = c.direction;
    s.size = {Dimension::length(100), Dimension::length(100)};
    s.padding = all(5);
    std::vector<NodeId> kids;
    for (const Style& k : c.kids) kids.push_back(t.new_leaf(k));
    const NodeId root = t.new_node(s, kids);
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(root).content_size, c.content) << c.what;
  }
}

// ---- absolute positioning ----

TEST(LayoutAbsolute, InsetsAutoMarginsAndPercentages) {
  LayoutTree t;
  auto abs = [](Style s) {
    s.position = Position::Absolute;
    return s;
  };
  Style far = abs(sized(30, 40));
  far.inset.right = Dimension::length(10);
  far.inset.bottom = Dimension::length(20);
  Style centred = abs(sized(50, 10));
  centred.inset.left = centred.inset.right = Dimension::length(0);
  centred.margin.left = centred.margin.right = Dimension::auto_();
  Style pct = abs(sized(10, 10));
  pct.inset.left = Dimension::percent(0.1f);
  pct.inset.top = Dimension::percent(0.5f);
  Style stretched = abs({});
  stretched.inset = {Dimension::length(1), Dimension::length(2), Dimension::length(3),
                     Dimension::length(4)};
  // One auto margin takes all the room; a fixed one beside it stays.
  Style near_auto = abs(sized(50, 10));
  near_auto.inset.left = near_auto.inset.right = Dimension::length(0);
  near_auto.margin.left = Dimension::auto_();
  near_auto.margin.right = Dimension::length(10);
  Style far_auto = near_auto;
  far_auto.margin.left = Dimension::length(10);
  far_auto.margin.right = Dimension::auto_();
  // No insets on an axis: the static position in the content box (90 - 14 = 76 high from
  // y = 12), aligned by align-self across the row.
  Style mid = abs(sized(10, 10));
  mid.align_self = AlignItems::Center;
  Style low = abs(sized(10, 10));
  low.align_self = AlignItems::End;
  low.margin.bottom = Dimension::length(4);
  low.inset.left = Dimension::length(60);
  NodeId a = t.new_leaf(far), b = t.new_leaf(centred), c = t.new_leaf(pct),
         d = t.new_leaf(stretched), e = t.new_leaf(near_auto), f = t.new_leaf(far_auto),
         g = t.new_leaf(mid), h = t.new_leaf(low);
  Style root_style = sized(200, 100);
  root_style.border = all(5);
  root_style.padding = all(7);
  NodeId root = t.new_node(root_style, {a, b, c, d, e, f, g, h});
  t.compute_layout(root, kMax);
  // The containing block is the padding box: 190 x 90 at (5, 5).
  expect_box(t, a, {155, 35, 30, 40}, "right/bottom");
  expect_box(t, b, {75, 12, 50, 10}, "auto margins");
  expect_box(t, c, {24, 50, 10, 10}, "percent insets");
  expect_box(t, d, {6, 8, 187, 83}, "all insets");
  expect_box(t, e, {135, 12, 50, 10}, "left margin auto");
  expect_box(t, f, {15, 12, 50, 10}, "right margin auto");
  expect_box(t, g, {12, 45, 10, 10}, "static, centred");
  expect_box(t, h, {65, 74, 10, 10}, "static, at the end");
}

// An absolutely placed box of auto width takes its max-content width when that fits the room
// its insets leave, else the room, but never less than its min-content width; the content is
// measured with the height its top and bottom insets give it, where they do (a wrapping column
// is as wide as the columns that height makes). Leaves are 40 x 10 (40 x 40 in the column).
TEST(LayoutAbsolute, AnAutoWidthShrinksToFitTheRoomTheInsetsLeave) {
  struct Case {
    const char* what;
    FlexDirection direction;
    float left, root_w;
    std::optional<float> bottom;
    Size<float> size;
  };
  const Case cases[] = {
      {"fits", FlexDirection::Row, 10, 300, {}, {120, 10}},
      {"wider than the room", FlexDirection::Row, 10, 100, {}, {90, 20}},
      {"room under min-content", FlexDirection::Row, 90, 100, {}, {40, 30}},
      {"wrapping column between insets", FlexDirection::Column, 0, 300, 50.0f, {120, 50}},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    const bool column = c.direction == FlexDirection::Column;
    std::vector<NodeId> leaves;
    for (int i = 0; i < 3; ++i) leaves.push_back(t.new_leaf(sized(40, column ? 40 : 10)));
    Style box;
    box.position = Position::Absolute;
    box.display = Display::Flex;
    box.flex_direction = c.direction;
    box.flex_wrap = FlexWrap::Wrap;
    box.inset.left = Dimension::length(c.left);
    box.inset.top = Dimension::length(0);
    if (c.bottom) box.inset.bottom = Dimension::length(*c.bottom);
    const NodeId content = t.new_node(box, leaves);
    const NodeId root = t.new_node(sized(c.root_w, 100), {content});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(content).size, c.size) << c.what;
  }
}

TEST(LayoutAbsolute, AutoHeightComesFromTheContentNotTheContainingBlock) {
  // A column of twelve 15px rows, absolutely placed in a 100px-high box, is 180px tall: the
  // rows keep their size instead of shrinking to the containing block.
  LayoutTree t;
  std::vector<NodeId> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(t.new_leaf(sized(50, 15)));
  Style column;
  column.position = Position::Absolute;
  column.flex_direction = FlexDirection::Column;
  column.inset.left = column.inset.top = Dimension::length(0);
  column.size.width = Dimension::length(150);
  NodeId content = t.new_node(column, rows);
  NodeId root = t.new_node(sized(200, 100), {content});
  t.compute_layout(root, kMax);
  expect_box(t, content, {0, 0, 150, 180}, "content");
  expect_box(t, rows.back(), {0, 165, 50, 15}, "last row");
}

// An absolutely positioned child without insets takes its static position in its flex
// container's content box, as justify-content and align-items place it there: 100 x 60 with
// padding 10 left, 30 right, 5 top and 15 bottom (content box 60 x 40 at 10, 5); the child is
// 20 x 10.
TEST(LayoutAbsolute, TheStaticPositionIsInTheContentBox) {
  struct Case {
    AlignContent justify;
    AlignItems align;
    float x, y;
  };
  const Case cases[] = {
      {AlignContent::FlexStart, AlignItems::FlexStart, 10, 5},
      {AlignContent::Center, AlignItems::Center, 30, 20},
      {AlignContent::FlexEnd, AlignItems::FlexEnd, 50, 35},
      {AlignContent::FlexEnd, AlignItems::FlexStart, 50, 5},
      {AlignContent::FlexStart, AlignItems::FlexEnd, 10, 35},
  };
  for (const bool column : {false, true}) {
    for (const Case& c : cases) {
      LayoutTree t;
      Style box = sized(100, 60);
      box.flex_direction = column ? FlexDirection::Column : FlexDirection::Row;
      box.padding = {LengthPercentage::length(10), LengthPercentage::length(30),
                     LengthPercentage::length(5), LengthPercentage::length(15)};
      // The x placement comes from justify-content in a row and align-items in a column.
      box.justify_content = c.justify;
      box.align_items = c.align;
      if (column) {
        box.justify_content = c.align == AlignItems::FlexEnd  ? AlignContent::FlexEnd
                              : c.align == AlignItems::Center ? AlignContent::Center
                                                              : AlignContent::FlexStart;
        box.align_items = c.justify == AlignContent::FlexEnd  ? AlignItems::FlexEnd
                          : c.justify == AlignContent::Center ? AlignItems::Center
                                                              : AlignItems::FlexStart;
      }
      Style abs = sized(20, 10);
      abs.position = Position::Absolute;
      const NodeId child = t.new_leaf(abs);
      const NodeId root = t.new_node(box, {child});
      t.compute_layout(root, kMax);
      EXPECT_EQ(t.layout(child).location, (Point<float>{c.x, c.y}))
          << (column ? "column, " : "row, ") << int(c.justify) << " " << int(c.align);
    }
  }
}

// ---- grid ----

Style grid_style() {
  Style g;
  g.display = Display::Grid;
  return g;
}

TEST(LayoutGrid, NamedAndNegativeLines) {
  LayoutTree t;
  Style g = grid_style();
  g.grid.mut().grid_template_columns = {TrackSize::length(40), TrackSize::length(60)};
  g.grid.mut().grid_template_column_names = {{"a"}, {"b"}, {"c"}};
  g.grid.mut().grid_template_rows = {TrackSize::length(10)};
  Style named = {};
  named.grid.mut().grid_column = {GridLine::named("b"), GridLine::named("c")};
  Style neg = sized(10, 10);
  neg.grid.mut().grid_column = {GridLine::line(-1), GridLine::auto_()};
  neg.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
  Style before = sized(7, 10);
  before.grid.mut().grid_column = {GridLine::line(-4), GridLine::span(1)};
  before.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
  Style to_name = {};
  to_name.size.height = Dimension::length(5);
  to_name.grid.mut().grid_column = {GridLine::line(1), GridLine::named_span("c")};
  to_name.grid.mut().grid_row = {GridLine::line(2), GridLine::auto_()};
  NodeId a = t.new_leaf(named), b = t.new_leaf(neg), c = t.new_leaf(before),
         d = t.new_leaf(to_name);
  NodeId root = t.new_node(g, {a, b, c, d});
  t.compute_layout(root, kMax);
  // Line -4 lies one track before the explicit grid: an implicit 7 px track at the start.
  expect_box(t, c, {0, 0, 7, 10}, "implicit before");
  expect_box(t, a, {47, 0, 60, 10}, "named b..c");
  expect_box(t, b, {107, 0, 10, 10}, "after the last line");
  expect_box(t, d, {7, 10, 100, 5}, "span to the line named c");
  EXPECT_EQ(t.layout(root).size.width, 117.0f);
}

// Names inside a repetition name the lines of every copy: repeat(3, [a] 10px [b]) after a
// 5 px track gives the lines [x] 5 [a] 10 [b a] 10 [b a] 10 [b], the names after the last
// track of one copy and before the first of the next meeting on one line.
TEST(LayoutGrid, LinesNamedInsideARepetition) {
  struct Case {
    const char* what;
    GridLine start, end;
    float x, w;
  };
  const Case cases[] = {
      {"the first b", GridLine::named("b"), GridLine::auto_(), 15, 10},
      {"index 0 taken as the first", GridLine::named("b", 0), GridLine::auto_(), 15, 10},
      {"the second b", GridLine::named("b", 2), GridLine::auto_(), 25, 10},
      {"the last b to the end", GridLine::named("b", -1), GridLine::auto_(), 35, 0},
      {"the last a", GridLine::named("a", -1), GridLine::auto_(), 25, 10},
      {"from x to the second a", GridLine::named("x"), GridLine::named("a", 2), 0, 15},
      {"from the first a to the last b", GridLine::named("a"), GridLine::named("b", 3), 5, 30},
      {"a span to the next b", GridLine::line(2), GridLine::named_span("b"), 5, 10},
      {"a span to the second b", GridLine::line(2), GridLine::named_span("b", 2), 5, 20},
  };
  Style g = grid_style();
  Repetition rep{{RepetitionCount::Kind::Count, 3}, {TrackSize::length(10)}, {{"a"}, {"b"}}};
  g.grid.mut().grid_template_columns = {TrackSize::length(5), rep};
  g.grid.mut().grid_template_column_names = {{"x"}, {}, {}};
  g.grid.mut().grid_template_rows = {TrackSize::length(10)};
  for (const Case& c : cases) {
    LayoutTree t;
    Style item;
    item.grid.mut().grid_column = {c.start, c.end};
    item.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
    NodeId n = t.new_leaf(item);
    NodeId root = t.new_node(g, {n});
    t.compute_layout(root, kMax);
    expect_box(t, n, {c.x, 0, c.w, 10}, c.what);
  }
}

// Track sizing steps that only show when an item's contributions differ: the item's min-content
// size lifts a min-content minimum past a small fixed maximum, and what a spanning item's
// max-content size leaves past the tracks' limits goes to the max-content track alone.
TEST(LayoutGrid, IntrinsicMinimumsTakeTheContributionTheirKindNames) {
  const MinTrackSize min_content{MinTrackSize::Kind::MinContent, 0};
  const MinTrackSize max_content{MinTrackSize::Kind::MaxContent, 0};
  const MaxTrackSize ten{MaxTrackSize::Kind::Length, 10};
  struct Case {
    const char* what;
    std::vector<TrackSize> columns;
    bool spanning;  // one wrapping item over both columns, after a 20 px item in the second
    std::vector<float> widths;
  };
  const MaxTrackSize zero{MaxTrackSize::Kind::Length, 0};
  const Case cases[] = {
      {"min-content minimum", {TrackSize::minmax(min_content, ten)}, false, {50}},
      // 20 px in the second; the span's 50 px at min-content shares the 30 px left between
      // both, then its 100 px at max-content grows only the max-content minimum.
      {"both content minimums share a span's min-content size",
       {TrackSize::minmax(max_content, zero), TrackSize::minmax(min_content, zero)},
       true,
       {65, 35}},
      {"max-content past the limits",
       {TrackSize::minmax(max_content, ten), TrackSize::max_content()},
       true,
       {10, 90}},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style g = grid_style();
    g.size.width = Dimension::length(200);
    g.grid.mut().grid_template_columns = {c.columns.begin(), c.columns.end()};
    // Two 50 px pieces: 50 px at min-content, 100 px at max-content.
    Style wrap;
    wrap.flex_wrap = FlexWrap::Wrap;
    if (c.spanning) wrap.grid.mut().grid_column = {GridLine::line(1), GridLine::span(2)};
    std::vector<NodeId> kids;
    if (c.spanning) {
      Style narrow = sized(20, 10);
      narrow.grid.mut().grid_column = {GridLine::line(2), GridLine::auto_()};
      kids.push_back(t.new_leaf(narrow));
    }
    const NodeId item = t.new_node(wrap, {t.new_leaf(sized(50, 10)), t.new_leaf(sized(50, 10))});
    kids.push_back(item);
    const NodeId root = t.new_node(g, kids);
    t.compute_layout(root, kMax);
    float x = 0;
    for (std::size_t i = 0; i < c.widths.size(); ++i) {
      if (c.spanning && i == 1) {
        EXPECT_EQ(t.layout(kids[0]).location.x, x) << c.what;
      }
      x += c.widths[i];
    }
    EXPECT_EQ(t.layout(item).size.width, x) << c.what;
  }
}

// A grid laid out under a min-content constraint (as narrow as it goes) grows only the
// content-based minimums of its tracks by the item: a fixed minimum stays and a flexible track
// stays at its base; under a max-content constraint the tracks grow to their limits. The item
// wraps two 50 px pieces (50 px at min-content, 100 px at max-content), in one track or across
// two tracks of the kind.
TEST(LayoutGrid, MinAndMaxContentWidthsOfAGridFollowItsTrackKinds) {
  using MK = MinTrackSize::Kind;
  using XK = MaxTrackSize::Kind;
  struct Case {
    const char* what;
    TrackSize track;
    float one_min, one_max, two_min, two_max;  // the grid's width: one track, two tracks
  };
  const Case cases[] = {
      {"auto", TrackSize::auto_(), 50, 100, 50, 100},
      {"minmax(20px, auto)", TrackSize::minmax({MK::Length, 20}, {XK::Auto, 0}), 20, 100, 40, 100},
      {"min-content", TrackSize::min_content(), 50, 50, 50, 50},
      {"max-content", TrackSize::max_content(), 100, 100, 100, 100},
      {"fit-content(70px)", TrackSize::fit_content_length(70), 50, 70, 50, 100},
      {"fit-content(50%)", TrackSize::fit_content_percent(0.5f), 50, 100, 50, 100},
      {"1fr", TrackSize::fr(1), 50, 100, 50, 100},
      {"minmax(20px, 1fr)", TrackSize::minmax({MK::Length, 20}, {XK::Fraction, 1}), 20, 100, 40,
       100},
      {"minmax(max-content, 30px)", TrackSize::minmax({MK::MaxContent, 0}, {XK::Length, 30}), 100,
       100, 100, 100},
      {"40px", TrackSize::length(40), 40, 40, 80, 80},
      {"minmax(20px, max-content)", TrackSize::minmax({MK::Length, 20}, {XK::MaxContent, 0}), 20,
       100, 40, 100},
      {"minmax(20px, min-content)", TrackSize::minmax({MK::Length, 20}, {XK::MinContent, 0}), 20,
       50, 40, 50},
      {"minmax(min-content, max-content)",
       TrackSize::minmax({MK::MinContent, 0}, {XK::MaxContent, 0}), 50, 100, 50, 100},
  };
  for (const Case& c : cases) {
    for (const int span : {1, 2}) {
      LayoutTree t;
      Style g = grid_style();
      g.grid.mut().grid_template_columns.assign(static_cast<std::size_t>(span), c.track);
      Style wrap;
      wrap.flex_wrap = FlexWrap::Wrap;
      wrap.grid.mut().grid_column = {GridLine::auto_(), GridLine::span(span)};
      const NodeId item = t.new_node(wrap, {t.new_leaf(sized(50, 10)), t.new_leaf(sized(50, 10))});
      const NodeId grid = t.new_node(g, {item});
      t.compute_layout(grid, {AvailableSpace::min_content(), AvailableSpace::max_content()});
      EXPECT_EQ(t.layout(grid).size.width, span == 1 ? c.one_min : c.two_min)
          << c.what << " x" << span << " at min-content";
      t.compute_layout(grid, kMax);
      EXPECT_EQ(t.layout(grid).size.width, span == 1 ? c.one_max : c.two_max)
          << c.what << " x" << span << " at max-content";
    }
  }
}

// An empty grid container is no plain leaf: its min- and max-content sizes come from its own
// tracks and differ, so a min-content column and a max-content column size it apart.
TEST(LayoutGrid, AnEmptyGridItemHasItsTracksMinAndMaxContent) {
  const MinTrackSize ten{MinTrackSize::Kind::Length, 10};
  const MaxTrackSize hundred{MaxTrackSize::Kind::Length, 100};
  for (const bool max_first : {false, true}) {
    LayoutTree t;
    Style g = grid_style();
    g.grid.mut().grid_template_columns = {TrackSize::min_content(), TrackSize::max_content()};
    if (max_first)
      std::swap(g.grid.mut().grid_template_columns[0], g.grid.mut().grid_template_columns[1]);
    Style inner = grid_style();
    inner.grid.mut().grid_template_columns = {TrackSize::minmax(ten, hundred)};
    const NodeId a = t.new_leaf(inner), b = t.new_leaf(inner);
    const NodeId root = t.new_node(g, {a, b});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(a).size.width, max_first ? 100 : 10) << max_first;
    EXPECT_EQ(t.layout(b).size.width, max_first ? 10 : 100) << max_first;
  }
}

// An item's automatic minimum comes from its content only where it spans a track whose minimum
// is auto, and, over more than one track, none of them flexible: its wide content does not widen
// two 1fr tracks it spans, nor a flexible track with a fixed minimum, but does widen a 1fr track
// of its own. A size that is a length gives its min-content contribution instead, shared by the
// tracks it spans. Percentages in the padding send the item down the path that reads its style
// instead of its resolved values; both paths must agree.
TEST(LayoutGrid, AnItemsMinimumComesFromItsSizeOrAnAutoMinimumTrack) {
  const TrackSize fr = TrackSize::fr(1);
  const TrackSize fixed_min_fr =
      TrackSize::minmax({MinTrackSize::Kind::Length, 10}, {MaxTrackSize::Kind::Fraction, 1});
  struct Case {
    const char* what;
    TrackSize track;  // both columns
    int span;
    Dimension margin;
    LengthPercentage padding;
    std::optional<float> width;
    float column;  // width of the first column, where the item starts
  };
  const Dimension no_margin = Dimension::length(0);
  const LengthPercentage pad_px = LengthPercentage::length(0);
  const LengthPercentage pad_pct = LengthPercentage::percent(0);
  const Case cases[] = {
      {"over two 1fr, length margin", fr, 2, Dimension::length(10), pad_px, std::nullopt, 50},
      {"over two 1fr, percent margin", fr, 2, Dimension::percent(0.1f), pad_px, std::nullopt, 50},
      {"over two 1fr, percent padding", fr, 2, no_margin, pad_pct, std::nullopt, 50},
      {"over two 1fr, a length width", fr, 2, no_margin, pad_px, 160.0f, 80},
      {"over two 1fr, a length width, percent padding", fr, 2, no_margin, pad_pct, 160.0f, 80},
      {"in one 1fr", fr, 1, no_margin, pad_px, std::nullopt, 300},
      {"in one 1fr, percent padding", fr, 1, no_margin, pad_pct, std::nullopt, 300},
      {"in one flexible track with a fixed minimum", fixed_min_fr, 1, no_margin, pad_px,
       std::nullopt, 50},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style g = grid_style();
    g.size.width = Dimension::length(100);
    g.grid.mut().grid_template_columns = {c.track, c.track};
    Style item;
    item.margin.left = c.margin;
    item.padding.left = c.padding;
    if (c.width) item.size.width = Dimension::length(*c.width);
    item.grid.mut().grid_column = {GridLine::line(1), GridLine::span(c.span)};
    item.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
    const NodeId wide = t.new_leaf(sized(300, 10));
    const NodeId it = t.new_node(item, {wide});
    Style a = sized(10, 10);
    a.grid.mut().grid_column = {GridLine::line(2), GridLine::auto_()};
    a.grid.mut().grid_row = {GridLine::line(2), GridLine::auto_()};
    const NodeId after = t.new_leaf(a);
    const NodeId root = t.new_node(g, {it, after});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(after).location.x, c.column) << c.what;
  }
}

// A leaf sizes the tracks it sits in by its own box: its size within its min and max, at least
// its padding and border, plus its margins; without a size, its min size or its padding and
// border. Along both axes, in auto tracks, in flexible ones of a grid sized by its content and
// in tracks whose fixed maximum leaves its minimum to decide; once it holds a child instead,
// its content counts (as in a grid laid out afresh).
TEST(LayoutGrid, AnFrWithoutADefiniteWidthComesFromItemsInFlexibleTracks) {
  // One fr is the most an item in flexible tracks needs of it; an item overflowing a fixed
  // track beside them asks nothing of it.
  LayoutTree t;
  Style g = grid_style();
  g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::fr(1)};
  NodeId wide = t.new_leaf(sized(100, 5)), narrow = t.new_leaf(sized(20, 5));
  NodeId root = t.new_node(g, {wide, narrow});
  t.compute_layout(root, kMax);
  expect_box(t, narrow, {10, 0, 20, 5}, "in the flexible column");
  EXPECT_EQ(t.layout(root).size.width, 30.0f);
}

TEST(LayoutGrid, ALeafSizesItsTracksByItsOwnBox) {
  auto both = [](float v) { return Size<Dimension>{Dimension::length(v), Dimension::length(v)}; };
  struct Case {
    const char* what;
    Style leaf;
    float track;  // the leaf's column width and row height
  };
  Style size_max = sized(30, 30), size_min = sized(10, 10), box, min_only, max_under_box,
        margins = sized(10, 10);
  size_max.max_size = both(20);
  size_min.min_size = both(25);
  box.padding = all(4);
  box.border = all(1);
  min_only.min_size = both(15);
  max_under_box.padding = all(10);
  max_under_box.max_size = both(5);
  margins.margin = {Dimension::length(3), Dimension::length(3), Dimension::length(3),
                    Dimension::length(3)};
  const Case cases[] = {
      {"a length", sized(30, 30), 30},
      {"max below the size", size_max, 20},
      {"min above the size", size_min, 25},
      {"padding and border", box, 10},
      {"a min size alone", min_only, 15},
      {"max below padding", max_under_box, 20},
      {"margins", margins, 16},
  };
  struct Tracks {
    const char* name;
    TrackSize track;
    bool sized;  // the grid has a size (its tracks do not take their max-content contributions)
  };
  const Tracks tracks[] = {
      {"auto", TrackSize::auto_(), false},
      {"1fr", TrackSize::fr(1), false},
      {"minmax(auto, 1px)",
       TrackSize::minmax({MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::Length, 1}), true}};
  // Two by two tracks: the item, then leaves in the next column and the next row; where they
  // are placed gives the item's column width and row height.
  struct Grid {
    NodeId root, next, below;
    Point<float> at(const LayoutTree& t) const {
      return {t.layout(next).location.x, t.layout(below).location.y};
    }
  };
  auto grid = [](LayoutTree& t, const Tracks& k, NodeId item) {
    Style g = k.sized ? sized(100, 100) : Style{};
    g.display = Display::Grid;
    g.grid.mut().grid_template_columns = g.grid.mut().grid_template_rows = {k.track, k.track};
    Grid r;
    r.next = t.new_leaf(sized(5, 5));
    r.below = t.new_leaf(sized(5, 5));
    r.root = t.new_node(g, {item, r.next, r.below});
    t.compute_layout(r.root, kMax);
    return r;
  };
  for (const Case& c : cases) {
    for (const Tracks& k : tracks) {
      SCOPED_TRACE(std::string(c.what) + ", " + k.name + " tracks");
      LayoutTree t;
      const NodeId item = t.new_leaf(c.leaf);
      const Grid g = grid(t, k, item);
      EXPECT_EQ(g.at(t).x, c.track);
      EXPECT_EQ(g.at(t).y, c.track);
      // Given a 40 px child, as a grid that starts out with it.
      t.add_child(item, t.new_leaf(sized(40, 40)));
      t.compute_layout(g.root, kMax);
      LayoutTree fresh;
      const Grid f = grid(fresh, k, fresh.new_node(c.leaf, {fresh.new_leaf(sized(40, 40))}));
      EXPECT_EQ(g.at(t).x, f.at(fresh).x);
      EXPECT_EQ(g.at(t).y, f.at(fresh).y);
    }
  }
}

// How many columns an automatic repetition makes: as many as fit the width (or the maximum
// width) and at least one, as many as reach the minimum width when that is all there is, with
// the gaps and the other tracks taken off; one when the tracks have no fixed size to count.
TEST(LayoutGrid, AutoRepeatedColumnsCount) {
  using MinK = MinTrackSize::Kind;
  using MaxK = MaxTrackSize::Kind;
  auto fill = [](std::vector<TrackSize> tracks) -> TemplateComponent {
    return Repetition{{RepetitionCount::Kind::AutoFill, 0}, std::move(tracks), {}};
  };
  const TrackSize px30 = TrackSize::length(30);
  struct Case {
    const char* what;
    std::vector<TemplateComponent> columns;
    float width, min_width, max_width, gap;  // 0: none
    int count;                               // columns in all
  };
  const Case cases[] = {
      {"no size", {fill({TrackSize::length(50)})}, 0, 0, 0, 0, 1},
      {"width", {fill({TrackSize::length(50)})}, 200, 0, 0, 0, 4},
      {"width and gap", {fill({TrackSize::length(50)})}, 200, 0, 0, 10, 3},
      {"after a fixed track", {TrackSize::length(100), fill({px30})}, 200, 0, 0, 0, 4},
      {"between fixed tracks",
       {TrackSize::length(50), fill({px30}), TrackSize::length(40)},
       200,
       0,
       0,
       0,
       5},
      {"after fixed repeats",
       {Repetition{{RepetitionCount::Kind::Count, 2}, {TrackSize::length(40)}, {}}, fill({px30})},
       200,
       0,
       0,
       0,
       6},
      {"beside an auto track", {TrackSize::auto_(), fill({px30})}, 200, 0, 0, 0, 2},
      {"auto tracks", {fill({TrackSize::auto_()})}, 200, 0, 0, 0, 1},
      {"zero tracks", {fill({TrackSize::length(0)})}, 200, 0, 0, 0, 1},
      {"a minimum: enough to reach it", {fill({TrackSize::length(60)})}, 0, 200, 0, 0, 4},
      {"a maximum: what fits", {fill({TrackSize::length(60)})}, 0, 0, 130, 0, 2},
      {"percentages", {fill({TrackSize::percent(0.25f)})}, 200, 0, 0, 0, 4},
      {"a fixed minimum and a flexible maximum",
       {fill({TrackSize::minmax({MinK::Length, 30}, {MaxK::Fraction, 1})})},
       200,
       0,
       0,
       0,
       6},
      {"the larger of minimum and maximum",
       {fill({TrackSize::minmax({MinK::Length, 30}, {MaxK::Length, 70})})},
       200,
       0,
       0,
       0,
       2},
      {"two tracks a repeat", {fill({TrackSize::length(20), px30})}, 200, 0, 0, 0, 8},
      {"a maximum below the minimum",
       {fill({TrackSize::minmax({MinK::Length, 70}, {MaxK::Length, 30})})},
       200,
       0,
       0,
       0,
       2},
      {"gaps after a track and fixed repeats",
       {TrackSize::length(100),
        Repetition{{RepetitionCount::Kind::Count, 2}, {TrackSize::length(40)}, {}}, fill({px30})},
       390,
       0,
       0,
       10,
       7},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style g = grid_style();
    g.grid.mut().grid_template_columns = c.columns;
    if (c.width) g.size.width = Dimension::length(c.width);
    if (c.min_width) g.min_size.width = Dimension::length(c.min_width);
    if (c.max_width) g.max_size.width = Dimension::length(c.max_width);
    g.gap.width = LengthPercentage::length(c.gap);
    std::vector<NodeId> items;
    for (int i = 0; i < 30; ++i) items.push_back(t.new_leaf(sized(1, 1)));
    NodeId root = t.new_node(g, items);
    t.compute_layout(root, kMax);
    int first_row = 0;
    for (NodeId n : items) first_row += t.layout(n).location.y == 0;
    EXPECT_EQ(first_row, c.count) << c.what;
  }
}

// Items of the same span over auto tracks each count, whichever comes first and whether or
// not single-span items come before them: the grid is as wide (and as tall) as the largest.
TEST(LayoutGrid, EveryItemOfASpanSizesTheTracksItSpans) {
  struct Case {
    const char* what;
    std::vector<float> spanning;  // sizes of the items spanning both tracks, in order
    float single;                 // size of a single-span item placed first (0: none)
    float extent;                 // the grid's width and height
  };
  const Case cases[] = {
      {"larger last", {50, 100}, 0, 100},
      {"larger first", {100, 50}, 0, 100},
      {"largest in the middle", {20, 130, 60}, 0, 130},
      {"after a single-span item", {50, 120}, 10, 120},
      {"after a wider single-span item", {30, 40}, 90, 90},
  };
  for (const Case& c : cases) {
    for (int a = 0; a < 2; ++a) {
      LayoutTree t;
      Style g = grid_style();
      g.grid.mut().grid_template_columns = {TrackSize::auto_(), TrackSize::auto_()};
      g.grid.mut().grid_template_rows = {TrackSize::auto_(), TrackSize::auto_()};
      g.grid_auto_flow = a == 0 ? GridAutoFlow::Row : GridAutoFlow::Column;
      std::vector<NodeId> items;
      if (c.single > 0) items.push_back(t.new_leaf(sized(c.single, c.single)));
      for (float v : c.spanning) {
        Style s = sized(a == 0 ? v : 1, a == 0 ? 1 : v);
        GridPlacement both{GridLine::auto_(), GridLine::span(2)};
        if (a == 0)
          s.grid.mut().grid_column = both;
        else
          s.grid.mut().grid_row = both;
        items.push_back(t.new_leaf(s));
      }
      NodeId root = t.new_node(g, items);
      t.compute_layout(root, kMax);
      const Size<float> size = t.layout(root).size;
      EXPECT_EQ(a == 0 ? size.width : size.height, c.extent)
          << c.what << (a == 0 ? " (columns)" : " (rows)");
    }
  }
}

// A leaf with a ratio and a fixed height, and no width, in a column whose maximum is below
// what the ratio gives: the column's automatic minimum is the height times the ratio. Across a
// row the same leaf's own height counts.
TEST(LayoutGrid, AnAutomaticMinimumFromARatio) {
  const float ratios[] = {2, 0.5f, 3};
  for (float r : ratios) {
    LayoutTree t;
    Style leaf;
    leaf.size.height = Dimension::length(30);
    leaf.aspect_ratio = r;
    Style g = grid_style();
    const TrackSize small =
        TrackSize::minmax({MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::Length, 1});
    g.grid.mut().grid_template_columns = {small, small};
    g.grid.mut().grid_template_rows = {small, small};
    NodeId item = t.new_leaf(leaf), next = t.new_leaf(sized(5, 5)), below = t.new_leaf(sized(5, 5));
    NodeId root = t.new_node(g, {item, next, below});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(next).location.x, 30 * r) << r;
    EXPECT_EQ(t.layout(below).location.y, 30.0f) << r;
  }
}

// A leaf in a 100 by 50 cell: stretched to fill it within its own limits and margins, or
// sized by its padding and border where it keeps to the start; percentages of any one field
// resolve against the cell (padding and border against its width). Each leaf is laid out in
// a grid of its own, and once more after a plain leaf laid out first takes its style.
void start(Style& s) {
  s.justify_self = AlignItems::Start;
  s.align_self = AlignItems::Start;
}
TEST(LayoutGrid, ALeafInItsCellKeepsItsLimitsMarginsAndPercentages) {
  using D = Dimension;
  using LP = LengthPercentage;
  struct Case {
    const char* what;
    void (*set)(Style&);
    Box box;
  };
  const Case cases[] = {
      {"plain", [](Style&) {}, {0, 0, 100, 50}},
      {"min width", [](Style& s) { s.min_size.width = D::length(150); }, {0, 0, 150, 50}},
      {"max width", [](Style& s) { s.max_size.width = D::length(40); }, {0, 0, 40, 50}},
      {"min over max",
       [](Style& s) {
         s.min_size.width = D::length(60);
         s.max_size.width = D::length(40);
       },
       {0, 0, 60, 50}},
      {"min height", [](Style& s) { s.min_size.height = D::length(70); }, {0, 0, 100, 70}},
      {"max height", [](Style& s) { s.max_size.height = D::length(20); }, {0, 0, 100, 20}},
      {"margins",
       [](Style& s) {
         s.margin.left = D::length(10);
         s.margin.right = D::length(5);
         s.margin.bottom = D::length(8);
       },
       {10, 0, 85, 42}},
      {"auto left margin", [](Style& s) { s.margin.left = D::auto_(); }, {100, 0, 0, 50}},
      {"auto margins across",
       [](Style& s) {
         s.size = {D::length(20), D::length(10)};
         s.margin.left = s.margin.right = D::auto_();
       },
       {40, 0, 20, 10}},
      {"auto margins all round",
       [](Style& s) {
         s.size = {D::length(20), D::length(10)};
         s.margin = {D::auto_(), D::auto_(), D::auto_(), D::auto_()};
       },
       {40, 20, 20, 10}},
      {"auto right and bottom margins",
       [](Style& s) {
         s.size = {D::length(20), D::length(10)};
         s.margin.right = s.margin.bottom = D::auto_();
       },
       {0, 0, 20, 10}},
      {"auto margins around a box wider than its cell",
       [](Style& s) {
         s.size = {D::length(160), D::length(10)};
         s.margin = {D::auto_(), D::auto_(), D::auto_(), D::auto_()};
       },
       {0, 20, 160, 10}},
      {"ratio", [](Style& s) { s.aspect_ratio = 4; }, {0, 0, 100, 25}},
      {"ratio and min width",
       [](Style& s) {
         s.aspect_ratio = 2;
         s.min_size.width = D::length(150);
       },
       {0, 0, 150, 75}},
      {"ratio and max width",
       [](Style& s) {
         s.aspect_ratio = 2;
         s.max_size.width = D::length(40);
       },
       {0, 0, 40, 20}},
      {"at the end",
       [](Style& s) {
         s.justify_self = AlignItems::End;
         s.align_self = AlignItems::End;
       },
       {100, 50, 0, 0}},
      {"width %", [](Style& s) { s.size.width = D::percent(0.5f); }, {0, 0, 50, 50}},
      {"height %", [](Style& s) { s.size.height = D::percent(0.5f); }, {0, 0, 100, 25}},
      {"min width %", [](Style& s) { s.min_size.width = D::percent(1.5f); }, {0, 0, 150, 50}},
      {"min height %", [](Style& s) { s.min_size.height = D::percent(2); }, {0, 0, 100, 100}},
      {"max width %", [](Style& s) { s.max_size.width = D::percent(0.3f); }, {0, 0, 30, 50}},
      {"max height %", [](Style& s) { s.max_size.height = D::percent(0.4f); }, {0, 0, 100, 20}},
      {"padding left %",
       [](Style& s) {
         start(s);
         s.padding.left = LP::percent(0.1f);
       },
       {0, 0, 10, 0}},
      {"padding right %",
       [](Style& s) {
         start(s);
         s.padding.right = LP::percent(0.2f);
       },
       {0, 0, 20, 0}},
      {"padding top %",
       [](Style& s) {
         start(s);
         s.padding.top = LP::percent(0.1f);
       },
       {0, 0, 0, 10}},
      {"padding bottom %",
       [](Style& s) {
         start(s);
         s.padding.bottom = LP::percent(0.3f);
       },
       {0, 0, 0, 30}},
      {"border left %",
       [](Style& s) {
         start(s);
         s.border.left = LP::percent(0.1f);
       },
       {0, 0, 10, 0}},
      {"border right %",
       [](Style& s) {
         start(s);
         s.border.right = LP::percent(0.2f);
       },
       {0, 0, 20, 0}},
      {"border top %",
       [](Style& s) {
         start(s);
         s.border.top = LP::percent(0.1f);
       },
       {0, 0, 0, 10}},
      {"border bottom %",
       [](Style& s) {
         start(s);
         s.border.bottom = LP::percent(0.3f);
       },
       {0, 0, 0, 30}},
      {"margin %",
       [](Style& s) {
         s.margin.left = D::percent(0.1f);
         s.margin.top = D::percent(0.2f);
       },
       {10, 20, 90, 30}},
  };
  Style g = grid_style();
  g.grid.mut().grid_template_columns = {TrackSize::length(100)};
  g.grid.mut().grid_template_rows = {TrackSize::length(50)};
  for (const Case& c : cases) {
    Style leaf;
    c.set(leaf);
    LayoutTree t;
    NodeId item = t.new_leaf(leaf);
    NodeId root = t.new_node(g, {item});
    t.compute_layout(root, kMax);
    expect_box(t, item, c.box, c.what);
    LayoutTree later;
    NodeId plain = later.new_leaf({});
    NodeId root2 = later.new_node(g, {plain});
    later.compute_layout(root2, kMax);
    later.set_style(plain, leaf);
    later.compute_layout(root2, kMax);
    expect_box(later, plain, c.box, c.what);
  }
}

// An item neither stretched nor of a fixed width takes the width its content fits in the room
// its column area leaves beside its margins: a wrapping row of two 40 px boxes is 80 px wide
// where there is room for both, and as wide as the room where there is less.
TEST(LayoutGrid, AnItemAlignedInItsAreaFitsItsContentToTheRoomLeft) {
  struct Case {
    const char* what;
    float column, margin_left, width;
  };
  const Case cases[] = {
      {"room for both boxes", 100, 0, 80},
      {"room for one and a half", 60, 0, 60},
      {"the margin takes some of the room", 100, 30, 70},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style g = grid_style();
    g.grid.mut().grid_template_columns = {TrackSize::length(c.column)};
    Style row;
    row.flex_wrap = FlexWrap::Wrap;
    row.justify_self = AlignItems::Start;
    row.margin.left = Dimension::length(c.margin_left);
    const NodeId item = t.new_node(row, {t.new_leaf(sized(40, 10)), t.new_leaf(sized(40, 10))});
    t.compute_layout(t.new_node(g, {item}), kMax);
    EXPECT_EQ(t.layout(item).size.width, c.width) << c.what;
  }
}

// An item whose automatic minimum comes from its content, over a track of an auto minimum and
// a fixed maximum, gives at most that maximum less its margins: in a grid too small for it,
// the track is 30 px (not the 50 px content) and the item stretches over what its margins
// leave.
TEST(LayoutGrid, AContentMinimumStopsAtAFixedMaximumLessTheMargins) {
  const TrackSize track =
      TrackSize::minmax({MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::Length, 30});
  for (const bool columns : {true, false}) {
    SCOPED_TRACE(columns ? "columns" : "rows");
    LayoutTree t;
    Style g = grid_style();
    g.size = {Dimension::length(5), Dimension::length(5)};
    g.align_items = AlignItems::Stretch;
    (columns ? g.grid.mut().grid_template_columns : g.grid.mut().grid_template_rows) = {track};
    Style box;
    box.flex_direction = columns ? FlexDirection::Row : FlexDirection::Column;
    (columns ? box.margin.left : box.margin.top) = Dimension::length(4);
    (columns ? box.margin.right : box.margin.bottom) = Dimension::length(6);
    const NodeId item = t.new_node(box, {t.new_leaf(sized(50, 50))});
    t.compute_layout(t.new_node(g, {item}), kMax);
    const Layout& l = t.layout(item);
    EXPECT_EQ(columns ? l.location.x : l.location.y, 4.0f);
    EXPECT_EQ(columns ? l.size.width : l.size.height, 20.0f);
  }
}

// An item's minimum along an axis is never below its padding and border along that axis, even
// with a smaller min size: a minmax(auto, 0px) track of a grid of definite size, which takes
// just the minimum, is 10 px for 10 px of padding or border on that axis alone (with a size
// that is a length or a percentage on the other axis, which reads the item another way).
TEST(LayoutGrid, AnItemsMinimumKeepsItsPaddingAndBorderAlongTheAxis) {
  const TrackSize just_the_minimum =
      TrackSize::minmax({MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::Length, 0});
  for (const bool rows : {false, true}) {
    for (const bool border : {false, true}) {
      for (const bool percent : {false, true}) {
        LayoutTree t;
        Style g = grid_style();
        g.size = {Dimension::length(100), Dimension::length(100)};
        g.align_content = g.justify_content = AlignContent::Start;
        auto& tracks = rows ? g.grid.mut().grid_template_rows : g.grid.mut().grid_template_columns;
        tracks = {just_the_minimum, TrackSize::length(10)};
        if (rows) g.grid_auto_flow = GridAutoFlow::Column;
        Style s;
        const LengthPercentage ten = LengthPercentage::length(10);
        (rows ? s.min_size.height : s.min_size.width) = Dimension::length(5);
        (rows ? (border ? s.border.top : s.padding.top)
              : (border ? s.border.left : s.padding.left)) = ten;
        (rows ? s.size.width : s.size.height) =
            percent ? Dimension::percent(0.5f) : Dimension::length(20);
        const NodeId item = t.new_leaf(s), next = t.new_leaf(sized(5, 5));
        const NodeId root = t.new_node(g, {item, next});
        t.compute_layout(root, kMax);
        const Layout& l = t.layout(next);
        EXPECT_EQ(rows ? l.location.y : l.location.x, 10.0f)
            << (rows ? "rows" : "columns") << (border ? ", border" : ", padding")
            << (percent ? ", percentage size" : "");
      }
    }
  }
}

// Leaves aligned to their row's baseline (a leaf's is its bottom edge) line it up: the shorter
// one moves down by the difference, and the row holds it there with its margin below.
TEST(LayoutGrid, LeavesOnABaselineSizeTheirRowWithTheShift) {
  LayoutTree t;
  Style g = grid_style();
  g.align_items = AlignItems::Baseline;
  g.grid.mut().grid_template_columns = {TrackSize::auto_(), TrackSize::auto_()};
  Style short_one = sized(10, 10);
  short_one.margin.bottom = Dimension::length(15);
  const NodeId a = t.new_leaf(short_one), b = t.new_leaf(sized(10, 20));
  const NodeId root = t.new_node(g, {a, b});
  t.compute_layout(root, kMax);
  expect_box(t, a, {0, 10, 10, 10}, "the short leaf, moved down");
  expect_box(t, b, {10, 0, 10, 20}, "the tall leaf");
  EXPECT_EQ(t.layout(root).size.height, 35.0f) << "10 down, 10 tall, 15 of margin";
}

// An item over tracks whose minimums are min-content, max-content and a length has no auto
// minimum among them, so no automatic minimum: only its content contributions size those
// tracks. (Found by a random search; the length minimum is what an automatic minimum would
// wrongly take for auto.)
TEST(LayoutGrid, AFixedMinimumAmongIntrinsicOnesGivesNoAutomaticMinimum) {
  const MinTrackSize min_content{MinTrackSize::Kind::MinContent, 0};
  const MinTrackSize max_content{MinTrackSize::Kind::MaxContent, 0};
  const MinTrackSize five{MinTrackSize::Kind::Length, 5};
  const MaxTrackSize fit{MaxTrackSize::Kind::FitContentLength, 40};
  LayoutTree t;
  Style g = grid_style();
  g.grid.mut().grid_template_columns = {
      TrackSize::minmax(min_content, fit), TrackSize::minmax(max_content, fit),
      TrackSize::minmax(min_content, {}), TrackSize::minmax(five, fit)};
  // Wrapping rows of fixed pieces (width, flex shrink), over four tracks from `column`.
  auto item = [&](int column, std::vector<std::pair<float, float>> pieces) {
    Style s;
    s.flex_wrap = FlexWrap::Wrap;
    s.grid.mut().grid_column = {GridLine::line(column), GridLine::span(4)};
    std::vector<NodeId> kids;
    for (auto [w, shrink] : pieces) {
      Style p = sized(w, 10);
      p.flex_shrink = shrink;
      kids.push_back(t.new_leaf(p));
    }
    return t.new_node(s, kids);
  };
  const NodeId a = item(2, {{92, 0}, {125, 1}, {32, 1}});  // ends in an implicit auto track
  const NodeId b = item(1, {{11, 0}, {75, 1}, {44, 1}});   // over the four explicit tracks
  const NodeId root = t.new_node(g, {a, b});
  t.compute_layout(root, {AvailableSpace::definite(377), AvailableSpace::max_content()});
  EXPECT_EQ(t.layout(root).size.width, 249);
  expect_box(t, a, {0, 0, 249, 10}, "a");
  EXPECT_EQ(t.layout(b).location.x, 0);
  EXPECT_EQ(t.layout(b).size.width, 209);
}

TEST(LayoutGrid, SparseAndDenseAutoPlacement) {
  for (bool dense : {false, true}) {
    LayoutTree t;
    Style g = grid_style();
    g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(10),
                                          TrackSize::length(10)};
    g.grid.mut().grid_auto_rows = {TrackSize::length(10)};
    g.grid_auto_flow = dense ? GridAutoFlow::RowDense : GridAutoFlow::Row;
    Style wide;
    wide.grid.mut().grid_column = {GridLine::span(2), GridLine::auto_()};
    NodeId a = t.new_leaf(wide), b = t.new_leaf(wide), c = t.new_leaf({});
    NodeId root = t.new_node(g, {a, b, c});
    t.compute_layout(root, kMax);
    expect_box(t, a, {0, 0, 20, 10}, "a");
    expect_box(t, b, {0, 10, 20, 10}, "b");
    expect_box(t, c, dense ? Box{20, 0, 10, 10} : Box{20, 10, 10, 10},
               dense ? "c dense" : "c sparse");
  }
}

// An item spanning more rows than are taken so far is kept clear only of the items in the
// rows it would cover: locked to the first column, three rows high, it goes just below the
// item in that column's first row, in either packing.
TEST(LayoutGrid, ATallItemLooksOnlyAtTheRowsItWouldCover) {
  for (bool dense : {false, true}) {
    LayoutTree t;
    Style g = grid_style();
    g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(10)};
    g.grid.mut().grid_auto_rows = {TrackSize::length(10)};
    g.grid_auto_flow = dense ? GridAutoFlow::RowDense : GridAutoFlow::Row;
    Style tall;
    tall.grid.mut().grid_column = {GridLine::line(1), GridLine::auto_()};
    tall.grid.mut().grid_row = {GridLine::span(3), GridLine::auto_()};
    NodeId a = t.new_leaf({}), b = t.new_leaf(tall);
    NodeId root = t.new_node(g, {a, b});
    t.compute_layout(root, kMax);
    const char* what = dense ? "dense" : "sparse";
    expect_box(t, a, {0, 0, 10, 10}, what);
    expect_box(t, b, {0, 10, 10, 30}, what);
    EXPECT_EQ(t.layout(root).size.height, 40.0f) << what;
  }
}

// Leaves alike in all but how they align in their row each keep their own alignment on a
// first layout: one at the end of its 20 px row sits at its foot, the one before stretches.
TEST(LayoutGrid, LeavesAlikeButForTheirRowAlignmentKeepTheirOwn) {
  LayoutTree t;
  Style g = grid_style();
  g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(10),
                                        TrackSize::length(10)};
  g.grid.mut().grid_template_rows = {TrackSize::length(20)};
  Style end;
  end.align_self = AlignItems::End;
  NodeId a = t.new_leaf({}), b = t.new_leaf(end), c = t.new_leaf({});
  NodeId root = t.new_node(g, {a, b, c});
  t.compute_layout(root, kMax);
  expect_box(t, a, {0, 0, 10, 20}, "stretched");
  expect_box(t, b, {10, 20, 10, 0}, "at the end");
  expect_box(t, c, {20, 0, 10, 20}, "stretched after");
}

// Boxes a grid would take for leaves of one kind after the first, but for their edges, a
// percentage, a limit or a child, are each laid out as themselves: their padding, border and
// height, and their child's size, are what the same box alone in a row the size of its cell
// gets.
TEST(LayoutGrid, BoxesAlikeButForTheirEdgesOrContentKeepTheirOwn) {
  struct Case {
    const char* what;
    void (*all)(Style& s);  // every box's style
    void (*odd)(Style& s);  // then the fifth box's
    int odd_child;          // the fifth box's child: 0 none, 1 made with it, 2 added to it
  };
  const Case cases[] = {
      {"a border where the others are padded",
       [](Style& s) {
         s.size.height = Dimension::length(6);
         s.padding.left = LengthPercentage::length(2);
       },
       [](Style& s) {
         s.padding.left = LengthPercentage::length(0);
         s.border.left = LengthPercentage::length(2);
       },
       0},
      {"padded below where the others are padded above",
       [](Style& s) {
         s.size.height = Dimension::length(6);
         s.padding.top = LengthPercentage::length(3);
       },
       [](Style& s) {
         s.padding.top = LengthPercentage::length(0);
         s.padding.bottom = LengthPercentage::length(3);
       },
       0},
      {"padded by a percentage where the others have nothing set", [](Style&) {},
       [](Style& s) { s.padding.left = LengthPercentage::percent(0.5f); }, 0},
      {"a box with a child where the others are empty",
       [](Style& s) { s.size.height = Dimension::length(6); }, [](Style&) {}, 1},
      {"a box given a child after it was made, where the others are empty",
       [](Style& s) { s.size.height = Dimension::length(6); }, [](Style&) {}, 2},
      {"a maximum height where the others have none", [](Style&) {},
       [](Style& s) { s.max_size.height = Dimension::length(4); }, 0},
  };
  for (const Case& c : cases) {
    Style child;
    child.size = {Dimension::length(3), Dimension::length(2)};
    // The grid, with the odd box fifth; and each box alone in a row 10 px wide.
    LayoutTree t, alone;
    Style g = grid_style();
    g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(10),
                                          TrackSize::length(10)};
    g.grid.mut().grid_template_rows = {TrackSize::length(20), TrackSize::length(20)};
    Style row;
    row.size = {Dimension::length(10), Dimension::length(20)};
    std::vector<NodeId> boxes, refs, kids;
    for (int i = 0; i < 6; ++i) {
      Style s;
      c.all(s);
      if (i == 4) c.odd(s);
      const int kid = i == 4 ? c.odd_child : 0;
      boxes.push_back(kid == 1 ? t.new_node(s, {t.new_leaf(child)}) : t.new_leaf(s));
      if (kid == 2) t.add_child(boxes.back(), t.new_leaf(child));
      refs.push_back(kid ? alone.new_node(s, {alone.new_leaf(child)}) : alone.new_leaf(s));
      alone.compute_layout(alone.new_node(row, {refs.back()}), kMax);
    }
    t.compute_layout(t.new_node(g, boxes), kMax);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Layout &l = t.layout(boxes[i]), &r = alone.layout(refs[i]);
      EXPECT_TRUE(l.padding == r.padding && l.border == r.border) << c.what << ", box " << i;
      EXPECT_EQ(l.size.height, r.size.height) << c.what << ", box " << i;
      if (!t.children(boxes[i]).empty())
        EXPECT_EQ(t.layout(t.children(boxes[i])[0]).size,
                  alone.layout(alone.children(refs[i])[0]).size)
            << c.what;
    }
  }
}

// Leaves of a grid that differ from the first one in a single property each keep their own
// layout (the engine keeps one record for leaves that are alike), whichever comes first, in a
// first layout and after a leaf is changed into the other kind. Cells are 10 wide and 20 high;
// the plain leaf is 4 x 4 at the cell's top left.
TEST(LayoutGrid, LeavesAlikeButForOnePropertyKeepTheirOwnLayout) {
  struct Case {
    const char* what;
    void (*edit)(Style&);
    Box box;                         // in the first cell
    void (*both)(Style&) = nullptr;  // applied to both kinds
    Box plain{0, 0, 4, 4};
  };
  auto no_width = [](Style& s) { s.size.width = Dimension::auto_(); };
  auto no_height = [](Style& s) { s.size.height = Dimension::auto_(); };
  const Case cases[] = {
      {"align-self: end", [](Style& s) { s.align_self = AlignItems::End; }, {0, 16, 4, 4}},
      {"align-self: center", [](Style& s) { s.align_self = AlignItems::Center; }, {0, 8, 4, 4}},
      {"align-self: start", [](Style& s) { s.align_self = AlignItems::Start; }, {0, 0, 4, 4}},
      {"justify-self: end", [](Style& s) { s.justify_self = AlignItems::End; }, {6, 0, 4, 4}},
      {"justify-self: center", [](Style& s) { s.justify_self = AlignItems::Center; }, {3, 0, 4, 4}},
      {"justify-self: start", [](Style& s) { s.justify_self = AlignItems::Start; }, {0, 0, 4, 4}},
      {"justify-self: baseline (at the start: a baseline runs along the row)",
       [](Style& s) { s.justify_self = AlignItems::Baseline; },
       {0, 0, 4, 4}},
      {"a left margin", [](Style& s) { s.margin.left = Dimension::length(2); }, {2, 0, 4, 4}},
      {"a top margin", [](Style& s) { s.margin.top = Dimension::length(3); }, {0, 3, 4, 4}},
      {"a percentage margin",
       [](Style& s) { s.margin.left = Dimension::percent(0.1f); },
       {1, 0, 4, 4}},
      {"an auto margin", [](Style& s) { s.margin.left = Dimension::auto_(); }, {6, 0, 4, 4}},
      {"a width", [](Style& s) { s.size.width = Dimension::length(6); }, {0, 0, 6, 4}},
      {"a height", [](Style& s) { s.size.height = Dimension::length(7); }, {0, 0, 4, 7}},
      {"no width", [](Style& s) { s.size.width = Dimension::auto_(); }, {0, 0, 10, 4}},
      {"no height", [](Style& s) { s.size.height = Dimension::auto_(); }, {0, 0, 4, 20}},
      {"a minimum width", [](Style& s) { s.min_size.width = Dimension::length(8); }, {0, 0, 8, 4}},
      {"a maximum width", [](Style& s) { s.max_size.width = Dimension::length(2); }, {0, 0, 2, 4}},
      {"a minimum height",
       [](Style& s) { s.min_size.height = Dimension::length(9); },
       {0, 0, 4, 9}},
      {"a maximum height",
       [](Style& s) { s.max_size.height = Dimension::length(1); },
       {0, 0, 4, 1}},
      {"padding past the width",
       [](Style& s) { s.padding.left = LengthPercentage::length(5); },
       {0, 0, 5, 4}},
      {"a border past the height",
       [](Style& s) { s.border.bottom = LengthPercentage::length(6); },
       {0, 0, 4, 6}},
      {"a ratio and no height",
       [](Style& s) {
         s.aspect_ratio = 2.0f;
         s.size.height = Dimension::auto_();
       },
       {0, 0, 4, 2}},
      {"a maximum width, neither with a width",
       [](Style& s) { s.max_size.width = Dimension::length(6); },
       {0, 0, 6, 4},
       no_width,
       {0, 0, 10, 4}},
      {"a minimum width, neither with a width",
       [](Style& s) { s.min_size.width = Dimension::length(12); },
       {0, 0, 12, 4},
       no_width,
       {0, 0, 10, 4}},
      {"a maximum height, neither with a height",
       [](Style& s) { s.max_size.height = Dimension::length(6); },
       {0, 0, 4, 6},
       no_height,
       {0, 0, 4, 20}},
      {"a minimum height, neither with a height",
       [](Style& s) { s.min_size.height = Dimension::length(25); },
       {0, 0, 4, 25},
       no_height,
       {0, 0, 4, 20}},
      {"padding, neither with a width",
       [](Style& s) { s.padding.right = LengthPercentage::length(5); },
       {0, 0, 10, 4},
       no_width,
       {0, 0, 10, 4}},
      {"a border, neither with a height",
       [](Style& s) { s.border.top = LengthPercentage::length(5); },
       {0, 0, 4, 20},
       no_height,
       {0, 0, 4, 20}},
  };
  auto make = [](bool variant, const Case& c) {
    Style s = sized(4, 4);
    if (c.both) c.both(s);
    if (variant) c.edit(s);
    return s;
  };
  // Tracks sized by the items: auto-placed in a row of auto columns (or a column of auto rows),
  // each leaf sizes its own column (row) as it sizes the one cell of a grid of its own.
  auto alone = [&](const Style& item, Layout& grid) {
    LayoutTree t;
    const NodeId n = t.new_leaf(item);
    const NodeId root = t.new_node(grid_style(), {n});
    t.compute_layout(root, kMax);
    grid = t.layout(root);
    return t.layout(n);
  };
  enum Tracks { kCells, kColumnsByItems, kRowsByItems };
  for (const Case& c : cases) {
    for (const bool variant_first : {false, true}) {
      for (const bool edited : {false, true}) {
        for (const Tracks tracks : {kCells, kColumnsByItems, kRowsByItems}) {
          // Alternating kinds, so each kind comes both first and after the other. Edited:
          // every leaf starts as the first one's kind, and the others change into theirs.
          auto is_variant = [&](int i) { return (i % 2 == 0) == variant_first; };
          LayoutTree t;
          Style g = grid_style();
          if (tracks == kCells) {
            g.grid.mut().grid_template_columns.assign(4, TrackSize::length(10));
            g.grid.mut().grid_auto_rows = {TrackSize::length(20)};
          } else if (tracks == kColumnsByItems) {
            g.grid_auto_flow = GridAutoFlow::Column;
          }
          std::vector<NodeId> items;
          for (int i = 0; i < 4; ++i)
            items.push_back(t.new_leaf(make(is_variant(edited ? 0 : i), c)));
          const NodeId root = t.new_node(g, items);
          t.compute_layout(root, kMax);
          if (edited) {
            for (int i = 1; i < 4; i += 2)
              t.set_style(items[std::size_t(i)], make(is_variant(i), c));
            t.compute_layout(root, kMax);
          }
          float along = 0;
          for (int i = 0; i < 4; ++i) {
            const std::string what = std::string(c.what) +
                                     (variant_first ? ", first" : ", second") +
                                     (edited ? ", edited" : "") +
                                     (tracks == kColumnsByItems ? ", columns sized by the items"
                                      : tracks == kRowsByItems  ? ", rows sized by the items"
                                                                : "") +
                                     ", item " + std::to_string(i);
            const Layout& l = t.layout(items[std::size_t(i)]);
            if (tracks == kCells) {
              Box b = is_variant(i) ? c.box : c.plain;
              b.x += float(10 * i);
              expect_box(t, items[std::size_t(i)], b, what.c_str());
              continue;
            }
            Layout cell;
            const Layout own = alone(make(is_variant(i), c), cell);
            if (tracks == kColumnsByItems) {
              EXPECT_EQ(l.location.x, along + own.location.x) << what;
              EXPECT_EQ(l.size.width, own.size.width) << what;
              along += cell.size.width;
            } else {
              EXPECT_EQ(l.location.y, along + own.location.y) << what;
              EXPECT_EQ(l.size.height, own.size.height) << what;
              along += cell.size.height;
            }
          }
        }
      }
    }
  }
}

// Flexible tracks sized by their items' content are held to the grid's maximum (and brought
// up to its minimum): two minmax(0, 1fr) columns of 80 px items share a 100 px maximum
// equally, and spread over a 300 px minimum.
TEST(LayoutGrid, FlexibleTracksSizedByContentKeepToTheGridsLimits) {
  struct Case {
    const char* what;
    float min_width, max_width;  // 0: none
    float column;                // each column's width
  };
  const Case cases[] = {
      {"no limits", 0, 0, 80},
      {"a maximum", 0, 100, 50},
      {"a minimum", 300, 0, 150},
      {"a maximum over the content", 0, 400, 80},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style g = grid_style();
    const TrackSize flexible =
        TrackSize::minmax({MinTrackSize::Kind::Length, 0}, {MaxTrackSize::Kind::Fraction, 1});
    g.grid.mut().grid_template_columns = {flexible, flexible};
    if (c.min_width) g.min_size.width = Dimension::length(c.min_width);
    if (c.max_width) g.max_size.width = Dimension::length(c.max_width);
    NodeId a = t.new_leaf(sized(80, 10)), b = t.new_leaf(sized(80, 10));
    NodeId root = t.new_node(g, {a, b});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(b).location.x, c.column) << c.what;
    EXPECT_EQ(t.layout(root).size.width, 2 * c.column) << c.what;
  }
}

TEST(LayoutGrid, AutoPlacedCellsFillLinesInOrder) {
  // Items placed automatically into one cell each take the cells in order, a line of the
  // flow's axis at a time (one cell per line without tracks along it), in either packing.
  struct Case {
    GridAutoFlow flow;
    int tracks;  // explicit tracks along the flow's axis
  };
  for (const Case& c : {Case{GridAutoFlow::Row, 3}, Case{GridAutoFlow::RowDense, 3},
                        Case{GridAutoFlow::Column, 3}, Case{GridAutoFlow::ColumnDense, 3},
                        Case{GridAutoFlow::Row, 0}, Case{GridAutoFlow::Column, 0}}) {
    const bool rows = c.flow == GridAutoFlow::Row || c.flow == GridAutoFlow::RowDense;
    LayoutTree t;
    Style g = grid_style();
    g.grid_auto_flow = c.flow;
    auto& along = rows ? g.grid.mut().grid_template_columns : g.grid.mut().grid_template_rows;
    along.assign(static_cast<std::size_t>(c.tracks), TrackSize::length(10));
    g.grid.mut().grid_auto_rows = g.grid.mut().grid_auto_columns = {TrackSize::length(10)};
    std::vector<NodeId> items;
    for (int i = 0; i < 7; ++i) items.push_back(t.new_leaf({}));
    NodeId root = t.new_node(g, items);
    t.compute_layout(root, kMax);
    const int per_line = std::max(c.tracks, 1);
    for (int i = 0; i < 7; ++i) {
      const float along_at = float(10 * (i % per_line)), across_at = float(10 * (i / per_line));
      SCOPED_TRACE("flow " + std::to_string(int(c.flow)) + ", " + std::to_string(c.tracks) +
                   " tracks, item " + std::to_string(i));
      expect_box(t, items[static_cast<std::size_t>(i)],
                 rows ? Box{along_at, across_at, 10, 10} : Box{across_at, along_at, 10, 10},
                 "cell");
    }
  }
}

TEST(LayoutGrid, CellsTakenInOrderSizeTracksAsItemsPlacedInSteps) {
  // A fresh grid whose items all take cells in order sizes its tracks from what it found as
  // it collected them; the same grid with one item placed by lines of its own ("span 1",
  // which lands in the same cell) goes through the general steps. Both give the same boxes,
  // for every kind of track and items of differing sizes, minimums and margins.
  auto item = [](int i) {
    Style s;
    if (i % 3 == 0) s.size.width = Dimension::length(float(5 + (i * 13) % 23));
    s.size.height = Dimension::length(float(3 + (i * 7) % 11));
    if (i % 4 == 1) s.min_size.width = Dimension::length(float(2 * i));
    if (i % 5 == 2)
      s.margin = {Dimension::length(-3), Dimension::length(2), Dimension::length(1),
                  Dimension::length(-2)};
    if (i == 7) s.padding.left = LengthPercentage::length(9);
    return s;
  };
  using TS = TrackSize;
  struct Case {
    const char* name;
    std::vector<TemplateComponent> tracks;  // along the flow's axis
    GridAutoFlow flow = GridAutoFlow::Row;
    std::optional<float> width;
    int items = 11;
    std::vector<TS> across = {};  // implicit tracks across the flow
  };
  const std::vector<Case> cases = {
      {"fr", {TS::fr(1), TS::fr(1), TS::fr(2)}, GridAutoFlow::Row, 100.0f},
      {"auto", {TS::auto_(), TS::auto_(), TS::auto_()}, GridAutoFlow::Row, std::nullopt},
      {"content", {TS::min_content(), TS::max_content(), TS::auto_()}, GridAutoFlow::Row, 90.0f},
      {"fit-content",
       {TS::fit_content_length(12), TS::fit_content_length(30)},
       GridAutoFlow::Row,
       80.0f},
      {"minimums",
       {TS::minmax({MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::Length, 0}),
        TS::minmax({MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::Length, 5})},
       GridAutoFlow::Row,
       std::nullopt},
      {"limits",
       {TS::minmax({MinTrackSize::Kind::Length, 10}, {MaxTrackSize::Kind::MinContent, 0}),
        TS::minmax({MinTrackSize::Kind::Length, 4}, {MaxTrackSize::Kind::MaxContent, 0}),
        TS::fr(1)},
       GridAutoFlow::Row,
       150.0f},
      {"minmax",
       {TS::minmax({MinTrackSize::Kind::MinContent, 0}, {MaxTrackSize::Kind::Fraction, 1}),
        TS::fr(1), TS::length(40)},
       GridAutoFlow::Row,
       120.0f,
       11,
       {TS::max_content(), TS::length(7)}},
      {"auto-fit",
       {Repetition{{RepetitionCount::Kind::AutoFit, 1}, {TS::length(20)}, {}}},
       GridAutoFlow::Row,
       200.0f,
       4},
      {"columns",
       {TS::auto_(), TS::fr(1), TS::auto_()},
       GridAutoFlow::Column,
       150.0f,
       11,
       {TS::fr(1), TS::auto_()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Style g = grid_style();
    g.grid_auto_flow = c.flow;
    const bool rows = c.flow == GridAutoFlow::Row;
    (rows ? g.grid.mut().grid_template_columns : g.grid.mut().grid_template_rows) = c.tracks;
    (rows ? g.grid.mut().grid_auto_rows : g.grid.mut().grid_auto_columns) = c.across;
    if (c.width) g.size.width = Dimension::length(*c.width);
    g.gap = {LengthPercentage::length(1), LengthPercentage::length(2)};
    std::vector<Layout> boxes[2];
    for (int stepped = 0; stepped < 2; ++stepped) {
      LayoutTree t;
      std::vector<NodeId> items;
      for (int i = 0; i < c.items; ++i) {
        Style s = item(i);
        if (stepped && i + 1 == c.items)
          (rows ? s.grid.mut().grid_column : s.grid.mut().grid_row) = {GridLine::span(1),
                                                                       GridLine::auto_()};
        items.push_back(t.new_leaf(s));
      }
      NodeId root = t.new_node(g, items);
      t.compute_layout(root, kMax);
      boxes[stepped].push_back(t.layout(root));
      for (NodeId n : items) boxes[stepped].push_back(t.layout(n));
    }
    for (std::size_t i = 0; i < boxes[0].size(); ++i) {
      SCOPED_TRACE("box " + std::to_string(i));
      const Layout &a = boxes[0][i], &b = boxes[1][i];
      EXPECT_EQ(a.location.x, b.location.x);
      EXPECT_EQ(a.location.y, b.location.y);
      EXPECT_EQ(a.size.width, b.size.width);
      EXPECT_EQ(a.size.height, b.size.height);
    }
  }
}

TEST(LayoutGrid, AutoItemsFlowAroundPlacedOnesInEitherOrder) {
  // Two items placed in the first row leave only its last cell free: the automatically placed
  // item goes there (not over them) whichever of the two comes first, in both packings.
  Style one;  // column 1 of row 1
  one.grid.mut().grid_column = {GridLine::line(1), GridLine::auto_()};
  one.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
  Style two = one;  // columns 2 and 3 of row 1
  two.grid.mut().grid_column = {GridLine::line(2), GridLine::line(4)};
  for (bool dense : {false, true}) {
    for (bool wide_first : {false, true}) {
      LayoutTree t;
      Style g = grid_style();
      g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(10),
                                            TrackSize::length(10), TrackSize::length(10)};
      g.grid.mut().grid_auto_rows = {TrackSize::length(10)};
      g.grid_auto_flow = dense ? GridAutoFlow::RowDense : GridAutoFlow::Row;
      NodeId free_item = t.new_leaf({}), a = t.new_leaf(one), b = t.new_leaf(two);
      NodeId root = t.new_node(g, wide_first ? std::initializer_list<NodeId>{free_item, b, a}
                                             : std::initializer_list<NodeId>{free_item, a, b});
      t.compute_layout(root, kMax);
      SCOPED_TRACE(std::string(dense ? "dense" : "sparse") + (wide_first ? ", wide first" : ""));
      expect_box(t, a, {0, 0, 10, 10}, "column 1");
      expect_box(t, b, {10, 0, 20, 10}, "columns 2-3");
      expect_box(t, free_item, {30, 0, 10, 10}, "the free cell");
    }
  }
}

// Sparse packing never goes back: an item that skips a cell too small for it moves the cursor
// past itself, and a later one-cell item goes after it (on the next line) instead of into the
// hole; dense packing fills the hole. Six 10 px columns with items fixed in the second and
// fourth columns of the first row.
TEST(LayoutGrid, SparsePackingLeavesTheHolesItSkippedAndDensePackingFillsThem) {
  for (const bool dense : {false, true}) {
    LayoutTree t;
    Style g = grid_style();
    g.grid_auto_flow = dense ? GridAutoFlow::RowDense : GridAutoFlow::Row;
    g.grid.mut().grid_template_columns.assign(6, TrackSize::length(10));
    g.grid.mut().grid_auto_rows = {TrackSize::length(10)};
    auto fixed_at = [](int column) {
      Style s;
      s.grid.mut().grid_column = {GridLine::line(column), GridLine::auto_()};
      s.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
      return s;
    };
    Style wide;
    wide.grid.mut().grid_column = {GridLine::auto_(), GridLine::span(2)};
    const NodeId a = t.new_leaf({}), x = t.new_leaf(fixed_at(2)), y = t.new_leaf(fixed_at(4));
    const NodeId b = t.new_leaf(wide), c = t.new_leaf({});
    const NodeId root = t.new_node(g, {x, a, b, y, c});
    t.compute_layout(root, kMax);
    SCOPED_TRACE(dense ? "dense" : "sparse");
    expect_box(t, a, {0, 0, 10, 10}, "first cell");
    expect_box(t, b, {40, 0, 20, 10}, "past the fixed items");
    expect_box(t, c, dense ? Box{20, 0, 10, 10} : Box{0, 10, 10, 10}, "one cell");
  }
}

// Items given a row but no column go, in sparse packing, past the items placed before them in
// that row (never back into a hole they left), and in dense packing into the first cell that
// fits: one 10 px item at the start of row 1, a 20 px one that does not fit before a fixed
// item in the third column, then a one-cell item.
TEST(LayoutGrid, ItemsGivenARowGoPastThoseBeforeThemUnlessPackedDense) {
  for (const bool dense : {false, true}) {
    LayoutTree t;
    Style g = grid_style();
    g.grid_auto_flow = dense ? GridAutoFlow::RowDense : GridAutoFlow::Row;
    g.grid.mut().grid_template_columns.assign(6, TrackSize::length(10));
    g.grid.mut().grid_auto_rows = {TrackSize::length(10)};
    Style fixed;
    fixed.grid.mut().grid_column = {GridLine::line(3), GridLine::auto_()};
    fixed.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
    auto in_row = [](int span) {
      Style s;
      s.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
      s.grid.mut().grid_column = {GridLine::auto_(), GridLine::span(span)};
      return s;
    };
    const NodeId x = t.new_leaf(fixed), a = t.new_leaf(in_row(1)), b = t.new_leaf(in_row(2)),
                 c = t.new_leaf(in_row(1));
    const NodeId root = t.new_node(g, {x, a, b, c});
    t.compute_layout(root, kMax);
    SCOPED_TRACE(dense ? "dense" : "sparse");
    expect_box(t, a, {0, 0, 10, 10}, "first");
    expect_box(t, b, {30, 0, 20, 10}, "past the fixed item");
    expect_box(t, c, {dense ? 10.0f : 50.0f, 0, 10, 10}, "one cell");
  }
}

TEST(LayoutGrid, AutoFitCollapsesEmptyTracks) {
  for (auto kind : {RepetitionCount::Kind::AutoFit, RepetitionCount::Kind::AutoFill}) {
    LayoutTree t;
    Style g = grid_style();
    g.size.width = Dimension::length(100);
    g.justify_content = AlignContent::Center;
    g.grid.mut().grid_template_columns = {Repetition{{kind, 1}, {TrackSize::length(20)}, {}}};
    NodeId a = t.new_leaf({}), b = t.new_leaf({});
    NodeId root = t.new_node(g, {a, b});
    t.compute_layout(root, kMax);
    bool fit = kind == RepetitionCount::Kind::AutoFit;
    EXPECT_EQ(t.layout(a).location.x, fit ? 30.0f : 0.0f);
    EXPECT_EQ(t.layout(b).location.x, fit ? 50.0f : 20.0f);
  }
}

// A percentage maximum is a fixed limit in a grid of definite width: minmax(auto, 20%) and
// minmax(5px, 20%) columns of a 100 px grid grow to 20 px beside a 10 px column, and an
// automatic repetition of them fits five; a fit-content(50%) column grows with a wrapping item
// (pieces 20 px wide) up to 50 px.
TEST(LayoutGrid, APercentageMaximumIsAFixedLimitInAGridOfDefiniteWidth) {
  using MK = MinTrackSize::Kind;
  using XK = MaxTrackSize::Kind;
  for (const TrackSize track : {TrackSize::minmax({MK::Auto, 0}, {XK::Percent, 0.2f}),
                                TrackSize::minmax({MK::Length, 5}, {XK::Percent, 0.2f})}) {
    for (const bool repeated : {false, true}) {
      LayoutTree t;
      Style g = grid_style();
      g.size.width = Dimension::length(100);
      if (repeated)
        g.grid.mut().grid_template_columns = {
            Repetition{{RepetitionCount::Kind::AutoFill, 0}, {track}, {}}};
      else
        g.grid.mut().grid_template_columns = {track, TrackSize::length(10)};
      std::vector<NodeId> items;
      for (int i = 0; i < 6; ++i) items.push_back(t.new_leaf(sized(3, 3)));
      const NodeId root = t.new_node(g, items);
      t.compute_layout(root, kMax);
      const int per_row = repeated ? 5 : 2;
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t.layout(items[std::size_t(i)]).location,
                  (Point<float>{float(20 * (i % per_row)), float(3 * (i / per_row))}))
            << (repeated ? "repeated, " : "") << "item " << i << " min " << int(track.min.kind);
    }
  }
  for (const int pieces : {1, 4}) {
    LayoutTree t;
    Style g = grid_style();
    g.size.width = Dimension::length(100);
    g.grid.mut().grid_template_columns = {TrackSize::fit_content_percent(0.5f),
                                          TrackSize::length(10)};
    Style wrap;
    wrap.flex_wrap = FlexWrap::Wrap;
    std::vector<NodeId> kids;
    for (int i = 0; i < pieces; ++i) kids.push_back(t.new_leaf(sized(20, 3)));
    const NodeId item = t.new_node(wrap, kids), next = t.new_leaf(sized(3, 3));
    const NodeId root = t.new_node(g, {item, next});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(next).location.x, pieces == 1 ? 20.0f : 50.0f) << pieces;
  }
}

// A leaf whose width is zero takes no width in its cell: at the end of a 10 px column it
// starts at the column's end, centred in the next at its middle.
TEST(LayoutGrid, AZeroWidthLeafTakesNoWidthInItsCell) {
  LayoutTree t;
  Style g = grid_style();
  g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(10)};
  Style end = sized(0, 5), center = sized(0, 5);
  end.justify_self = AlignItems::End;
  center.justify_self = AlignItems::Center;
  const NodeId a = t.new_leaf(end), b = t.new_leaf(center);
  const NodeId root = t.new_node(g, {a, b});
  t.compute_layout(root, kMax);
  EXPECT_EQ(t.unrounded_layout(a).location.x, 10.0f);
  EXPECT_EQ(t.unrounded_layout(a).size.width, 0.0f);
  EXPECT_EQ(t.unrounded_layout(b).location.x, 15.0f);
  EXPECT_EQ(t.unrounded_layout(b).size.width, 0.0f);
}

// An absolutely positioned child of a grid fills the area between the lines it names; an auto
// line, or one past the grid, is the padding edge. Columns 10, 20 and 30 px inside 5 px of
// padding on either side.
TEST(LayoutGrid, AnAbsoluteChildSpansTheLinesItNames) {
  struct Case {
    const char* what;
    GridPlacement column;
    float x, w;
  };
  const Case cases[] = {
      {"line 2, span 2", {GridLine::line(2), GridLine::span(2)}, 15, 50},
      {"line 1 to line 3", {GridLine::line(1), GridLine::line(3)}, 5, 30},
      {"line 2 to the end", {GridLine::line(2), GridLine::auto_()}, 15, 55},
      {"the start to line 2", {GridLine::auto_(), GridLine::line(2)}, 0, 15},
      {"line -2 to the end", {GridLine::line(-2), GridLine::auto_()}, 35, 35},
      {"line 3, a span past the grid", {GridLine::line(3), GridLine::span(5)}, 35, 35},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style g = grid_style();
    g.padding.left = g.padding.right = LengthPercentage::length(5);
    g.grid.mut().grid_template_columns = {TrackSize::length(10), TrackSize::length(20),
                                          TrackSize::length(30)};
    g.grid.mut().grid_template_rows = {TrackSize::length(10)};
    Style abs;
    abs.position = Position::Absolute;
    abs.inset.left = abs.inset.right = Dimension::length(0);
    abs.size.height = Dimension::length(5);
    abs.grid.mut().grid_column = c.column;
    const NodeId child = t.new_leaf(abs);
    const NodeId root = t.new_node(g, {child});
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(child).location.x, c.x) << c.what;
    EXPECT_EQ(t.layout(child).size.width, c.w) << c.what;
  }
}

TEST(LayoutGrid, HostileCountsStayBounded) {
  LayoutTree t;
  Style g = grid_style();
  // 65535 x 2 tracks, zero-sized auto-fill tracks, a far line and a huge span.
  g.grid.mut().grid_template_columns = {Repetition{
      {RepetitionCount::Kind::Count, 65535}, {TrackSize::length(1), TrackSize::auto_()}, {}}};
  g.grid.mut().grid_template_rows = {
      Repetition{{RepetitionCount::Kind::AutoFill, 1}, {TrackSize::length(0)}, {}}};
  g.size.height = Dimension::length(50);
  Style far = sized(5, 5);
  far.grid.mut().grid_column = {GridLine::line(1000000), GridLine::auto_()};
  Style span = sized(5, 5);
  span.grid.mut().grid_row = {GridLine::span(1000000), GridLine::auto_()};
  Style dense_spam = sized(1, 1);
  NodeId a = t.new_leaf(far), b = t.new_leaf(span), c = t.new_leaf(dense_spam);
  NodeId root = t.new_node(g, {a, b, c});
  auto start = std::chrono::steady_clock::now();
  t.compute_layout(root, kMax);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(20));  // bounded, not a speed goal
  for (NodeId n : {root, a, b, c}) {
    EXPECT_TRUE(std::isfinite(t.layout(n).location.x));
    EXPECT_TRUE(std::isfinite(t.layout(n).size.width));
  }
  EXPECT_LE(t.layout(root).size.width, 10000.0f * 1 + 5 + 1);
  // A far line takes the last track there is, whatever span goes with it, at either end.
  LayoutTree t2;
  Style g2 = grid_style();
  g2.grid.mut().grid_auto_columns = {TrackSize::length(10)};
  Style past_end = sized(5, 5), past_start = sized(5, 5);
  past_end.size.width = Dimension::auto_();
  past_start.size.width = Dimension::auto_();
  past_end.grid.mut().grid_column = {GridLine::line(1000000), GridLine::span(5)};
  past_start.grid.mut().grid_column = {GridLine::span(5), GridLine::line(-1000000)};
  NodeId e = t2.new_leaf(past_end), s2 = t2.new_leaf(past_start);
  t2.compute_layout(t2.new_node(g2, {e, s2}), kMax);
  expect_box(t2, e, {199990, 0, 10, 5}, "past the end");
  expect_box(t2, s2, {0, 5, 10, 5}, "past the start");
}

// Automatic placement stops at a limit of 40,000 lines: an item of a given column that finds
// no free rows before it goes onto the last line the limit allows, over what is there, in
// sparse and dense packing (in rows of 1 px: its line is its offset).
TEST(LayoutGrid, ItemsPastThePlacementLimitStayOnItsLastLine) {
  for (const GridAutoFlow flow : {GridAutoFlow::Row, GridAutoFlow::RowDense}) {
    LayoutTree t;
    Style g = grid_style();
    g.grid_auto_flow = flow;
    g.grid.mut().grid_template_columns = {TrackSize::length(10)};
    g.grid.mut().grid_auto_rows = {TrackSize::length(1)};
    std::vector<NodeId> items;
    for (int i = 0; i < 4; ++i) {
      Style s = sized(10, 1);
      s.grid.mut().grid_column = {GridLine::line(1), GridLine::auto_()};
      s.grid.mut().grid_row = {GridLine::span(15000), GridLine::auto_()};
      items.push_back(t.new_leaf(s));
    }
    const NodeId root = t.new_node(g, items);
    t.compute_layout(root, kMax);
    const float y[] = {0, 15000, 30000, 40000};
    for (std::size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(t.layout(items[i]).location.y, y[i]) << i;
    EXPECT_EQ(t.layout(root).size.height, 55000.0f);
  }
}

// ---- random trees ----

namespace random_trees {

struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s);
  }
  int pick(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  float num(float lo, float hi) { return lo + (hi - lo) * float(next() % 10000) / 10000.0f; }
};

Dimension dim(Rng& r, bool allow_auto = true) {
  switch (r.pick(allow_auto ? 4 : 3)) {
    case 0:
      return Dimension::length(r.num(0, 120));
    case 1:
      return Dimension::percent(r.num(0, 1.2f));
    case 2:
      return Dimension::length(r.num(0, 30));
    default:
      return Dimension::auto_();
  }
}
TrackSize track(Rng& r) {
  switch (r.pick(7)) {
    case 0:
      return TrackSize::length(r.num(0, 60));
    case 1:
      return TrackSize::percent(r.num(0, 0.5f));
    case 2:
      return TrackSize::fr(r.num(0, 3));
    case 3:
      return TrackSize::min_content();
    case 4:
      return TrackSize::max_content();
    case 5:
      return TrackSize::fit_content_length(r.num(0, 50));
    default:
      return TrackSize::auto_();
  }
}
GridLine line(Rng& r) {
  switch (r.pick(4)) {
    case 0:
      return GridLine::line(r.pick(9) - 4);
    case 1:
      return GridLine::span(1 + r.pick(3));
    default:
      return GridLine::auto_();
  }
}

Style random_style(Rng& r) {
  Style s;
  int d = r.pick(10);
  s.display = d < 6 ? Display::Flex : d < 9 ? Display::Grid : Display::None;
  if (r.pick(8) == 0) {
    s.position = Position::Absolute;
    s.inset = {r.pick(2) ? dim(r) : Dimension::auto_(), r.pick(3) ? Dimension::auto_() : dim(r),
               r.pick(2) ? dim(r) : Dimension::auto_(), r.pick(3) ? Dimension::auto_() : dim(r)};
  }
  if (r.pick(2)) s.size.width = dim(r);
  if (r.pick(2)) s.size.height = dim(r);
  if (r.pick(4) == 0) s.min_size = {dim(r), dim(r)};
  if (r.pick(4) == 0) s.max_size = {dim(r), dim(r)};
  if (r.pick(6) == 0) s.aspect_ratio = r.num(0.2f, 3);
  if (r.pick(3) == 0) s.margin = {dim(r), dim(r), Dimension::length(r.num(-10, 10)), dim(r)};
  if (r.pick(3) == 0)
    s.padding = {LengthPercentage::length(r.num(0, 8)), LengthPercentage::percent(r.num(0, 0.1f)),
                 LengthPercentage::length(r.num(0, 8)), LengthPercentage::length(1)};
  if (r.pick(4) == 0) s.border = all(r.num(0, 4));
  s.flex_direction = static_cast<FlexDirection>(r.pick(4));
  s.flex_wrap = static_cast<FlexWrap>(r.pick(2));
  s.flex_grow = r.pick(2) ? r.num(0, 3) : 0;
  s.flex_shrink = r.num(0, 2);
  if (r.pick(3) == 0) s.flex_basis = dim(r);
  if (r.pick(2)) s.align_items = static_cast<AlignItems>(r.pick(7));
  if (r.pick(3) == 0) s.align_self = static_cast<AlignItems>(r.pick(7));
  if (r.pick(3) == 0) s.justify_items = static_cast<AlignItems>(r.pick(7));
  if (r.pick(2)) s.justify_content = static_cast<AlignContent>(r.pick(9));
  if (r.pick(2)) s.align_content = static_cast<AlignContent>(r.pick(9));
  if (r.pick(3) == 0)
    s.gap = {LengthPercentage::length(r.num(0, 6)), LengthPercentage::percent(r.num(0, 0.1f))};
  for (int i = r.pick(4); i > 0; --i) s.grid.mut().grid_template_columns.push_back(track(r));
  for (int i = r.pick(3); i > 0; --i) s.grid.mut().grid_template_rows.push_back(track(r));
  if (r.pick(4) == 0) {
    auto kind = static_cast<RepetitionCount::Kind>(r.pick(3));
    s.grid.mut().grid_template_columns.push_back(
        Repetition{{kind, std::uint16_t(1 + r.pick(3))}, {track(r), track(r)}, {}});
  }
  if (r.pick(3) == 0) s.grid.mut().grid_auto_rows = {track(r)};
  if (r.pick(3) == 0) s.grid.mut().grid_auto_columns = {track(r), track(r)};
  s.grid_auto_flow = static_cast<GridAutoFlow>(r.pick(4));
  if (r.pick(2)) s.grid.mut().grid_column = {line(r), line(r)};
  if (r.pick(2)) s.grid.mut().grid_row = {line(r), line(r)};
  return s;
}

NodeId random_tree(LayoutTree& t, Rng& r, int depth, std::vector<NodeId>& all_nodes) {
  std::vector<NodeId> kids;
  int n = depth > 0 ? r.pick(5) : 0;
  for (int i = 0; i < n; ++i) kids.push_back(random_tree(t, r, depth - 1, all_nodes));
  NodeId id = t.new_node(random_style(r), kids);
  all_nodes.push_back(id);
  return id;
}

// Lays out a tree built afresh with `t`'s structure and styles and expects every node of
// `nodes` (all of `t` under `root`) to have the same layout as in `t`.
void expect_same_as_fresh(const LayoutTree& t, NodeId root, Size<AvailableSpace> space,
                          std::vector<NodeId> nodes, const std::string& what) {
  LayoutTree fresh;
  std::vector<std::pair<NodeId, NodeId>> pairs;
  auto find = [&](NodeId old_id) {
    for (auto& p : pairs)
      if (p.first == old_id) return p.second;
    return NodeId{};
  };
  // Parents after their children: order the nodes by depth, deepest first.
  auto depth_of = [&](NodeId n) {
    int d = 0;
    for (auto p = t.parent(n); p; p = t.parent(*p)) ++d;
    return d;
  };
  std::stable_sort(nodes.begin(), nodes.end(),
                   [&](NodeId x, NodeId y) { return depth_of(x) > depth_of(y); });
  for (NodeId n : nodes) {
    std::vector<NodeId> kids;
    for (NodeId c : t.children(n)) kids.push_back(find(c));
    pairs.push_back({n, fresh.new_node(t.style(n), kids)});
  }
  fresh.compute_layout(find(root), space);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto [old_id, new_id] = pairs[i];
    ASSERT_EQ(t.layout(old_id), fresh.layout(new_id)) << what << ", node " << i;
  }
}

}  // namespace random_trees

// A row of leaves whose width is known is measured once for any height it is offered (its
// min-content and max-content heights in a shrinking column are one measurement); a row
// holding an item whose size does depend on the space offered is not, and neither is a row
// once one of its leaves gets children. Each step is checked against a fresh tree.
TEST(LayoutCache, RowsOfLeavesShareTheirMeasurementsOnlyWhileTheyHoldLeaves) {
  using random_trees::expect_same_as_fresh;
  LayoutTree t;
  std::vector<NodeId> nodes;
  auto leaf = [&](float w, float h, float grow) {
    Style s = sized(w, h);
    s.flex_grow = grow;
    nodes.push_back(t.new_leaf(s));
    return nodes.back();
  };
  auto node = [&](Style s, std::vector<NodeId> kids) {
    nodes.push_back(t.new_node(s, kids));
    return nodes.back();
  };
  Style row;
  row.padding = all(1.5f);
  row.gap.width = LengthPercentage::length(1);
  Style wrapping = row;
  wrapping.flex_wrap = FlexWrap::Wrap;
  Style column_wrap;  // an item whose height follows the space offered
  column_wrap.flex_direction = FlexDirection::Column;
  column_wrap.flex_wrap = FlexWrap::Wrap;
  const NodeId a = node(row, {leaf(10, 8, 1), leaf(12, 9.5f, 0), leaf(7, 6, 2)});
  const NodeId b = node(wrapping, {leaf(30, 5, 0), leaf(30, 7, 1), leaf(30, 4, 0)});
  const NodeId c = node(row, {leaf(5, 5, 0), node(column_wrap, {leaf(8, 9, 0), leaf(8, 9, 0)})});
  Style col;
  col.flex_direction = FlexDirection::Column;
  col.size = {Dimension::length(70), Dimension::length(20)};  // rows shrink to their minimum
  const NodeId root = node(col, {a, b, c});
  const Size<AvailableSpace> space{AvailableSpace::definite(200), AvailableSpace::definite(100)};
  t.compute_layout(root, space);
  // Every row at its min-content height: padding 3 plus its tallest item; the wrapping row
  // has two lines (30 + 1 + 30 fit in 67, the third item does not); in the last row, the
  // column-wrap item puts its two leaves side by side under a min-content height.
  for (auto [n, h] : {std::pair{a, 12.5f}, {b, 3 + 7 + 4.0f}, {c, 12.0f}})
    EXPECT_EQ(t.unrounded_layout(n).size.height, h);
  auto edit = [&](NodeId n, auto fn) {
    Style s = t.style(n);
    fn(s);
    t.set_style(n, s);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"column narrower",
       [&] { edit(root, [](Style& s) { s.size.width = Dimension::length(55); }); }},
      {"column taller",
       [&] { edit(root, [](Style& s) { s.size.height = Dimension::length(90); }); }},
      {"a leaf of the first row grows",
       [&] { edit(t.children(a)[1], [](Style& s) { s.size.height = Dimension::length(14); }); }},
      {"that leaf gets children",
       [&] {
         Style wrap_col = column_wrap;
         t.add_child(t.children(a)[1], node(wrap_col, {leaf(6, 7, 0), leaf(6, 7, 0)}));
       }},
      {"column shorter again",
       [&] { edit(root, [](Style& s) { s.size.height = Dimension::length(12); }); }},
      {"the wrapping row's width is set",
       [&] { edit(b, [](Style& s) { s.size.width = Dimension::length(40); }); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    t.compute_layout(root, space);
    expect_same_as_fresh(t, root, space, nodes, name);
    // (a measurement in other terms must not leak into the next layout)
    t.compute_layout(root, {AvailableSpace::min_content(), AvailableSpace::max_content()});
    t.compute_layout(root, space);
    expect_same_as_fresh(t, root, space, nodes, name);
  }
}

// A change inside an absolutely positioned box of fixed size stops there: its parent keeps
// its results, and the box alone is laid out again. A change of the box itself, or inside a
// box whose size can follow its content, reaches the content-sized boxes above. Each step is
// checked against a fresh tree.
TEST(LayoutCache, ChangesInsideAFixedSizeBoxStopAtIt) {
  using random_trees::expect_same_as_fresh;
  LayoutTree t;
  std::vector<NodeId> nodes;
  auto add = [&](Style s, std::vector<NodeId> kids = {}) {
    nodes.push_back(t.new_node(s, kids));
    return nodes.back();
  };
  Style panel = sized(50, 40);
  panel.position = Position::Absolute;
  panel.inset.left = Dimension::length(10.5f);
  panel.inset.top = Dimension::length(3.3f);
  panel.flex_direction = FlexDirection::Column;
  panel.padding = all(2);
  const NodeId inner = add(sized(20, 7.5f));
  const NodeId deep = add(sized(9, 3));
  const NodeId p = add(panel, {inner, add(Style{}, {deep}), add(sized(12, 5))});
  const NodeId grower = add(sized(30, 10));
  Style row;
  row.padding = all(1.5f);
  const NodeId r = add(row, {add(sized(25, 12)), p, grower});
  Style col;
  col.flex_direction = FlexDirection::Column;
  const NodeId after = add(sized(40, 6));
  const NodeId root = add(col, {r, after});
  const Size<AvailableSpace> space{AvailableSpace::definite(300), AvailableSpace::max_content()};
  t.compute_layout(root, space);
  auto edit = [&](NodeId n, auto fn) {
    Style s = t.style(n);
    fn(s);
    t.set_style(n, s);
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    bool stops;  // only the panel's subtree is laid out again
  };
  const std::vector<Step> steps = {
      {"a child of the panel grows past it",
       [&] { edit(inner, [](Style& s) { s.size.width = Dimension::length(80); }); }, true},
      {"a grandchild changes",
       [&] { edit(deep, [](Style& s) { s.size.height = Dimension::length(9.5f); }); }, true},
      {"a child is taken out", [&] { t.remove_child(p, inner); }, true},
      {"a child comes back", [&] { t.insert_child_at(p, 0, inner); }, true},
      {"a leaf beside the panel grows: the row and what follows move",
       [&] { edit(grower, [](Style& s) { s.size.height = Dimension::length(31.7f); }); }, false},
      {"a child of the panel and the box after the row change together",
       [&] {
         edit(inner, [](Style& s) { s.size.height = Dimension::length(4.5f); });
         edit(after, [](Style& s) { s.size.height = Dimension::length(8.2f); });
       },
       false},
      {"the panel itself grows",
       [&] { edit(p, [](Style& s) { s.size.height = Dimension::length(90); }); }, false},
      {"the panel joins the flow",
       [&] { edit(p, [](Style& s) { s.position = Position::Relative; }); }, false},
      {"the row gets narrow: its items shrink to their minimum widths",
       [&] { edit(r, [](Style& s) { s.size.width = Dimension::length(60); }); }, false},
      {"a child of the panel in the flow narrows: the panel's minimum follows",
       [&] { edit(inner, [](Style& s) { s.size.width = Dimension::length(12); }); }, false},
  };
  for (const Step& step : steps) {
    const Layout row_before = t.layout(r), after_before = t.layout(after);
    step.change();
    EXPECT_FALSE(t.has_cached_layout(root)) << step.name;
    t.compute_layout(root, space);
    EXPECT_TRUE(t.has_cached_layout(root)) << step.name;
    std::vector<NodeId> attached;  // (a child taken out keeps whatever it had)
    for (NodeId n : nodes) {
      auto up = std::optional<NodeId>(n);
      while (t.parent(*up)) up = t.parent(*up);
      if (*up == root) attached.push_back(n);
    }
    expect_same_as_fresh(t, root, space, attached, step.name);
    if (step.stops) {
      EXPECT_EQ(t.layout(r), row_before) << step.name;
      EXPECT_EQ(t.layout(after), after_before) << step.name;
      EXPECT_LE(t.last_compute_work(), 6u) << step.name << ": the panel's subtree only";
    }
  }
  EXPECT_NE(t.layout(after).location.y, 0.0f);
}

TEST(LayoutRandom, ResultsStayFiniteAndIncrementalMatchesFresh) {
  using namespace random_trees;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    Rng r{seed * 0x9E3779B97F4A7C15ull};
    LayoutTree t;
    std::vector<NodeId> nodes;
    NodeId root = random_tree(t, r, 4, nodes);
    Style rs = t.style(root);
    rs.display = Display::Flex;
    rs.position = Position::Relative;
    t.set_style(root, rs);
    const AvailableSpace spaces[] = {AvailableSpace::definite(r.num(0, 400)),
                                     AvailableSpace::max_content(), AvailableSpace::min_content(),
                                     AvailableSpace::definite(300)};
    Size<AvailableSpace> space{spaces[r.pick(3) == 0 ? 2 : 0], spaces[1 + r.pick(3)]};
    t.compute_layout(root, space);
    for (NodeId n : nodes) {
      const Layout& l = t.layout(n);
      ASSERT_TRUE(std::isfinite(l.location.x) && std::isfinite(l.location.y)) << "seed " << seed;
      ASSERT_TRUE(std::isfinite(l.size.width) && std::isfinite(l.size.height)) << "seed " << seed;
      ASSERT_GE(l.size.width, 0.0f) << "seed " << seed;
      ASSERT_GE(l.size.height, 0.0f) << "seed " << seed;
    }
    // Edit a few nodes, relayout, and compare with a tree built fresh with the final styles.
    for (int e = 0; e < 4; ++e) {
      NodeId n = nodes[static_cast<std::size_t>(r.pick(int(nodes.size())))];
      NodeId to = nodes[static_cast<std::size_t>(r.pick(int(nodes.size())))];
      if (n == root) continue;
      if (e == 3) {
        // Move a subtree somewhere else (refused when it would make a cycle).
        try {
          t.insert_child_at(to, static_cast<std::size_t>(r.pick(3)), n);
        } catch (const LayoutError&) {
        }
      } else {
        t.set_style(n, random_style(r));
      }
    }
    if (r.pick(2)) {
      // The intermediate layout in a second space must not leak into the final one.
      t.compute_layout(root,
                       {AvailableSpace::definite(r.num(0, 400)), AvailableSpace::max_content()});
    }
    t.compute_layout(root, space);
    expect_same_as_fresh(t, root, space, nodes, "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace zav::layout

namespace zav::layout {
namespace {

// ---- incremental grid relayout ----

// A tree built afresh with the styles and structure under `root`; `map` pairs old ids with new.
NodeId clone_tree(const LayoutTree& from, NodeId root, LayoutTree& to,
                  std::vector<std::pair<NodeId, NodeId>>& map) {
  std::vector<NodeId> kids;
  for (NodeId c : from.children(root)) kids.push_back(clone_tree(from, c, to, map));
  NodeId n = to.new_node(from.style(root), kids);
  map.push_back({root, n});
  return n;
}

// Lays out under `space` a tree made afresh from the one under `root` and compares each
// node's unrounded and rounded layout with what `t` holds.
testing::AssertionResult same_as_fresh(const LayoutTree& t, NodeId root,
                                       const Size<AvailableSpace>& space) {
  LayoutTree fresh;
  std::vector<std::pair<NodeId, NodeId>> map;
  const NodeId fresh_root = clone_tree(t, root, fresh, map);
  fresh.compute_layout(fresh_root, space);
  for (std::size_t i = 0; i < map.size(); ++i) {
    const auto [old_id, new_id] = map[i];
    if (!(t.unrounded_layout(old_id) == fresh.unrounded_layout(new_id)))
      return testing::AssertionFailure()
             << "node " << i << ": unrounded " << testing::PrintToString(t.unrounded_layout(old_id))
             << " vs fresh " << testing::PrintToString(fresh.unrounded_layout(new_id));
    if (!(t.layout(old_id) == fresh.layout(new_id)))
      return testing::AssertionFailure()
             << "node " << i << ": rounded " << testing::PrintToString(t.layout(old_id))
             << " vs fresh " << testing::PrintToString(fresh.layout(new_id));
  }
  return testing::AssertionSuccess();
}

struct GridScene {
  LayoutTree t;
  NodeId root{}, grid{};
  std::vector<NodeId> items;
  NodeId inner_leaf{};  // inside one of the content-sized items
};

// A grid of mixed track kinds whose items are fixed leaves, stretched leaves, ratio boxes,
// percentage margins and heights, content-sized containers and one spanning item.
void build_grid_scene(GridScene& sc, bool definite_height) {
  Style g;
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns = {TrackSize::auto_(),       TrackSize::fr(1),
                                        TrackSize::max_content(), TrackSize::fit_content_length(40),
                                        TrackSize::fr(2),         TrackSize::length(30)};
  g.grid.mut().grid_auto_rows = {TrackSize::auto_()};
  g.gap = {LengthPercentage::length(3), LengthPercentage::length(2)};
  g.padding = all(4);
  if (definite_height) g.size.height = Dimension::length(500);
  for (int i = 0; i < 36; ++i) {
    Style s;
    switch (i % 6) {
      case 0:
        s.size = {Dimension::length(float(8 + i % 5)), Dimension::length(float(10 + i % 7))};
        break;
      case 1:
        s.size.height = Dimension::length(12);
        break;
      case 2:
        s.aspect_ratio = 2.0f;
        s.size.width = Dimension::length(20);
        break;
      case 3:
        s.margin = {Dimension::percent(0.1f), Dimension::length(1), Dimension::percent(0.05f),
                    Dimension::length(0)};
        s.size.height = Dimension::length(9);
        break;
      case 4:
        s.size.height = Dimension::percent(0.5f);
        s.min_size.width = Dimension::length(6);
        break;
      default:
        break;
    }
    if (i == 7) s.grid.mut().grid_column = {GridLine::auto_(), GridLine::span(2)};
    s.padding = all(float(i % 3));
    NodeId n;
    if (i % 6 == 5) {
      s.flex_direction = FlexDirection::Column;
      NodeId a = sc.t.new_leaf(sized(float(14 + i), 7));
      NodeId b = sc.t.new_leaf(sized(9, float(5 + i % 4)));
      n = sc.t.new_node(s, {a, b});
      if (i == 11) sc.inner_leaf = a;
    } else {
      n = sc.t.new_leaf(s);
    }
    sc.items.push_back(n);
  }
  sc.grid = sc.t.new_node(g, sc.items);
  Style r;
  r.flex_direction = FlexDirection::Column;
  r.size.width = Dimension::length(420);
  sc.root = sc.t.new_node(r, {sc.grid});
}

void edit_style(LayoutTree& t, NodeId n, void (*fn)(Style&)) {
  Style s = t.style(n);
  fn(s);
  t.set_style(n, s);
}

TEST(GridIncremental, RelayoutAfterAChangeEqualsAFreshLayout) {
  struct Case {
    const char* what;
    void (*change)(GridScene&);
  };
  const Case cases[] = {
      {"a leaf's width within its column",
       [](GridScene& s) {
         edit_style(s.t, s.items[6], [](Style& st) { st.size.width = Dimension::length(9); });
       }},
      {"a leaf wider than its column",
       [](GridScene& s) {
         edit_style(s.t, s.items[13], [](Style& st) { st.size.width = Dimension::length(150); });
       }},
      {"a leaf's height",
       [](GridScene& s) {
         edit_style(s.t, s.items[19], [](Style& st) { st.size.height = Dimension::length(44); });
       }},
      {"the grid moved by a fraction of a pixel",
       [](GridScene& s) {
         edit_style(s.t, s.root,
                    [](Style& st) { st.padding.left = LengthPercentage::length(0.4f); });
       }},
      {"a leaf's width while the grid moves",
       [](GridScene& s) {
         edit_style(s.t, s.root,
                    [](Style& st) { st.padding.top = LengthPercentage::length(0.6f); });
         edit_style(s.t, s.items[6], [](Style& st) { st.size.width = Dimension::length(7); });
       }},
      {"a box inside an item",
       [](GridScene& s) {
         edit_style(s.t, s.inner_leaf, [](Style& st) {
           st.size = {Dimension::length(90), Dimension::length(30)};
         });
       }},
      {"two items, the second inside one",
       [](GridScene& s) {
         edit_style(s.t, s.items[6], [](Style& st) { st.size.width = Dimension::length(60); });
         edit_style(s.t, s.inner_leaf, [](Style& st) { st.size.height = Dimension::length(33); });
       }},
      {"an item's span",
       [](GridScene& s) {
         edit_style(s.t, s.items[8], [](Style& st) {
           st.grid.mut().grid_column = {GridLine::auto_(), GridLine::span(3)};
         });
       }},
      {"an item placed on explicit lines",
       [](GridScene& s) {
         edit_style(s.t, s.items[20], [](Style& st) {
           st.grid.mut().grid_row = {GridLine::line(1), GridLine::auto_()};
         });
       }},
      {"the track list",
       [](GridScene& s) {
         edit_style(s.t, s.grid, [](Style& st) {
           st.grid.mut().grid_template_columns = {TrackSize::fr(1), TrackSize::min_content(),
                                                  TrackSize::percent(0.2f)};
         });
       }},
      {"the gaps",
       [](GridScene& s) {
         edit_style(s.t, s.grid,
                    [](Style& st) { st.gap.width = LengthPercentage::percent(0.02f); });
       }},
      {"a percentage margin",
       [](GridScene& s) {
         edit_style(s.t, s.items[15], [](Style& st) { st.margin.left = Dimension::percent(0.3f); });
       }},
      {"an item hidden",
       [](GridScene& s) {
         edit_style(s.t, s.items[4], [](Style& st) { st.display = Display::None; });
       }},
      {"an item taken out of flow",
       [](GridScene& s) {
         edit_style(s.t, s.items[10], [](Style& st) { st.position = Position::Absolute; });
       }},
      {"an item removed", [](GridScene& s) { s.t.remove(s.items[2]); }},
      {"an item inserted",
       [](GridScene& s) { s.t.insert_child_at(s.grid, 5, s.t.new_leaf(sized(70, 3))); }},
      {"an item moved to the end", [](GridScene& s) { s.t.add_child(s.grid, s.items[0]); }},
      {"everything hidden for one layout",
       [](GridScene& s) {
         const Size<AvailableSpace> sp{AvailableSpace::definite(420),
                                       AvailableSpace::definite(600)};
         edit_style(s.t, s.root, [](Style& st) { st.display = Display::None; });
         s.t.compute_layout(s.root, sp);
         edit_style(s.t, s.root, [](Style& st) { st.display = Display::Flex; });
       }},
  };
  const Size<AvailableSpace> space{AvailableSpace::definite(420), AvailableSpace::definite(600)};
  for (int variant = 0; variant < 4; ++variant) {
    const bool definite_height = variant & 1, detour = variant & 2;
    for (const Case& c : cases) {
      GridScene s;
      build_grid_scene(s, definite_height);
      s.t.compute_layout(s.root, space);
      c.change(s);
      // With a detour, a layout in another space comes first: what the grid keeps from it
      // must not leak; without, unchanged items keep what they had.
      if (detour)
        s.t.compute_layout(s.root, {AvailableSpace::definite(300), AvailableSpace::max_content()});
      s.t.compute_layout(s.root, space);
      ASSERT_TRUE(same_as_fresh(s.t, s.root, space))
          << c.what << (definite_height ? " (definite height)" : "") << (detour ? " (detour)" : "");
    }
  }
}

TEST(GridIncremental, TracksFollowTheirItemsThroughASeriesOfEdits) {
  // Plain leaves in tracks of every non-percentage kind: a track keeps the largest
  // contributions of its items between runs, so each edit (an item growing past the others,
  // the largest one shrinking back, rows and columns, hiding) must still give what a fresh
  // layout gives, in whatever order and space the runs come. (With every item in a cell of
  // its own, the first layout places them as it collects them, in rows or in columns.)
  struct Edit {
    int item;
    float w, h;  // the item's new size (negative: hidden)
  };
  const Edit edits[] = {{13, 260, 6}, {13, 4, 6},  {20, 9, 240}, {20, 9, 2}, {3, 0, 0},
                        {27, 33, 1},  {8, -1, -1}, {27, 5, 5},   {1, 70, 70}};
  for (int variant = 0; variant < 32; ++variant) {
    const bool in_flex = variant & 1, definite_height = variant & 2, two_spaces = variant & 4;
    const bool all_in_cells = variant & 8, by_columns = variant & 16;
    if (by_columns && !all_in_cells) continue;
    LayoutTree t;
    Style g;
    g.display = Display::Grid;
    const std::vector<TemplateComponent> across = {TrackSize::auto_(),
                                                   TrackSize::fr(1),
                                                   TrackSize::min_content(),
                                                   TrackSize::max_content(),
                                                   TrackSize::fit_content_length(30),
                                                   TrackSize::length(20),
                                                   TrackSize::fr(2)};
    const std::vector<TrackSize> implicit = {TrackSize::auto_(), TrackSize::min_content(),
                                             TrackSize::fr(1)};
    if (by_columns) {
      g.grid_auto_flow = GridAutoFlow::Column;
      g.grid.mut().grid_template_rows = across;
      g.grid.mut().grid_auto_columns = implicit;
    } else {
      g.grid.mut().grid_template_columns = across;
      g.grid.mut().grid_auto_rows = implicit;
    }
    g.gap = {LengthPercentage::length(2), LengthPercentage::length(1)};
    if (definite_height) g.size.height = Dimension::length(300);
    std::vector<NodeId> items;
    for (int i = 0; i < 35; ++i) {
      Style s = sized(float(3 + (i * 7) % 23), float(2 + (i * 5) % 11));
      if (i % 9 == 4) s.size.width = Dimension::auto_();
      if (i == 16 && !all_in_cells)
        s.grid.mut().grid_column = {GridLine::auto_(), GridLine::span(2)};
      items.push_back(t.new_leaf(s));
    }
    NodeId grid = t.new_node(g, items);
    Style r;
    r.flex_direction = FlexDirection::Column;
    r.size.width = Dimension::length(400);
    NodeId root = in_flex ? t.new_node(r, {grid}) : grid;
    const Size<AvailableSpace> space{AvailableSpace::definite(400), AvailableSpace::definite(500)};
    const Size<AvailableSpace> other{AvailableSpace::definite(250), AvailableSpace::max_content()};
    t.compute_layout(root, space);
    int step = 0;
    for (const Edit& e : edits) {
      ++step;
      Style s = t.style(items[static_cast<std::size_t>(e.item)]);
      if (e.w < 0) {
        s.display = Display::None;
      } else {
        s.size = {Dimension::length(e.w), Dimension::length(e.h)};
      }
      t.set_style(items[static_cast<std::size_t>(e.item)], s);
      const auto sp = two_spaces && step % 2 ? other : space;
      t.compute_layout(root, sp);
      ASSERT_TRUE(same_as_fresh(t, root, sp)) << "variant " << variant << " step " << step;
    }
  }
}

// How many tracks an automatic repetition makes depends on the grid's inner size, its
// limits, its padding and border and its gaps; the placement of the last run holds only while
// every one of them stays. The grid is stretched across a column whose width changes too
// (the grid's style stays as it is then). Each step changes one of them, lays the tree out
// again and must give what a fresh layout gives, with the rows the new count makes.
TEST(GridIncremental, AutoRepeatedTracksFollowWhatTheirCountDependsOn) {
  struct Step {
    const char* what;
    bool on_grid;  // the edit is to the grid (or else to the column around it)
    void (*edit)(Style&);
    int first_row;      // items on the first line (auto-fill columns)
    float third_row_y;  // where the third row starts (auto-fill rows)
  };
  auto width = [](float w) { return Dimension::length(w); };
  const Step steps[] = {
      {"column wider", false, [](Style& s) { s.size.width = Dimension::length(500); }, 5, 30},
      {"column gap", true, [](Style& s) { s.gap.width = LengthPercentage::length(50); }, 3, 30},
      {"column wider still", false, [](Style& s) { s.size.width = Dimension::length(800); }, 5, 30},
      {"padding", true, [](Style& s) { s.padding.left = LengthPercentage::length(200); }, 4, 30},
      {"column narrower", false, [](Style& s) { s.size.width = Dimension::length(450); }, 2, 30},
      {"border", true, [](Style& s) { s.border.right = LengthPercentage::length(150); }, 1, 30},
      {"no padding or border", true,
       [](Style& s) { s.padding.left = s.border.right = LengthPercentage::length(0); }, 3, 30},
      {"a maximum", true, [](Style& s) { s.max_size.width = Dimension::length(200); }, 1, 30},
      {"column wider: the maximum holds", false,
       [](Style& s) { s.size.width = Dimension::length(900); }, 1, 30},
      {"a minimum instead", true,
       [](Style& s) {
         s.max_size.width = Dimension::auto_();
         s.min_size.width = Dimension::length(1000);
       },
       7, 30},
      {"column narrower: the minimum holds", false,
       [](Style& s) { s.size.width = Dimension::length(300); }, 7, 30},
      {"taller: rows repeat", true, [](Style& s) { s.size.height = Dimension::length(45); }, 7, 40},
      {"row gap", true, [](Style& s) { s.gap.height = LengthPercentage::length(30); }, 7, 90},
      {"row gap back", true, [](Style& s) { s.gap.height = LengthPercentage::length(0); }, 7, 40},
  };
  LayoutTree t;
  Style g;
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns = {
      Repetition{{RepetitionCount::Kind::AutoFill, 0}, {TrackSize::length(100)}, {}}};
  g.grid.mut().grid_template_rows = {
      Repetition{{RepetitionCount::Kind::AutoFill, 0}, {TrackSize::length(20)}, {}}};
  g.size.height = Dimension::length(25);
  std::vector<NodeId> items;
  for (int i = 0; i < 24; ++i) items.push_back(t.new_leaf(sized(10, 10)));
  NodeId grid = t.new_node(g, items);
  Style col;
  col.flex_direction = FlexDirection::Column;
  col.size.width = width(300);
  NodeId root = t.new_node(col, {grid});
  t.compute_layout(root, kMax);
  for (const Step& st : steps) {
    edit_style(t, st.on_grid ? grid : root, st.edit);
    t.compute_layout(root, kMax);
    ASSERT_TRUE(same_as_fresh(t, root, kMax)) << st.what;
    // The first row holds as many items as there are columns; the third row starts below
    // the explicit 20-high rows and the implicit ones, as high as the items.
    int on_first_row = 0;
    for (NodeId n : items) on_first_row += t.layout(n).location.y == 0;
    EXPECT_EQ(on_first_row, st.first_row) << st.what;
    EXPECT_EQ(t.layout(items[static_cast<std::size_t>(2 * on_first_row)]).location.y,
              st.third_row_y)
        << st.what;
  }
  // Children added and taken away, with every size the count depends on as it was: the
  // items are placed again, in their new order.
  const NodeId first = t.new_leaf(sized(10, 10));
  t.insert_child_at(grid, 0, first);
  t.compute_layout(root, kMax);
  ASSERT_TRUE(same_as_fresh(t, root, kMax)) << "a child added";
  EXPECT_EQ(t.layout(first).location, (Point<float>{0, 0}));
  EXPECT_EQ(t.layout(items[0]).location, (Point<float>{150, 0}));  // past the 50 gap
  t.remove_child(grid, first);
  t.remove_child(grid, items[0]);
  t.compute_layout(root, kMax);
  ASSERT_TRUE(same_as_fresh(t, root, kMax)) << "two children taken away";
  EXPECT_EQ(t.layout(items[1]).location, (Point<float>{0, 0}));
}

// Tracks keep their items' largest contributions between runs and look again only at the
// items changed since; past a number of changes the grid stops listing them, and the next run
// must look at every item. Rounds of few and of many changes, rows and columns, each compared
// with a fresh layout and with the track sizes the widest and tallest items give.
TEST(GridIncremental, TracksFollowFewOrManyItemsChangedAtOnce) {
  struct Round {
    int from, to, every;  // items from..to (step `every`) change size
    float w, h;
  };
  const Round rounds[] = {{0, 100, 1, 30, 6}, {3, 40, 9, 12, 40}, {0, 100, 1, 8, 3},
                          {0, 90, 2, 50, 9},  {7, 8, 1, 70, 70},  {1, 100, 1, 2, 2}};
  LayoutTree t;
  Style g;
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns = {
      Repetition{{RepetitionCount::Kind::Count, 10}, {TrackSize::auto_()}, {}}};
  std::vector<NodeId> items;
  for (int i = 0; i < 100; ++i) items.push_back(t.new_leaf(sized(10, 4)));
  NodeId grid = t.new_node(g, items);
  t.compute_layout(grid, kMax);
  std::vector<Size<float>> size(100, {10, 4});
  int round = 0;
  for (const Round& r : rounds) {
    ++round;
    for (int i = r.from; i < r.to; i += r.every) {
      t.set_style(items[static_cast<std::size_t>(i)], sized(r.w, r.h));
      size[static_cast<std::size_t>(i)] = {r.w, r.h};
    }
    t.compute_layout(grid, kMax);
    ASSERT_TRUE(same_as_fresh(t, grid, kMax)) << "round " << round;
    float width = 0,
          height = 0;  // of the grid: the widest item of each column, tallest of each row
    for (int c = 0; c < 10; ++c) {
      float col = 0, row = 0;
      for (int k = 0; k < 10; ++k) {
        col = std::max(col, size[static_cast<std::size_t>(k * 10 + c)].width);
        row = std::max(row, size[static_cast<std::size_t>(c * 10 + k)].height);
      }
      width += col;
      height += row;
    }
    EXPECT_EQ(t.layout(grid).size.width, width) << "round " << round;
    EXPECT_EQ(t.layout(grid).size.height, height) << "round " << round;
  }
}

TEST(GridIncremental, ItemsKeptBetweenRunsFollowASeriesOfChanges) {
  // One grid edited step after step: between runs the grid keeps its items as they were and
  // looks again only at the changed ones, so what it counts over them (items sized against
  // their area, baseline alignment, widths the rows need) must follow each change, and a
  // change that places items again must not leave stale ones behind.
  struct Step {
    const char* what;
    void (*change)(GridScene&);
  };
  const Step steps[] = {
      {"a leaf wider than its column",
       [](GridScene& s) {
         edit_style(s.t, s.items[13], [](Style& st) { st.size.width = Dimension::length(150); });
       }},
      {"a leaf aligned to its row's baseline",
       [](GridScene& s) {
         edit_style(s.t, s.items[6], [](Style& st) { st.align_self = AlignItems::Baseline; });
       }},
      {"a box with content aligned to the baseline",
       [](GridScene& s) {
         edit_style(s.t, s.items[11], [](Style& st) { st.align_self = AlignItems::Baseline; });
       }},
      {"both back to stretch",
       [](GridScene& s) {
         edit_style(s.t, s.items[6], [](Style& st) { st.align_self.reset(); });
         edit_style(s.t, s.items[11], [](Style& st) { st.align_self.reset(); });
       }},
      {"percentage margins gone",
       [](GridScene& s) {
         for (int i : {3, 9, 15, 21, 27, 33})
           edit_style(s.t, s.items[static_cast<std::size_t>(i)], [](Style& st) {
             st.margin = {Dimension::length(1), Dimension::length(1), Dimension::length(0),
                          Dimension::length(0)};
           });
       }},
      {"percentage heights gone",
       [](GridScene& s) {
         for (int i : {4, 10, 16, 22, 28, 34})
           edit_style(s.t, s.items[static_cast<std::size_t>(i)],
                      [](Style& st) { st.size.height = Dimension::length(5); });
       }},
      {"a ratio on a plain leaf",
       [](GridScene& s) {
         edit_style(s.t, s.items[19], [](Style& st) { st.aspect_ratio = 0.5f; });
       }},
      {"a percentage height comes back",
       [](GridScene& s) {
         edit_style(s.t, s.items[10], [](Style& st) { st.size.height = Dimension::percent(0.3f); });
       }},
      {"a box inside an item",
       [](GridScene& s) {
         edit_style(s.t, s.inner_leaf, [](Style& st) { st.size.height = Dimension::length(41); });
       }},
      {"an item hidden",
       [](GridScene& s) {
         edit_style(s.t, s.items[1], [](Style& st) { st.display = Display::None; });
       }},
      {"another leaf while one is hidden",
       [](GridScene& s) {
         edit_style(s.t, s.items[25], [](Style& st) { st.size.height = Dimension::length(31); });
       }},
      {"the hidden item shown again",
       [](GridScene& s) {
         edit_style(s.t, s.items[1], [](Style& st) { st.display = Display::Flex; });
       }},
      {"an item taken out of flow",
       [](GridScene& s) {
         edit_style(s.t, s.items[20], [](Style& st) { st.position = Position::Absolute; });
       }},
      {"a leaf beside it",
       [](GridScene& s) {
         edit_style(s.t, s.items[26], [](Style& st) { st.size.width = Dimension::length(3); });
       }},
      {"the item back in flow",
       [](GridScene& s) {
         edit_style(s.t, s.items[20], [](Style& st) { st.position = Position::Relative; });
       }},
      {"the wide leaf narrow again",
       [](GridScene& s) {
         edit_style(s.t, s.items[13], [](Style& st) { st.size.width = Dimension::length(2); });
       }},
      {"an item laid out on its own, then a leaf far from it",
       [](GridScene& s) {
         s.t.compute_layout(s.items[8],
                            {AvailableSpace::definite(77), AvailableSpace::definite(55)});
         edit_style(s.t, s.items[30], [](Style& st) { st.size.height = Dimension::length(4); });
       }},
  };
  for (int variant = 0; variant < 4; ++variant) {
    const bool definite_height = variant & 1, detour = variant & 2;
    GridScene s;
    build_grid_scene(s, definite_height);
    const Size<AvailableSpace> space{AvailableSpace::definite(420), AvailableSpace::definite(600)};
    s.t.compute_layout(s.root, space);
    int n = 0;
    for (const Step& st : steps) {
      st.change(s);
      // With a detour every other step also lays the tree out in another space first.
      if (detour && ++n % 2)
        s.t.compute_layout(s.root, {AvailableSpace::definite(300), AvailableSpace::max_content()});
      s.t.compute_layout(s.root, space);
      ASSERT_TRUE(same_as_fresh(s.t, s.root, space))
          << st.what << (definite_height ? " (definite height)" : "")
          << (detour ? " (detour)" : "");
    }
  }
}

TEST(GridIncremental, AFirstLayoutOfLeavesInTheirOwnCellsThenAChangeThatMeasuresItems) {
  // A new grid whose items are leaves each filling a cell of its own keeps nothing of a run
  // per item (its widths and contributions follow from each item's own sizes). A change that
  // makes the next layouts measure items, give them widths for their rows or line up their
  // baselines must find every other item as a run starts it: with its own margins, no width
  // and no shift yet.
  struct Case {
    const char* what;
    void (*change)(Style&);
  };
  const Case cases[] = {
      {"a percentage margin", [](Style& s) { s.margin.left = Dimension::percent(0.2f); }},
      {"aligned to the baseline", [](Style& s) { s.align_self = AlignItems::Baseline; }},
      {"a ratio", [](Style& s) { s.aspect_ratio = 3.0f; }},
      {"a percentage height", [](Style& s) { s.size.height = Dimension::percent(0.1f); }},
      {"centred in its column", [](Style& s) { s.justify_self = AlignItems::Center; }},
      {"hidden", [](Style& s) { s.display = Display::None; }},
  };
  for (int variant = 0; variant < 4; ++variant) {
    const bool definite_height = variant & 1, twice = variant & 2;
    for (const Case& c : cases) {
      LayoutTree t;
      Style g;
      g.display = Display::Grid;
      g.grid.mut().grid_template_columns = {TrackSize::fr(1), TrackSize::auto_(),
                                            TrackSize::length(14), TrackSize::fr(2),
                                            TrackSize::min_content()};
      g.grid.mut().grid_auto_rows = {TrackSize::auto_()};
      g.gap = {LengthPercentage::length(1.5f), LengthPercentage::length(2)};
      g.padding = all(3);
      if (definite_height) g.size.height = Dimension::length(160);
      std::vector<NodeId> leaves;
      for (int i = 0; i < 23; ++i) {
        Style s;
        s.size.height = Dimension::length(float(4 + i % 5));
        if (i % 4 == 1) s.size.width = Dimension::length(float(6 + i % 7));
        s.margin = {Dimension::length(float(i % 2)), Dimension::length(1),
                    Dimension::length(float(i % 3)), Dimension::length(0)};
        leaves.push_back(t.new_leaf(s));
      }
      const NodeId grid = t.new_node(g, leaves);
      Style r;
      r.flex_direction = FlexDirection::Column;
      r.size.width = Dimension::length(300);
      const NodeId root = t.new_node(r, {grid});
      const Size<AvailableSpace> space{AvailableSpace::definite(300),
                                       AvailableSpace::definite(400)};
      t.compute_layout(root, space);
      edit_style(t, leaves[12], c.change);
      t.compute_layout(root, space);
      if (twice) {  // (and one more leaf, as the next layout keeps the rest)
        edit_style(t, leaves[3], [](Style& s) { s.size.height = Dimension::length(17); });
        t.compute_layout(root, space);
      }
      ASSERT_TRUE(same_as_fresh(t, root, space))
          << c.what << (definite_height ? " (definite height)" : "") << (twice ? " (twice)" : "");
    }
  }
}

TEST(GridIncremental, RandomSeriesOfEditsMatchAFreshLayoutAfterEachStep) {
  // Random grids of plain leaves and random boxes, edited a few children at a time over
  // many layouts (mostly edits that keep every item in place, the case where the grid looks
  // again only at the changed children), sometimes laid out in another space in between.
  using namespace random_trees;
  for (std::uint64_t seed = 1; seed <= 120; ++seed) {
    Rng r{seed * 0xD1B54A32D192ED03ull};
    LayoutTree t;
    Style gs = random_style(r);
    gs.display = Display::Grid;
    gs.position = Position::Relative;
    gs.size.width = r.pick(2) ? Dimension::length(r.num(100, 400)) : Dimension::auto_();
    std::vector<NodeId> items, inner;
    const int n = 6 + r.pick(30);
    for (int i = 0; i < n; ++i) {
      if (r.pick(3)) {
        items.push_back(t.new_leaf(sized(r.num(0, 40), r.num(0, 20))));
      } else {
        std::vector<NodeId> nodes;
        items.push_back(random_tree(t, r, 1, nodes));
        for (NodeId x : nodes)
          if (x != items.back()) inner.push_back(x);
      }
    }
    NodeId grid = t.new_node(gs, items);
    Style rs;
    rs.flex_direction = FlexDirection::Column;
    NodeId root = t.new_node(rs, {grid});
    const Size<AvailableSpace> space{AvailableSpace::definite(r.num(150, 500)),
                                     AvailableSpace::definite(400)};
    t.compute_layout(root, space);
    for (int step = 0; step < 10; ++step) {
      for (int e = 1 + r.pick(2); e > 0; --e) {
        const int kind = r.pick(10);
        if (kind < 6) {
          // A size, a margin or an alignment: the item stays where it is.
          NodeId it = items[static_cast<std::size_t>(r.pick(int(items.size())))];
          Style s = t.style(it);
          switch (r.pick(5)) {
            case 0:
              s.size.width = Dimension::length(r.num(0, 200));
              break;
            case 1:
              s.size.height =
                  r.pick(2) ? Dimension::length(r.num(0, 60)) : Dimension::percent(r.num(0, 1));
              break;
            case 2:
              s.margin.left =
                  r.pick(2) ? Dimension::length(r.num(0, 9)) : Dimension::percent(r.num(0, 0.2f));
              break;
            case 3:
              s.align_self = static_cast<AlignItems>(r.pick(7));
              break;
            default:
              s.justify_self = static_cast<AlignItems>(r.pick(7));
              break;
          }
          t.set_style(it, s);
        } else if (kind < 8 && !inner.empty()) {
          t.set_style(inner[static_cast<std::size_t>(r.pick(int(inner.size())))], random_style(r));
        } else {
          t.set_style(items[static_cast<std::size_t>(r.pick(int(items.size())))], random_style(r));
        }
      }
      if (r.pick(4) == 0)
        t.compute_layout(root,
                         {AvailableSpace::definite(r.num(50, 300)), AvailableSpace::max_content()});
      t.compute_layout(root, space);
      ASSERT_TRUE(same_as_fresh(t, root, space)) << "seed " << seed << " step " << step;
    }
  }
}

TEST(FlexIncremental, ChangesInsideTheItemsOfAWideContainerMatchAFreshLayoutAfterEachStep) {
  // A wide flex container of small random boxes (of fixed size or not), edited mostly inside
  // its items (where a relayout asks only the changed items again), sometimes in an item's
  // own style or child list, or by a layout of one item on its own, and laid out in another
  // space in between.
  using namespace random_trees;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    Rng r{seed * 0xA0761D6478BD642Full};
    LayoutTree t;
    Style cs = random_style(r);
    cs.display = Display::Flex;
    cs.position = Position::Relative;
    std::vector<NodeId> items, inner;
    const int n = 16 + r.pick(24);
    for (int i = 0; i < n; ++i) {
      std::vector<NodeId> nodes;
      NodeId item = random_tree(t, r, 1 + r.pick(2), nodes);
      Style is = random_style(r);
      is.display = Display::Flex;
      is.position = Position::Relative;
      if (r.pick(2)) is.size = {Dimension::length(r.num(5, 60)), Dimension::length(r.num(5, 40))};
      t.set_style(item, is);
      if (t.child_count(item) == 0) t.add_child(item, t.new_leaf(sized(r.num(0, 30), 8)));
      items.push_back(item);
      for (NodeId x : nodes)
        if (x != item) inner.push_back(x);
    }
    NodeId box = t.new_node(cs, items);
    Style rs;
    rs.flex_direction = FlexDirection::Column;
    NodeId root = t.new_node(rs, {box});
    const Size<AvailableSpace> space{AvailableSpace::definite(r.num(150, 600)),
                                     AvailableSpace::definite(400)};
    t.compute_layout(root, space);
    for (int step = 0; step < 12; ++step) {
      NodeId item = items[static_cast<std::size_t>(r.pick(int(items.size())))];
      const int kind = r.pick(12);
      if (kind < 6 && !inner.empty()) {
        NodeId x = inner[static_cast<std::size_t>(r.pick(int(inner.size())))];
        if (r.pick(2)) {
          t.set_style(x, random_style(r));
        } else {
          Style s = t.style(x);
          s.size.width = Dimension::length(r.num(0, 40));
          t.set_style(x, s);
        }
      } else if (kind < 8) {
        Style s = t.style(item);
        s.flex_grow = r.num(0, 2);
        t.set_style(item, s);
      } else if (kind < 10) {
        if (t.child_count(item) > 1 && r.pick(2))
          t.remove_child_at(item, 0);
        else
          t.add_child(item, t.new_leaf(sized(r.num(0, 30), r.num(0, 20))));
      } else if (kind < 11) {
        t.compute_layout(item,
                         {AvailableSpace::definite(r.num(10, 100)), AvailableSpace::max_content()});
      } else {
        t.compute_layout(root,
                         {AvailableSpace::definite(r.num(50, 300)), AvailableSpace::max_content()});
      }
      t.compute_layout(root, space);
      ASSERT_TRUE(same_as_fresh(t, root, space))
          << "seed " << seed << " step " << step << " kind " << kind;
    }
  }
}

TEST(GridIncremental, ItemsInTracksThatStayPutAreLeftAloneOnlyWhenNothingMovedThem) {
  // Plain leaves in flexible columns: a relayout leaves alone the items whose tracks kept
  // their place and size, so whatever else moves an item (its own change, a layout of it on
  // its own, the grid's padding, a column growing) must still reach it.
  struct Step {
    const char* what;
    void (*change)(LayoutTree&, NodeId grid, const std::vector<NodeId>&);
  };
  const Step steps[] = {
      {"a leaf narrower than its column",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[45], [](Style& st) { st.size.width = Dimension::length(5); });
       }},
      {"a leaf laid out on its own, then another leaf",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         t.compute_layout(c[12], {AvailableSpace::definite(70), AvailableSpace::definite(40)});
         edit_style(t, c[88], [](Style& st) { st.size.width = Dimension::length(4); });
       }},
      {"a leaf taller than its row",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[63], [](Style& st) { st.size.height = Dimension::length(17.5f); });
       }},
      {"the grid's padding",
       [](LayoutTree& t, NodeId g, const std::vector<NodeId>&) {
         edit_style(t, g, [](Style& st) { st.padding.left = LengthPercentage::length(3.3f); });
       }},
      {"a leaf wider than its column",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[27], [](Style& st) { st.size.width = Dimension::length(61); });
       }},
      {"the same leaf back in its column",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[27], [](Style& st) { st.size.width = Dimension::auto_(); });
       }},
      {"a leaf given a margin",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[50], [](Style& st) { st.margin.top = Dimension::length(2); });
       }},
  };
  LayoutTree t;
  Style g;
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns.push_back(
      Repetition{{RepetitionCount::Kind::Count, 10}, {TrackSize::fr(1)}, {}});
  g.gap = {LengthPercentage::length(1), LengthPercentage::length(1)};
  g.padding = all(2);
  Style leaf;
  leaf.size.height = Dimension::length(6);
  std::vector<NodeId> cells;
  for (int i = 0; i < 100; ++i) cells.push_back(t.new_leaf(leaf));
  NodeId grid = t.new_node(g, cells);
  Style r;
  r.flex_direction = FlexDirection::Column;
  r.size.width = Dimension::length(333);
  NodeId root = t.new_node(r, {grid});
  const Size<AvailableSpace> space{AvailableSpace::definite(333), AvailableSpace::definite(500)};
  t.compute_layout(root, space);
  for (const Step& st : steps) {
    st.change(t, grid, cells);
    t.compute_layout(root, space);
    ASSERT_TRUE(same_as_fresh(t, root, space)) << st.what;
  }
}

// A layout of `leaf` on its own (a full layout of the tree after it cannot take its
// container's last placement of its items on trust).
void lay_out_alone(LayoutTree& t, NodeId leaf) {
  t.compute_layout(leaf, {AvailableSpace::definite(50), AvailableSpace::definite(40)});
}

void set_display(LayoutTree& t, NodeId n, Display d) {
  Style s = t.style(n);
  s.display = d;
  t.set_style(n, s);
}

TEST(GridIncremental, ItemsKeptWherePlacedFollowWhatMovedThemSince) {
  // A full layout that cannot leave settled items alone (here: after a leaf was laid out on
  // its own) keeps each item whose area and box are as when it last placed it. Items in the
  // fixed columns keep their size when the first column, before them, changes: only their
  // places say they moved, whether in such a layout or in one that leaves settled items
  // alone; a changed leaf, and leaves hidden and shown, must be placed again too.
  struct Step {
    const char* what;
    void (*change)(LayoutTree&, const std::vector<NodeId>&);
  };
  const Step steps[] = {
      {"a leaf laid out on its own",
       [](LayoutTree& t, const std::vector<NodeId>& c) { lay_out_alone(t, c[9]); }},
      {"another leaf laid out on its own",
       [](LayoutTree& t, const std::vector<NodeId>& c) { lay_out_alone(t, c[16]); }},
      {"the first column wider",
       [](LayoutTree& t, const std::vector<NodeId>& c) {
         edit_style(t, c[0], [](Style& st) { st.size.width = Dimension::length(20); });
       }},
      {"the first column back, and a leaf laid out on its own",
       [](LayoutTree& t, const std::vector<NodeId>& c) {
         edit_style(t, c[0], [](Style& st) { st.size.width = Dimension::auto_(); });
         lay_out_alone(t, c[23]);
       }},
      {"a leaf given a top margin, and another laid out on its own",
       [](LayoutTree& t, const std::vector<NodeId>& c) {
         edit_style(t, c[10], [](Style& st) { st.margin.top = Dimension::length(2); });
         lay_out_alone(t, c[30]);
       }},
      {"a leaf hidden, and another laid out on its own",
       [](LayoutTree& t, const std::vector<NodeId>& c) {
         set_display(t, c[34], Display::None);
         lay_out_alone(t, c[2]);
       }},
      {"another leaf hidden and that one shown, and a leaf laid out on its own",
       [](LayoutTree& t, const std::vector<NodeId>& c) {
         set_display(t, c[5], Display::None);
         set_display(t, c[34], Display::Flex);
         lay_out_alone(t, c[3]);
       }},
      {"that leaf shown again, and a leaf laid out on its own",
       [](LayoutTree& t, const std::vector<NodeId>& c) {
         set_display(t, c[5], Display::Flex);
         lay_out_alone(t, c[4]);
       }},
  };
  LayoutTree t;
  Style g;
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns.push_back(TrackSize::min_content());  // (not stretched)
  g.grid.mut().grid_template_columns.push_back(
      Repetition{{RepetitionCount::Kind::Count, 6}, {TrackSize::length(12)}, {}});
  g.gap = {LengthPercentage::length(1), LengthPercentage::length(1)};
  Style leaf;
  leaf.size.height = Dimension::length(6);
  std::vector<NodeId> cells;
  for (int i = 0; i < 35; ++i) cells.push_back(t.new_leaf(leaf));
  NodeId grid = t.new_node(g, cells);
  Style r;
  r.flex_direction = FlexDirection::Column;
  r.size.width = Dimension::length(200);
  NodeId root = t.new_node(r, {grid});
  const Size<AvailableSpace> space{AvailableSpace::definite(200), AvailableSpace::definite(300)};
  t.compute_layout(root, space);
  for (const Step& st : steps) {
    st.change(t, cells);
    t.compute_layout(root, space);
    ASSERT_TRUE(same_as_fresh(t, root, space)) << st.what;
  }
}

TEST(GridIncremental, ItemsMeasuredToBePlacedAreKeptByTheirPlacementToo) {
  // Leaves of automatic height aligned to the start of their rows are measured to be placed.
  // Once a full layout that cannot leave settled items alone has placed them, the next one
  // keeps all but the leaf laid out on its own since, without measuring them again.
  LayoutTree t;
  Style g;
  g.display = Display::Grid;
  g.align_items = AlignItems::Start;
  g.grid.mut().grid_template_columns.push_back(
      Repetition{{RepetitionCount::Kind::Count, 10}, {TrackSize::length(12)}, {}});
  Style leaf;
  leaf.padding = {LengthPercentage::length(1), LengthPercentage::length(1),
                  LengthPercentage::length(1), LengthPercentage::length(1)};
  std::vector<NodeId> cells;
  for (int i = 0; i < 200; ++i) cells.push_back(t.new_leaf(leaf));
  Style r;
  r.flex_direction = FlexDirection::Column;
  r.size.width = Dimension::length(200);
  NodeId root = t.new_node(r, {t.new_node(g, cells)});
  const Size<AvailableSpace> space{AvailableSpace::definite(200), AvailableSpace::definite(300)};
  t.compute_layout(root, space);
  lay_out_alone(t, cells[7]);
  t.compute_layout(root, space);  // (places every item, measuring each)
  EXPECT_GT(t.last_compute_work(), 200u);
  lay_out_alone(t, cells[120]);
  t.compute_layout(root, space);
  EXPECT_LT(t.last_compute_work(), 12u);
  ASSERT_TRUE(same_as_fresh(t, root, space));
}

// Every box's rounded layout: its location rounded, its size the distance between its
// rounded absolute edges (the unrounded ones from its ancestors' locations), halves away
// from zero.
void expect_rounded_by_edges(const LayoutTree& t, NodeId n, float px, float py,
                             const std::string& what) {
  const Layout& u = t.unrounded_layout(n);
  const Layout& r = t.layout(n);
  const float ax = px + u.location.x, ay = py + u.location.y;
  ASSERT_EQ(r.location.x, std::round(u.location.x)) << what;
  ASSERT_EQ(r.location.y, std::round(u.location.y)) << what;
  ASSERT_EQ(r.size.width, std::round(ax + u.size.width) - std::round(ax)) << what;
  ASSERT_EQ(r.size.height, std::round(ay + u.size.height) - std::round(ay)) << what;
  for (NodeId c : t.children(n)) expect_rounded_by_edges(t, c, ax, ay, what);
}

// A grid rounds the leaves it places as it places them, as if it stays where the last
// rounding found it (a new grid: at the origin); the rounding pass takes over the ones it
// must: all of them when the grid is elsewhere, the kept ones when the rounding itself was
// switched on since.
TEST(GridIncremental, LeavesRoundedAsTheyArePlacedMatchTheirRoundedEdges) {
  struct Case {
    const char* what;
    float offset;             // the grid's place in its parent (both axes)
    bool grid_is_root;        // laid out from the grid itself
    bool rounding_off_first;  // a first layout unrounded, then one leaf changes, rounded
  };
  const Case cases[] = {
      {"a new grid at the origin", 0, false, false},
      {"a new grid off the origin", 2.45f, false, false},
      {"a new grid laid out from itself", 0, true, false},
      {"rounding switched on as one leaf changes", 0, false, true},
      {"the same off the origin", 1.3f, false, true},
  };
  for (const Case& c : cases) {
    LayoutTree t;
    Style g;
    g.display = Display::Grid;
    g.grid.mut().grid_template_columns.push_back(
        Repetition{{RepetitionCount::Kind::Count, 7}, {TrackSize::fr(1)}, {}});
    g.gap = {LengthPercentage::length(1.3f), LengthPercentage::length(0.7f)};
    g.padding = all(0.4f);
    g.size.width = Dimension::length(100.3f);
    std::vector<NodeId> cells;
    for (int i = 0; i < 40; ++i) {
      Style leaf;
      leaf.size.height = Dimension::length(4.3f + 0.2f * float(i % 3));
      if (i == 9) leaf.display = Display::None;
      if (i == 17) leaf.margin.left = Dimension::percent(0.1f);  // not placed as a plain leaf
      cells.push_back(t.new_leaf(leaf));
    }
    NodeId grid = t.new_node(g, cells);
    Style r;
    r.flex_direction = FlexDirection::Column;
    r.padding = all(c.offset);
    NodeId root = c.grid_is_root ? grid : t.new_node(r, {grid});
    const Size<AvailableSpace> space{AvailableSpace::definite(300), AvailableSpace::definite(300)};
    if (c.rounding_off_first) {
      t.set_rounding(false);
      t.compute_layout(root, space);
      t.set_rounding(true);
      edit_style(t, cells[38], [](Style& st) { st.size.width = Dimension::length(3); });
    }
    t.compute_layout(root, space);
    expect_rounded_by_edges(t, root, 0, 0, c.what);
  }
}

// An item on its row's baseline contributes its height and the shift that lines its
// baseline up with the others'. When another item's baseline moves, an unchanged item's
// shift changes with it, and so must what it contributes: its measurements, kept from one
// layout to the next, were taken with the old shift.
TEST(GridIncremental, AnItemsContributionFollowsItsBaselineShift) {
  LayoutTree t;
  Style g = grid_style();
  g.align_items = AlignItems::Baseline;
  g.grid.mut().grid_template_columns = {TrackSize::auto_(), TrackSize::auto_()};
  Style column;
  column.flex_direction = FlexDirection::Column;
  // Its baseline lies high up, its height far below: it gives the row its height.
  const NodeId measured =
      t.new_node(column, {t.new_leaf(sized(10, 10)), t.new_leaf(sized(10, 30))});
  const NodeId other = t.new_leaf(sized(10, 20));
  const NodeId grid = t.new_node(g, {measured, other});
  t.compute_layout(grid, kMax);
  for (float h : {25.0f, 40.0f, 12.0f, 33.0f}) {
    Style s = t.style(other);
    s.size.height = Dimension::length(h);
    t.set_style(other, s);
    t.compute_layout(grid, kMax);
    ASSERT_TRUE(same_as_fresh(t, grid, kMax)) << "the other item " << h << " tall";
  }
}

// A relayout that leaves the first row's items alone still gives the grid their baseline:
// the row of boxes aligned on it keeps the grid where it was.
TEST(GridIncremental, AGridKeepsItsBaselineWhenItsFirstRowIsLeftAlone) {
  LayoutTree t;
  Style row;
  row.align_items = AlignItems::Baseline;
  Style g = grid_style();
  g.grid.mut().grid_template_columns = {TrackSize::length(20), TrackSize::length(20)};
  std::vector<NodeId> items;
  for (int i = 0; i < 4; ++i) items.push_back(t.new_leaf(sized(20, 10)));
  const NodeId grid = t.new_node(g, items);
  const NodeId root = t.new_node(row, {t.new_leaf(sized(10, 30)), grid});
  t.compute_layout(root, kMax);
  ASSERT_EQ(t.layout(grid).location.y, 20);
  for (float h : {15.0f, 25.0f, 5.0f}) {
    Style s = t.style(items[3]);
    s.size.height = Dimension::length(h);
    t.set_style(items[3], s);
    t.compute_layout(root, kMax);
    EXPECT_EQ(t.layout(grid).location.y, 20) << h;
    ASSERT_TRUE(same_as_fresh(t, root, kMax)) << "the last item " << h << " tall";
  }
}

TEST(GridIncremental, ChangesInsideItemsAreSeenAfterTheGridIsDirtyAlready) {
  // Fixed columns: the items measure against the same widths in every run, so their kept
  // contributions are used unless the grid learns of each change.
  LayoutTree t;
  Style g;
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns = {TrackSize::length(50), TrackSize::length(50)};
  std::vector<NodeId> items, leaves;
  Style column;
  column.flex_direction = FlexDirection::Column;
  for (int i = 0; i < 4; ++i) {
    leaves.push_back(t.new_leaf(sized(20, 10)));
    items.push_back(t.new_node(column, {leaves.back()}));
  }
  NodeId grid = t.new_node(g, items);
  const Size<AvailableSpace> space{AvailableSpace::definite(100), AvailableSpace::max_content()};
  t.compute_layout(grid, space);
  edit_style(t, leaves[0], [](Style& st) { st.size.height = Dimension::length(20); });
  edit_style(t, leaves[3], [](Style& st) { st.size.height = Dimension::length(40); });
  t.compute_layout(grid, space);
  EXPECT_EQ(t.layout(items[2]).location.y, 20.0f);
  EXPECT_EQ(t.layout(items[3]).size.height, 40.0f);
  EXPECT_EQ(t.layout(grid).size.height, 60.0f);
}

TEST(GridIncremental, ALeafThatKeepsItsTracksReRunsOnlyItself) {
  // 40 x 40 equal flexible columns; the leaf stays narrower than its column, so no track
  // changes and no other item is measured again.
  LayoutTree t;
  Style g;
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns.push_back(
      Repetition{{RepetitionCount::Kind::Count, 40}, {TrackSize::fr(1)}, {}});
  g.gap = {LengthPercentage::length(1), LengthPercentage::length(1)};
  Style leaf;
  leaf.size.height = Dimension::length(6);
  std::vector<NodeId> cells;
  for (int i = 0; i < 1600; ++i) cells.push_back(t.new_leaf(leaf));
  Style r;
  r.flex_direction = FlexDirection::Column;
  r.size.width = Dimension::length(1000);
  NodeId root = t.new_node(r, {t.new_node(g, cells)});
  const Size<AvailableSpace> space{AvailableSpace::definite(1000), AvailableSpace::definite(800)};
  t.compute_layout(root, space);
  EXPECT_GT(t.last_compute_work(), 1600u);
  Layout before = t.layout(cells[1]);
  edit_style(t, cells[820], [](Style& st) { st.size.width = Dimension::length(10); });
  t.compute_layout(root, space);
  EXPECT_LT(t.last_compute_work(), 12u);
  EXPECT_EQ(t.layout(cells[820]).size.width, 10.0f);
  EXPECT_EQ(t.layout(cells[1]), before);
}

TEST(GridIncremental, LeavesOfOneKindLaidOutFirstFollowAnEditOfAnyOne) {
  // A new grid of leaves of one kind keeps one record of their facts for all of them; the
  // first layout that looks at a changed child gives each its own. Grids where that holds
  // for every item, where an item of another kind in one fact comes after equal ones, where
  // an item is placed by its lines or hidden, and where leaves of one kind must not share
  // (their widths are measured per item), each edited once and then once more, lay out as
  // fresh ones do; restyled in what a grid does not read, every leaf keeps its first layout
  // (its facts, then read anew, are what it was laid out with).
  struct Kind {
    const char* what;
    bool justify_start;              // leaves as wide as their padding, not their column
    void (*style)(int i, Style& s);  // of the leaf at i
  };
  const Kind kinds[] = {
      {"leaves of one kind", false, [](int, Style&) {}},
      {"leaves measured for their widths", true, [](int, Style&) {}},
      {"a leaf with a margin of its own after equal ones", false,
       [](int i, Style& s) {
         if (i == 7) s.margin.left = Dimension::length(3);
       }},
      {"a leaf aligned to the end of its taller row after equal ones", false,
       [](int i, Style& s) {
         if (i == 7) s.align_self = AlignItems::End;
         if (i == 8) s.size.height = Dimension::length(12);
       }},
      {"fixed widths, one leaf centred after equal ones", false,
       [](int i, Style& s) {
         s.size.width = Dimension::length(8);
         if (i == 7) s.justify_self = AlignItems::Center;
       }},
      {"a leaf moved by an inset after equal ones", false,
       [](int i, Style& s) {
         if (i == 7) s.inset.left = Dimension::length(2);
       }},
      {"a leaf placed by its lines", false,
       [](int i, Style& s) {
         if (i == 9) s.grid.mut().grid_column = {GridLine::line(2), GridLine::auto_()};
       }},
      {"a hidden leaf", false,
       [](int i, Style& s) {
         if (i == 4) s.display = Display::None;
       }},
  };
  struct Edit {
    const char* what;
    void (*change)(LayoutTree&, NodeId grid, const std::vector<NodeId>&);
    bool keeps_layouts = false;
  };
  const Edit edits[] = {
      {"every leaf restyled in what a grid does not read",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         for (NodeId n : c) edit_style(t, n, [](Style& s) { s.flex_grow = 1; });
       },
       true},
      {"a leaf wider",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[10], [](Style& s) { s.size.width = Dimension::length(23); });
       }},
      {"two leaves in columns of one width padded unlike",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[11], [](Style& s) { s.padding.left = LengthPercentage::length(9); });
         edit_style(t, c[12], [](Style& s) { s.padding.left = LengthPercentage::length(5); });
       }},
      {"a leaf hidden", [](LayoutTree& t, NodeId,
                           const std::vector<NodeId>& c) { set_display(t, c[3], Display::None); }},
      {"a leaf added",
       [](LayoutTree& t, NodeId grid, const std::vector<NodeId>&) {
         Style s;
         s.size.height = Dimension::length(9);
         t.insert_child_at(grid, 5, t.new_leaf(s));
       }},
      {"a leaf removed",
       [](LayoutTree& t, NodeId grid, const std::vector<NodeId>&) { t.remove_child_at(grid, 5); }},
  };
  for (const Kind& k : kinds) {
    for (const Edit& e : edits) {
      LayoutTree t;
      Style g;
      g.display = Display::Grid;
      g.grid.mut().grid_template_columns = {TrackSize::auto_(), TrackSize::length(14),
                                            TrackSize::length(14), TrackSize::fr(1),
                                            TrackSize::min_content()};
      g.gap = {LengthPercentage::length(1), LengthPercentage::length(2)};
      if (k.justify_start) g.justify_items = AlignItems::Start;
      std::vector<NodeId> leaves;
      for (int i = 0; i < 21; ++i) {
        Style s;
        s.size.height = Dimension::length(6);
        s.padding.left = s.padding.right = LengthPercentage::length(2);
        k.style(i, s);
        leaves.push_back(t.new_leaf(s));
      }
      const NodeId grid = t.new_node(g, leaves);
      Style r;
      r.flex_direction = FlexDirection::Column;
      r.size.width = Dimension::length(200);
      const NodeId root = t.new_node(r, {grid});
      const Size<AvailableSpace> space{AvailableSpace::definite(200),
                                       AvailableSpace::definite(300)};
      t.compute_layout(root, space);
      std::vector<Layout> first;
      for (NodeId n : leaves) first.push_back(t.layout(n));
      e.change(t, grid, leaves);
      t.compute_layout(root, space);
      ASSERT_TRUE(same_as_fresh(t, root, space)) << k.what << ", " << e.what;
      for (std::size_t i = 0; i < leaves.size() && e.keeps_layouts; ++i)
        ASSERT_EQ(t.layout(leaves[i]), first[i]) << k.what << ", leaf " << i;
      edit_style(t, leaves[16], [](Style& s) { s.size.height = Dimension::length(11); });
      t.compute_layout(root, space);
      ASSERT_TRUE(same_as_fresh(t, root, space)) << k.what << ", " << e.what << ", then another";
    }
  }
}

TEST(GridIncremental, LeavesOfOneKindLayOutAsTheGeneralStepsDo) {
  // A grid whose children are all leaves of one kind, each going into a cell of its own, is
  // laid out without a list of its items; a first leaf whose minimum height is 0 rather than
  // auto (the same box, other facts) sends the same grid through the general steps. Grids of
  // many kinds, and grids whose last leaf is unlike the others (which the look over the
  // children must catch), lay out alike both ways; then, edited, as fresh ones do.
  struct Case {
    const char* what;
    int leaves;
    void (*grid)(Style&);
    void (*leaf)(int i, int n, Style&);  // of the leaf at i, of n
    bool last_has_child = false;
  };
  static auto seven = [](Style& g) {
    g.grid.mut().grid_template_columns.push_back(
        Repetition{{RepetitionCount::Kind::Count, 7}, {TrackSize::fr(1)}, {}});
  };
  auto none = [](int, int, Style&) {};
  const Case cases[] = {
      {"seven flexible columns, a last row part full", 23, [](Style& g) { seven(g); }, none},
      {"one leaf", 1, [](Style& g) { seven(g); }, none},
      {"more leaves in one column than the lines a grid reaches", 40001,
       [](Style& g) { g.grid.mut().grid_template_columns = {TrackSize::length(3)}; },
       [](int, int, Style& s) { s.size.height = Dimension::length(1); }},
      {"fixed and intrinsic columns, padded leaves", 10,
       [](Style& g) {
         g.grid.mut().grid_template_columns = {TrackSize::auto_(), TrackSize::length(14),
                                               TrackSize::fr(1), TrackSize::min_content()};
       },
       [](int, int, Style& s) { s.padding.left = s.padding.right = LengthPercentage::length(2); }},
      {"column flow, fixed widths", 10,
       [](Style& g) {
         g.grid_auto_flow = GridAutoFlow::Column;
         g.grid.mut().grid_template_rows.push_back(
             Repetition{{RepetitionCount::Kind::Count, 4}, {TrackSize::length(9)}, {}});
       },
       [](int, int, Style& s) { s.size.width = Dimension::length(5); }},
      {"dense column flow in a grid of definite height", 7,
       [](Style& g) {
         g.grid_auto_flow = GridAutoFlow::ColumnDense;
         g.grid.mut().grid_template_rows = {TrackSize::fr(1), TrackSize::length(7)};
         g.size.height = Dimension::length(40);
       },
       none},
      {"leaves centred and at the end of taller rows, with margins", 9,
       [](Style& g) {
         g.grid.mut().grid_template_columns.push_back(
             Repetition{{RepetitionCount::Kind::Count, 4}, {TrackSize::fr(1)}, {}});
         g.grid.mut().grid_auto_rows = {TrackSize::length(11)};
         g.justify_items = AlignItems::Center;
         g.align_items = AlignItems::End;
       },
       [](int, int, Style& s) {
         s.size.width = Dimension::length(5);
         s.margin = {Dimension::length(1), Dimension::length(2), Dimension::length(3),
                     Dimension::length(1)};
       }},
      {"leaves of no height stretched in rows stretched to the grid", 7,
       [](Style& g) {
         g.grid.mut().grid_template_columns.push_back(
             Repetition{{RepetitionCount::Kind::Count, 3}, {TrackSize::fr(1)}, {}});
         g.size.height = Dimension::length(50);
       },
       [](int, int, Style& s) { s.size.height = Dimension::auto_(); }},
      {"tracks spaced between and centred", 8,
       [](Style& g) {
         g.grid.mut().grid_template_columns.push_back(
             Repetition{{RepetitionCount::Kind::Count, 3}, {TrackSize::length(10)}, {}});
         g.justify_content = AlignContent::SpaceBetween;
         g.align_content = AlignContent::Center;
         g.size.height = Dimension::length(60);
       },
       none},
      {"auto-filled columns", 17,
       [](Style& g) {
         g.grid.mut().grid_template_columns.push_back(
             Repetition{{RepetitionCount::Kind::AutoFill, 0}, {TrackSize::length(13)}, {}});
       },
       none},
      {"auto-fitted columns, fewer leaves than tracks, centred", 4,
       [](Style& g) {
         g.grid.mut().grid_template_columns.push_back(
             Repetition{{RepetitionCount::Kind::AutoFit, 0}, {TrackSize::length(13)}, {}});
         g.justify_content = AlignContent::Center;
       },
       none},
      {"fractional columns, leaves bordered within a min and max width", 15,
       [](Style& g) {
         seven(g);
         g.gap = {LengthPercentage::length(0.3f), LengthPercentage::length(1.7f)};
       },
       [](int, int, Style& s) {
         s.min_size.width = Dimension::length(3);
         s.max_size.width = Dimension::length(20);
         s.border = {LengthPercentage::length(1), LengthPercentage::length(1),
                     LengthPercentage::length(1), LengthPercentage::length(1)};
         s.size.height = Dimension::length(6.4f);
       }},
      // The last leaf unlike the others.
      {"a last leaf spanning two columns", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.grid.mut().grid_column = {GridLine::auto_(), GridLine::span(2)};
       }},
      {"a last leaf placed by its lines", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.grid.mut().grid_column = {GridLine::line(1), GridLine::auto_()};
       }},
      {"a last leaf with a margin", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.margin.left = Dimension::length(3);
       }},
      {"a last leaf taller", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.size.height = Dimension::length(9);
       }},
      {"a last leaf hidden", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.display = Display::None;
       }},
      {"a last leaf absolutely positioned", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.position = Position::Absolute;
       }},
      {"a last leaf of a percentage width", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.size.width = Dimension::percent(0.5f);
       }},
      {"a last leaf with a ratio", 12, [](Style& g) { seven(g); },
       [](int i, int n, Style& s) {
         if (i == n - 1) s.aspect_ratio = 2.0f;
       }},
      {"a last box with a child", 12, [](Style& g) { seven(g); }, none, true},
  };
  struct Edit {
    const char* what;
    void (*change)(LayoutTree&, NodeId grid, const std::vector<NodeId>&);
  };
  const Edit edits[] = {
      {"none", [](LayoutTree&, NodeId, const std::vector<NodeId>&) {}},
      {"a leaf wider",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[c.size() / 2], [](Style& s) { s.size.width = Dimension::length(23); });
       }},
      {"every leaf restyled in what a grid does not read",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         for (NodeId n : c) edit_style(t, n, [](Style& s) { s.flex_grow = 1; });
       }},
      {"a leaf added",
       [](LayoutTree& t, NodeId grid, const std::vector<NodeId>&) {
         Style s;
         s.size.height = Dimension::length(9);
         t.insert_child_at(grid, 1, t.new_leaf(s));
       }},
      {"a leaf removed",
       [](LayoutTree& t, NodeId grid, const std::vector<NodeId>&) { t.remove_child_at(grid, 0); }},
  };
  const Size<AvailableSpace> space{AvailableSpace::definite(200), AvailableSpace::definite(300)};
  struct Built {
    LayoutTree t;
    NodeId root{}, grid{};
    std::vector<NodeId> leaves;
  };
  auto build = [&](Built& b, const Case& c, bool general) {
    Style g;
    g.display = Display::Grid;
    g.gap = {LengthPercentage::length(1), LengthPercentage::length(2)};
    g.padding = {LengthPercentage::length(2), LengthPercentage::length(2),
                 LengthPercentage::length(2), LengthPercentage::length(2)};
    c.grid(g);
    for (int i = 0; i < c.leaves; ++i) {
      Style s;
      s.size.height = Dimension::length(6);
      c.leaf(i, c.leaves, s);
      if (general && i == 0) s.min_size.height = Dimension::length(0);
      const bool box = c.last_has_child && i == c.leaves - 1;
      b.leaves.push_back(box ? b.t.new_node(s, {b.t.new_leaf(Style{})}) : b.t.new_leaf(s));
    }
    b.grid = b.t.new_node(g, b.leaves);
    Style r;
    r.flex_direction = FlexDirection::Column;
    r.size.width = Dimension::length(200);
    b.root = b.t.new_node(r, {b.grid});
    b.t.compute_layout(b.root, space);
  };
  for (const Case& c : cases) {
    Built alike, general;
    build(alike, c, false);
    build(general, c, true);
    std::vector<NodeId> nodes{alike.root, alike.grid}, other{general.root, general.grid};
    nodes.insert(nodes.end(), alike.leaves.begin(), alike.leaves.end());
    other.insert(other.end(), general.leaves.begin(), general.leaves.end());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      ASSERT_EQ(alike.t.unrounded_layout(nodes[i]), general.t.unrounded_layout(other[i]))
          << c.what << ", node " << i;
      ASSERT_EQ(alike.t.layout(nodes[i]), general.t.layout(other[i])) << c.what << ", node " << i;
    }
    for (const Edit& e : edits) {
      if (c.leaves > 1000) break;  // (the many leaves are there for the placement's bound)
      Built b;
      build(b, c, false);
      e.change(b.t, b.grid, b.leaves);
      b.t.compute_layout(b.root, space);
      ASSERT_TRUE(same_as_fresh(b.t, b.root, space)) << c.what << ", " << e.what;
      edit_style(b.t, b.leaves.back(), [](Style& s) { s.size.height = Dimension::length(11); });
      b.t.compute_layout(b.root, space);
      ASSERT_TRUE(same_as_fresh(b.t, b.root, space))
          << c.what << ", " << e.what << ", then another";
    }
  }
}

TEST(GridIncremental, AGridKnowsItsChildrenAlikeOnlyWhileNothingButAppendsChangedThem) {
  // A grid learns, as its children are appended, whether they are leaves of one kind, and
  // then lays them out without a look at each; any other change of its children before the
  // first layout must make it look again. Grids of leaves appended one by one, the grid's
  // own style set after them, are changed so, then laid out as fresh ones are.
  struct Edit {
    const char* what;
    void (*change)(LayoutTree&, NodeId grid, const std::vector<NodeId>&);
  };
  const Edit edits[] = {
      {"none", [](LayoutTree&, NodeId, const std::vector<NodeId>&) {}},
      {"a leaf set wider",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         edit_style(t, c[4], [](Style& s) { s.size.width = Dimension::length(23); });
       }},
      {"a leaf's style replaced by a wider one",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         Style s = t.style(c[4]);
         s.size.width = Dimension::length(23);
         t.replace_style(c[4], s);
       }},
      {"a leaf's style made wider in place",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         t.style_for_edit(c[4]).size.width = Dimension::length(23);
         t.restyle(c[4]);
       }},
      {"a leaf hidden", [](LayoutTree& t, NodeId,
                           const std::vector<NodeId>& c) { set_display(t, c[4], Display::None); }},
      {"a taller leaf appended",
       [](LayoutTree& t, NodeId grid, const std::vector<NodeId>&) {
         Style s;
         s.size.height = Dimension::length(9);
         t.add_child(grid, t.new_leaf(s));
       }},
      {"a leaf with a margin put first",
       [](LayoutTree& t, NodeId grid, const std::vector<NodeId>&) {
         Style s;
         s.size.height = Dimension::length(6);
         s.margin.left = Dimension::length(3);
         t.insert_child_at(grid, 0, t.new_leaf(s));
       }},
      {"a leaf given a child",
       [](LayoutTree& t, NodeId, const std::vector<NodeId>& c) {
         Style s;
         s.size = {Dimension::length(30), Dimension::length(20)};
         t.add_child(c[4], t.new_leaf(s));
       }},
      {"the children set anew, one unlike",
       [](LayoutTree& t, NodeId grid, const std::vector<NodeId>& c) {
         Style s;
         s.size.height = Dimension::length(9);
         std::vector<NodeId> kids(c.begin(), c.end());
         kids.push_back(t.new_leaf(s));
         t.set_children(grid, kids);
       }},
  };
  const Size<AvailableSpace> space{AvailableSpace::definite(200), AvailableSpace::definite(300)};
  for (const Edit& e : edits) {
    LayoutTree t;
    const NodeId grid = t.new_leaf(Style{});
    std::vector<NodeId> leaves;
    for (int i = 0; i < 12; ++i) {
      Style s;
      s.size.height = Dimension::length(6);
      leaves.push_back(t.new_leaf(s));
      t.add_child(grid, leaves.back());
    }
    Style g;
    g.display = Display::Grid;
    g.grid.mut().grid_template_columns.push_back(
        Repetition{{RepetitionCount::Kind::Count, 5}, {TrackSize::fr(1)}, {}});
    g.gap = {LengthPercentage::length(1), LengthPercentage::length(1)};
    t.set_style(grid, g);
    Style r;
    r.flex_direction = FlexDirection::Column;
    r.size.width = Dimension::length(200);
    const NodeId root = t.new_node(r, {grid});
    e.change(t, grid, leaves);
    t.compute_layout(root, space);
    ASSERT_TRUE(same_as_fresh(t, root, space)) << e.what;
  }
}

// What a container reads of its items' styles on every pass is kept beside their results;
// each way of setting a style must bring it up to date. One leaf of a row and of a column
// of leaves, which grows or shrinks its items, is changed after a first layout, in each of
// the three ways, and the tree must lay out as a fresh one does.
// The ways a style reaches the engine.
enum class Way { SetStyle, ReplaceStyle, EditInPlace };
constexpr Way kWays[] = {Way::SetStyle, Way::ReplaceStyle, Way::EditInPlace};
void write_style(LayoutTree& t, NodeId n, const Style& s, Way way) {
  switch (way) {
    case Way::SetStyle:
      t.set_style(n, s);
      break;
    case Way::ReplaceStyle:
      t.replace_style(n, s);
      break;
    case Way::EditInPlace:
      t.style_for_edit(n) = s;
      t.restyle(n);
      break;
  }
}

TEST(LayoutCache, EveryWayOfSettingAStyleReachesTheNextLayout) {
  struct Edit {
    const char* what;
    void (*change)(Style&);
  };
  const Edit edits[] = {
      {"flex_grow", [](Style& s) { s.flex_grow = 3; }},
      {"flex_shrink", [](Style& s) { s.flex_shrink = 0; }},
      {"flex_basis", [](Style& s) { s.flex_basis = Dimension::length(50); }},
      {"align_self", [](Style& s) { s.align_self = AlignItems::Center; }},
      {"auto margins", [](Style& s) { s.margin.left = s.margin.top = Dimension::auto_(); }},
      {"percent margin", [](Style& s) { s.margin.top = Dimension::percent(0.1f); }},
      {"relative inset", [](Style& s) { s.inset.left = Dimension::length(7); }},
      {"aspect ratio",
       [](Style& s) {
         s.aspect_ratio = 2.0f;
         s.size.width = Dimension::auto_();
       }},
      {"auto width", [](Style& s) { s.size.width = Dimension::auto_(); }},
      {"auto height", [](Style& s) { s.size.height = Dimension::auto_(); }},
      {"min width", [](Style& s) { s.min_size.width = Dimension::length(90); }},
      {"min height", [](Style& s) { s.min_size.height = Dimension::length(40); }},
      {"display none", [](Style& s) { s.display = Display::None; }},
      {"absolute", [](Style& s) { s.position = Position::Absolute; }},
  };
  for (const Edit& e : edits) {
    for (Way way : kWays) {
      for (auto [dir, side] : {std::pair{FlexDirection::Row, 200.0f},
                               {FlexDirection::Row, 50.0f},
                               {FlexDirection::Column, 200.0f},
                               {FlexDirection::Column, 50.0f}}) {
        LayoutTree t;
        std::vector<NodeId> leaves;
        for (int i = 0; i < 6; ++i) {
          Style s = sized(float(10 + i), float(8 + i));
          s.flex_grow = float(i % 2);
          s.flex_shrink = 1;
          s.margin.left = Dimension::length(float(i % 3));
          leaves.push_back(t.new_leaf(s));
        }
        Style bs;
        bs.flex_direction = dir;
        bs.size = {Dimension::length(side), Dimension::length(side)};
        bs.padding = all(3);
        const NodeId box = t.new_node(bs, leaves);
        const NodeId root = t.new_node(Style{}, {box});
        const Size<AvailableSpace> space{AvailableSpace::definite(400),
                                         AvailableSpace::definite(300)};
        t.compute_layout(root, space);
        const NodeId leaf = leaves[2];
        Style s = t.style(leaf);
        e.change(s);
        write_style(t, leaf, s, way);
        t.compute_layout(root, space);
        ASSERT_TRUE(same_as_fresh(t, root, space))
            << e.what << ", way " << int(way) << ", direction " << int(dir) << ", side " << side;
      }
    }
  }
}

// A grid's own style, set by any way, reaches its next layout: what it kept of its items'
// placement and facts follows the style it was worked out from. Grids of leaves of one kind,
// and of leaves one of which is unlike the others, are restyled after a first layout.
TEST(LayoutCache, EveryWayOfSettingAGridsStyleReachesItsNextLayout) {
  struct Edit {
    const char* what;
    void (*change)(Style&);
  };
  const Edit edits[] = {
      {"fewer columns",
       [](Style& g) {
         g.grid.mut().grid_template_columns = {TrackSize::fr(1), TrackSize::fr(1)};
       }},
      {"items centred", [](Style& g) { g.justify_items = AlignItems::Center; }},
      {"column flow", [](Style& g) { g.grid_auto_flow = GridAutoFlow::Column; }},
      {"wider gaps", [](Style& g) { g.gap.width = LengthPercentage::length(9); }},
  };
  for (const Edit& e : edits) {
    for (Way way : kWays) {
      for (bool one_unlike : {false, true}) {
        LayoutTree t;
        std::vector<NodeId> leaves;
        for (int i = 0; i < 12; ++i)
          leaves.push_back(t.new_leaf(sized(5, one_unlike && i == 11 ? 7.0f : 6.0f)));
        Style g;
        g.display = Display::Grid;
        g.grid.mut().grid_template_columns.push_back(
            Repetition{{RepetitionCount::Kind::Count, 5}, {TrackSize::fr(1)}, {}});
        g.grid.mut().grid_template_rows = {TrackSize::length(8)};
        const NodeId grid = t.new_node(g, leaves);
        const NodeId root = t.new_node(sized(200, 300), {grid});
        t.compute_layout(root, kMax);
        Style s = t.style(grid);
        e.change(s);
        write_style(t, grid, s, way);
        t.compute_layout(root, kMax);
        ASSERT_TRUE(same_as_fresh(t, root, kMax))
            << e.what << ", way " << int(way) << (one_unlike ? ", one leaf unlike" : "");
      }
    }
  }
}

// Boxes that never set a style share one default: a write to one of them, by any way of
// setting a style, changes that box alone, and a box set back to the default, removed or
// made anew reads the default again.
TEST(LayoutCache, AStyleWrittenToOneDefaultBoxLeavesTheOthersDefault) {
  for (Way way : kWays) {
    LayoutTree t;
    std::vector<NodeId> leaves;
    for (int i = 0; i < 4; ++i) leaves.push_back(t.new_leaf(Style{}));
    const NodeId root = t.new_node(sized(300, 100), leaves);
    t.compute_layout(root, kMax);
    auto write = [&](NodeId n, const Style& s) { write_style(t, n, s, way); };
    Style grown = sized(40, 20);
    grown.flex_grow = 1;
    write(leaves[1], grown);
    for (std::size_t i = 0; i < leaves.size(); ++i)
      EXPECT_EQ(t.style(leaves[i]) == Style{}, i != 1) << int(way) << " leaf " << i;
    t.compute_layout(root, kMax);
    EXPECT_TRUE(same_as_fresh(t, root, kMax)) << int(way);
    EXPECT_EQ(t.layout(leaves[1]).size.width, 300);

    write(leaves[1], Style{});  // back to the default, then written again
    EXPECT_TRUE(t.style(leaves[1]) == Style{}) << int(way);
    write(leaves[1], sized(7, 7));
    t.compute_layout(root, kMax);
    EXPECT_TRUE(same_as_fresh(t, root, kMax)) << int(way);
    EXPECT_EQ(t.layout(leaves[1]).size.width, 7);

    t.remove(leaves[1]);  // its slot is taken by the next box
    const NodeId fresh = t.new_leaf(Style{});
    EXPECT_TRUE(t.style(fresh) == Style{}) << int(way);
    for (NodeId n : {leaves[0], leaves[2], leaves[3]}) EXPECT_TRUE(t.style(n) == Style{});
  }
}

// A relatively positioned item moves by whichever single inset it has, each side alone, in a
// flex row and in a grid column (where a childless item takes a shorter path).
TEST(LayoutPosition, ARelativeItemMovesByAnyOneOfItsInsets) {
  struct Case {
    const char* side;
    Dimension Rect<Dimension>::*inset;
    float dx, dy;
  };
  const Case cases[] = {{"left", &Rect<Dimension>::left, 6, 0},
                        {"right", &Rect<Dimension>::right, -6, 0},
                        {"top", &Rect<Dimension>::top, 0, 6},
                        {"bottom", &Rect<Dimension>::bottom, 0, -6}};
  struct Container {
    Display display;
    float x, y;  // where the second item sits without an inset
  };
  for (const Container& k : {Container{Display::Flex, 10, 0}, Container{Display::Grid, 0, 10}}) {
    for (const Case& c : cases) {
      LayoutTree t;
      const NodeId a = t.new_leaf(sized(10, 10));
      Style s = sized(20, 10);
      s.inset.*c.inset = Dimension::length(6);
      const NodeId b = t.new_leaf(s);
      Style cs;
      cs.display = k.display;
      const NodeId box = t.new_node(cs, {a, b});
      t.compute_layout(box, kMax);
      EXPECT_EQ(t.layout(b).location.x, k.x + c.dx) << c.side << " display " << int(k.display);
      EXPECT_EQ(t.layout(b).location.y, k.y + c.dy) << c.side << " display " << int(k.display);
    }
  }
}

}  // namespace
}  // namespace zav::layout
