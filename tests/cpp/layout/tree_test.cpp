/*
 * Exercises LayoutTree both as a store of nodes and as a layout engine. The structure tests build
 * parents and children, edit them, and check that freed handles, cycles and repeated children are
 * refused with a LayoutError naming the call. The style tests check how numbers are sanitised as a
 * style is stored, and that is_clean reports exactly when that changes nothing. The layout tests
 * call compute_layout on a root, mostly with max-content space, then read layout() per node to
 * check positions, rounding, finiteness and results across many nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "layout/layout.h"

namespace zav::layout {
namespace {

// Builds a default style with a definite width and height in length units, the usual leaf and
// container in these tests.
Style fixed(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

// Max-content available space on both axes, used as the space for most compute_layout calls so
// that definite sizes decide the result.
const Size<AvailableSpace> kMax{AvailableSpace::max_content(), AvailableSpace::max_content()};

TEST(LayoutTree, StructureEditsAndStaleHandles) {
  LayoutTree t;
  NodeId a = t.new_leaf({}), b = t.new_leaf({}), c = t.new_leaf({});
  NodeId root = t.new_node({}, {a, b});
  // Inserting at index 1 puts c between a and b, so the children read a, c, b.
  t.insert_child_at(root, 1, c);
  ASSERT_EQ(t.child_count(root), 3u);
  EXPECT_EQ(t.children(root)[1], c);
  EXPECT_EQ(t.parent(c), root);
  // remove_child_at returns the node it took out and clears that node's parent, while the node
  // itself stays alive.
  EXPECT_EQ(t.remove_child_at(root, 0), a);
  EXPECT_FALSE(t.parent(a).has_value());
  t.remove_child(root, c);
  EXPECT_EQ(t.child_count(root), 1u);
  // remove frees b and also takes it out of root's child list, which is why root ends up with no
  // children.
  t.remove(b);
  EXPECT_FALSE(t.contains(b));
  EXPECT_EQ(t.child_count(root), 0u);
  EXPECT_THROW(t.style(b), LayoutError);
  // Every call given a freed node refuses it, and the refusal names the call.
  const std::pair<std::string, std::function<void()>> stale[] = {
      {"style", [&] { t.style(b); }},
      {"style_for_edit", [&] { t.style_for_edit(b).flex_grow = 1; }},
      {"set_style", [&] { t.set_style(b, fixed(5, 5)); }},
      {"replace_style", [&] { t.replace_style(b, fixed(5, 5)); }},
      {"restyle", [&] { t.restyle(b); }},
      {"mark_dirty", [&] { t.mark_dirty(b); }},
      {"has_cached_layout", [&] { t.has_cached_layout(b); }},
      {"layout", [&] { t.layout(b); }},
      {"unrounded_layout", [&] { t.unrounded_layout(b); }},
      {"compute_layout", [&] { t.compute_layout(b, kMax); }},
      {"children", [&] { t.children(b); }},
      {"parent", [&] { t.parent(b); }},
      {"remove", [&] { t.remove(b); }},
      {"set_children", [&] { t.set_children(b, {}); }},
      {"insert_child_at", [&] { t.insert_child_at(root, 0, b); }},
      {"remove_child", [&] { t.remove_child(root, b); }},
      {"remove_child_at", [&] { t.remove_child_at(b, 0); }},
  };
  // Each call must throw. rfind(prefix, 0) == 0 checks that the message starts with "<call>: node
  // not found", not just that it contains it.
  for (const auto& [op, call] : stale) {
    try {
      call();
      ADD_FAILURE() << op << " took a freed node";
    } catch (const LayoutError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(op + ": node not found", 0), 0u) << e.what();
    }
  }
  // A new node may reuse the slot but never the handle.
  NodeId d = t.new_leaf({});
  // The freed slot may hold d, but the handle must differ, so the stale b cannot address the new
  // node.
  EXPECT_NE(d, b);
  // Three other refusals: adding a freed node, removing a live node that is not a child of root,
  // and removing at an index past the end of the list.
  EXPECT_THROW(t.add_child(root, b), LayoutError);
  EXPECT_THROW(t.remove_child(root, d), LayoutError);
  EXPECT_THROW(t.remove_child_at(root, 5), LayoutError);
}

// A box with a parent laid out on its own keeps the place its parent gave it.
TEST(LayoutTree, ASubtreeLaidOutOnItsOwnKeepsItsPlace) {
  LayoutTree t;
  NodeId leaf = t.new_leaf(fixed(10, 10));
  NodeId box = t.new_node(fixed(40, 20), {leaf});
  Style outer = fixed(100, 100);
  outer.padding.left = LengthPercentage::length(7);
  outer.padding.top = LengthPercentage::length(3);
  NodeId root = t.new_node(outer, {box});
  // Root's padding places box at (7, 3). This is the location the later partial layouts must keep.
  t.compute_layout(root, kMax);
  ASSERT_EQ(t.layout(box).location, (Point<float>{7, 3}));
  Style wider = fixed(25, 10);
  t.set_style(leaf, wider);
  // Only the subtree is laid out again. The leaf picks up its new width, but box keeps the
  // location root gave it, instead of being reset to the origin.
  t.compute_layout(box, kMax);
  EXPECT_EQ(t.layout(box).location, (Point<float>{7, 3}));
  EXPECT_EQ(t.layout(leaf).size.width, 25.0f);
  // Taken out of its parent it is a root of its own, at 0, 0 once laid out again, though
  // nothing inside it changed (by every edit that takes it out).
  for (int how = 0; how < 3; ++how) {
    // Each pass detaches box in a different way and lays out box alone, which must move it to (0,
    // 0).
    if (how == 0) t.remove_child(root, box);
    if (how == 1) t.remove_child_at(root, 0);
    if (how == 2) t.set_children(root, std::initializer_list<NodeId>{});
    t.compute_layout(box, kMax);
    EXPECT_EQ(t.layout(box).location, (Point<float>{0, 0})) << how;
    EXPECT_EQ(t.layout(leaf).size.width, 25.0f) << how;
    // Reattaching and laying out root restores (7, 3), so each pass starts from the same placed
    // state.
    t.add_child(root, box);
    t.compute_layout(root, kMax);
    ASSERT_EQ(t.layout(box).location, (Point<float>{7, 3})) << how;
    // Laying out box alone once more before the next detach proves the reset to (0, 0) comes from
    // being detached, not from a first layout.
    t.compute_layout(box, kMax);
  }
}

TEST(LayoutTree, RefusesCycles) {
  LayoutTree t;
  NodeId leaf = t.new_leaf({});
  NodeId mid = t.new_node({}, {leaf});
  NodeId root = t.new_node({}, {mid});
  // A node cannot take its own ancestor or itself as a child. A list naming the same child twice
  // is refused as well.
  EXPECT_THROW(t.add_child(leaf, root), LayoutError);
  EXPECT_THROW(t.add_child(mid, mid), LayoutError);
  NodeId list[] = {leaf, leaf};
  EXPECT_THROW(t.set_children(root, list), LayoutError);
  // Moving a child reparents it.
  t.add_child(root, leaf);
  EXPECT_EQ(t.parent(leaf), root);
  EXPECT_EQ(t.child_count(mid), 0u);
}

TEST(LayoutTree, AChildListedTwiceIsRefusedInShortAndLongLists) {
  // The same checks run for a short list of 3 children and a long list of 5000.
  for (std::size_t n : {3u, 5000u}) {
    LayoutTree t;
    std::vector<NodeId> kids;
    for (std::size_t i = 0; i < n; ++i) kids.push_back(t.new_leaf({}));
    NodeId parent = t.new_node({}, kids);  // all distinct: accepted
    EXPECT_EQ(t.child_count(parent), n);
    std::vector<NodeId> twice = kids;
    // The duplicated node is taken from the middle, so it is neither the first nor the last entry
    // of the list.
    twice.push_back(kids[n / 2]);
    // Pass 0 builds a new parent from the bad list; pass 1 replaces the children of the existing
    // parent with it.
    for (auto op : {0, 1}) {
      try {
        if (op == 0)
          t.new_node({}, twice);
        else
          t.set_children(parent, twice);
        ADD_FAILURE() << "a repeated child was accepted (" << n << " children)";
      } catch (const LayoutError& e) {
        EXPECT_NE(std::string(e.what()).find("a child is listed twice"), std::string::npos)
            << e.what();
      }
    }
    // The refused set_children must leave the earlier n children in place.
    EXPECT_EQ(t.child_count(parent), n);  // the refused edit left the list alone
  }
}

TEST(LayoutTree, NonFiniteStyleValuesAreSanitised) {
  LayoutTree t;
  Style s;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  s.size = {Dimension::length(nan), Dimension::length(inf)};
  s.padding.left = LengthPercentage::length(-inf);
  s.flex_grow = nan;
  s.flex_shrink = inf;
  s.aspect_ratio = nan;
  s.margin.top = Dimension::percent(nan);
  // Tracks inside and after a repetition, including one of zero repeats, are cleaned too.
  Repetition none{{RepetitionCount::Kind::Count, 0}, {TrackSize::length(nan)}, {}};
  Repetition two{{RepetitionCount::Kind::Count, 2}, {TrackSize::length(-4)}, {}};
  s.grid.mut().grid_template_columns = {none, two, TrackSize::length(inf)};
  NodeId n = t.new_leaf(s);
  const Style& got = t.style(n);
  const auto& cols = got.grid->grid_template_columns;
  EXPECT_EQ(std::get<Repetition>(cols[0]).count.count, 1);
  EXPECT_EQ(std::get<Repetition>(cols[0]).tracks[0], TrackSize::auto_());
  EXPECT_EQ(std::get<Repetition>(cols[1]).tracks[0], TrackSize::length(0));
  EXPECT_EQ(std::get<TrackSize>(cols[2]), TrackSize::auto_());
  // Non-finite sizes become auto, -inf padding becomes 0, a NaN grow becomes 0, an infinite shrink
  // becomes 1, and a NaN ratio is dropped.
  EXPECT_TRUE(got.size.width.is_auto());
  EXPECT_TRUE(got.size.height.is_auto());
  EXPECT_EQ(got.padding.left, LengthPercentage::length(0));
  EXPECT_EQ(got.flex_grow, 0.0f);
  EXPECT_EQ(got.flex_shrink, 1.0f);
  EXPECT_FALSE(got.aspect_ratio.has_value());
  // NaN and infinite available space are accepted too. The auto-sized leaf, with no children,
  // comes out 0 wide.
  t.compute_layout(n, {AvailableSpace::definite(nan), AvailableSpace::definite(inf)});
  EXPECT_EQ(t.layout(n).size.width, 0.0f);
}

// Every number the engine bounds, one at a time: a value out of range is brought to its
// bound (or its fallback when not finite) as the tree stores it, `is_clean` tells the one
// from the other, and a value in range is kept as it is.
TEST(LayoutTree, EachBoundedFieldIsBroughtIntoRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  using D = Dimension;
  using LP = LengthPercentage;
  using DimField = D& (*)(Style&);
  using LpField = LP& (*)(Style&);
  // Margins and insets may be negative; sizes may not.
  const DimField signed_dims[] = {
      [](Style& s) -> D& { return s.inset.left; },  [](Style& s) -> D& { return s.inset.right; },
      [](Style& s) -> D& { return s.inset.top; },   [](Style& s) -> D& { return s.inset.bottom; },
      [](Style& s) -> D& { return s.margin.left; }, [](Style& s) -> D& { return s.margin.right; },
      [](Style& s) -> D& { return s.margin.top; },  [](Style& s) -> D& { return s.margin.bottom; },
  };
  // Each entry is a function that returns a reference to one field, so a single loop can write any
  // field of a fresh Style.
  const DimField sizes[] = {
      [](Style& s) -> D& { return s.size.width; },
      [](Style& s) -> D& { return s.size.height; },
      [](Style& s) -> D& { return s.min_size.width; },
      [](Style& s) -> D& { return s.min_size.height; },
      [](Style& s) -> D& { return s.max_size.width; },
      [](Style& s) -> D& { return s.max_size.height; },
      [](Style& s) -> D& { return s.flex_basis; },
  };
  const LpField lps[] = {
      [](Style& s) -> LP& { return s.padding.left; },
      [](Style& s) -> LP& { return s.padding.right; },
      [](Style& s) -> LP& { return s.padding.top; },
      [](Style& s) -> LP& { return s.padding.bottom; },
      [](Style& s) -> LP& { return s.border.left; },
      [](Style& s) -> LP& { return s.border.right; },
      [](Style& s) -> LP& { return s.border.top; },
      [](Style& s) -> LP& { return s.border.bottom; },
      [](Style& s) -> LP& { return s.gap.width; },
      [](Style& s) -> LP& { return s.gap.height; },
  };
  // Signed fields: non-finite values become auto, lengths are clamped to ±1e7, percents to ±1e3,
  // and negative values in range are kept.
  const std::pair<D, D> signed_cases[] = {
      {D::length(nan), D::auto_()},           {D::percent(inf), D::auto_()},
      {D::length(-inf), D::auto_()},          {D::length(2e7f), D::length(1e7f)},
      {D::length(-2e7f), D::length(-1e7f)},   {D::percent(2e3f), D::percent(1e3f)},
      {D::percent(-2e3f), D::percent(-1e3f)}, {D::length(-5), D::length(-5)},
      {D::percent(0.5f), D::percent(0.5f)},   {D::auto_(), D::auto_()},
  };
  // Size fields keep their kind but are clamped at zero from below, e.g. length(-5) becomes
  // length(0) and percent(-0.5) becomes percent(0).
  const std::pair<D, D> size_cases[] = {
      {D::length(nan), D::auto_()},         {D::length(inf), D::auto_()},
      {D::length(-5), D::length(0)},        {D::percent(-0.5f), D::percent(0)},
      {D::length(2e7f), D::length(1e7f)},   {D::percent(2e3f), D::percent(1e3f)},
      {D::length(12.5f), D::length(12.5f)}, {D::percent(0.25f), D::percent(0.25f)},
  };
  // Padding, border and gap turn any non-finite or negative value into length(0), even a percent,
  // e.g. percent(-0.5) is stored as length(0).
  const std::pair<LP, LP> lp_cases[] = {
      {LP::length(nan), LP::length(0)},     {LP::percent(inf), LP::length(0)},
      {LP::length(-3), LP::length(0)},      {LP::percent(-0.5f), LP::length(0)},
      {LP::length(2e7f), LP::length(1e7f)}, {LP::percent(2e3f), LP::percent(1e3f)},
      {LP::length(4), LP::length(4)},       {LP::percent(0.1f), LP::percent(0.1f)},
  };
  LayoutTree t;
  // For each row, is_clean must be true exactly when sanitising would change nothing (given equals
  // want), want must itself be clean, and a leaf built from given must store want.
  auto check = [&](const Style& given, const Style& want, const std::string& what) {
    EXPECT_EQ(LayoutTree::is_clean(given), given == want) << what;
    EXPECT_TRUE(LayoutTree::is_clean(want)) << what;
    EXPECT_TRUE(t.style(t.new_leaf(given)) == want) << what;
  };
  // Builds a failure label such as "size field 2 row 3", so a failing combination can be found in
  // the tables.
  auto name = [](const char* kind, std::size_t field, std::size_t row) {
    return std::string(kind) + " field " + std::to_string(field) + " row " + std::to_string(row);
  };
  // Each field of a kind with each of that kind's rows.
  auto each = [&](const char* kind, const auto& fields, const auto& rows) {
    // Every field of a kind is crossed with every row of that kind, each on a fresh default Style,
    // so only one field differs from the defaults.
    for (std::size_t f = 0; f < std::size(fields); ++f) {
      for (std::size_t r = 0; r < std::size(rows); ++r) {
        Style given, want;
        fields[f](given) = rows[r].first;
        fields[f](want) = rows[r].second;
        check(given, want, name(kind, f, r));
      }
    }
  };
  each("signed", signed_dims, signed_cases);
  each("size", sizes, size_cases);
  each("spacing", lps, lp_cases);
  // Ratio and flex factors: {given, stored}; nullopt is no ratio.
  const std::pair<std::optional<float>, std::optional<float>> ratios[] = {
      {nan, std::nullopt}, {inf, std::nullopt}, {0.0f, std::nullopt}, {-2.0f, std::nullopt},
      {2e6f, 1e6f},        {1e-7f, 1e-6f},      {1.5f, 1.5f},         {std::nullopt, std::nullopt},
  };
  // Ratios that are not finite or not positive are dropped; the rest are clamped into [1e-6, 1e6],
  // e.g. 1e-7 becomes 1e-6.
  for (std::size_t r = 0; r < std::size(ratios); ++r) {
    Style given, want;
    given.aspect_ratio = ratios[r].first;
    want.aspect_ratio = ratios[r].second;
    check(given, want, name("ratio", 0, r));
  }
  // Grow falls back to 0 and shrink to 1 when a value is not finite. A negative value becomes 0
  // for both, and both are capped at 1e6.
  const std::pair<float, float> grows[] = {{nan, 0}, {inf, 0}, {-1, 0}, {2e6f, 1e6f}, {2.5f, 2.5f}};
  const std::pair<float, float> shrinks[] = {{nan, 1}, {inf, 1}, {-1, 0}, {2e6f, 1e6f}, {0, 0}};
  // grows and shrinks have the same number of rows, so one index walks both tables.
  for (std::size_t r = 0; r < std::size(grows); ++r) {
    Style given, want;
    given.flex_grow = grows[r].first;
    want.flex_grow = grows[r].second;
    check(given, want, name("grow", 0, r));
    // Both styles are reset between the two checks, so the shrink check starts from defaults, not
    // from the grow row.
    given = want = Style{};
    given.flex_shrink = shrinks[r].first;
    want.flex_shrink = shrinks[r].second;
    check(given, want, name("shrink", 0, r));
  }
  // Tracks, wherever a list holds them: alone or repeated in a template, or implicit.
  using MinK = MinTrackSize::Kind;
  using MaxK = MaxTrackSize::Kind;
  // Builds a minmax track from two kinds and their numbers, so each row can set the minimum and
  // the maximum independently.
  auto tr = [](MinK a, float av, MaxK b, float bv) { return TrackSize::minmax({a, av}, {b, bv}); };
  // A non-finite minimum or maximum becomes auto on that side only, negative lengths become 0, and
  // fr values above 1e6 are clamped while 2e3 fr is kept.
  const std::pair<TrackSize, TrackSize> tracks[] = {
      {tr(MinK::Length, nan, MaxK::Length, 5), tr(MinK::Auto, 0, MaxK::Length, 5)},
      {tr(MinK::Length, 5, MaxK::Fraction, inf), tr(MinK::Length, 5, MaxK::Auto, 0)},
      {tr(MinK::Length, -4, MaxK::Length, -4), tr(MinK::Length, 0, MaxK::Length, 0)},
      {tr(MinK::Length, 2e7f, MaxK::Length, 2e7f), tr(MinK::Length, 1e7f, MaxK::Length, 1e7f)},
      {tr(MinK::Percent, 2e3f, MaxK::Percent, 2e3f), tr(MinK::Percent, 1e3f, MaxK::Percent, 1e3f)},
      {TrackSize::fr(2e6f), TrackSize::fr(1e6f)},
      {TrackSize::fit_content_percent(2e3f), TrackSize::fit_content_percent(1e3f)},
      {TrackSize::fit_content_length(2e7f), TrackSize::fit_content_length(1e7f)},
      {TrackSize::fr(2e3f), TrackSize::fr(2e3f)},
      {TrackSize::percent(0.5f), TrackSize::percent(0.5f)},
  };
  using ListOf = void (*)(Style&, TrackSize);
  // Each entry puts the track in a different place: directly in row or column templates, inside a
  // counted or auto-fill repetition, or among implicit rows and columns.
  const ListOf lists[] = {
      [](Style& s, TrackSize x) { s.grid.mut().grid_template_rows = {x}; },
      [](Style& s, TrackSize x) { s.grid.mut().grid_template_columns = {x}; },
      [](Style& s, TrackSize x) {
        s.grid.mut().grid_template_rows = {Repetition{{RepetitionCount::Kind::Count, 2}, {x}, {}}};
      },
      [](Style& s, TrackSize x) {
        s.grid.mut().grid_template_columns = {
            Repetition{{RepetitionCount::Kind::AutoFill, 0}, {TrackSize::length(1), x}, {}}};
      },
      [](Style& s, TrackSize x) { s.grid.mut().grid_auto_rows = {x}; },
      [](Style& s, TrackSize x) {
        s.grid.mut().grid_auto_columns = {TrackSize::auto_(), x};
      },
  };
  // Every placement is crossed with every track row, so sanitising is proved to reach tracks
  // wherever a list holds them.
  for (std::size_t f = 0; f < std::size(lists); ++f) {
    for (std::size_t r = 0; r < std::size(tracks); ++r) {
      Style given, want;
      lists[f](given, tracks[r].first);
      lists[f](want, tracks[r].second);
      check(given, want, name("track", f, r));
    }
  }
  // A repetition of no tracks' worth repeats once; other counts, and the automatic ones
  // (whose count is unused), are kept.
  const std::pair<RepetitionCount, std::uint16_t> counts[] = {
      {{RepetitionCount::Kind::Count, 0}, 1},
      {{RepetitionCount::Kind::Count, 3}, 3},
      {{RepetitionCount::Kind::AutoFit, 0}, 0},
  };
  // Only the Count kind is corrected (0 becomes 1). The AutoFit count of 0 is stored unchanged.
  for (std::size_t r = 0; r < std::size(counts); ++r) {
    Style given, want;
    Repetition rep{counts[r].first, {TrackSize::length(4)}, {}};
    given.grid.mut().grid_template_rows = {rep};
    // The same repetition with its expected count becomes the wanted style, so only the count can
    // differ.
    rep.count.count = counts[r].second;
    want.grid.mut().grid_template_rows = {rep};
    check(given, want, name("count", 0, r));
  }
}

TEST(LayoutTree, ReplaceStyleMatchesSetStyleThenMarkDirty) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Style odd;
  odd.size = {Dimension::length(nan), Dimension::length(3e38f)};
  odd.padding.left = LengthPercentage::length(-4);
  odd.flex_grow = nan;
  odd.display = Display::Grid;
  odd.grid.mut().grid_template_columns = {TrackSize::fr(2), TrackSize::length(nan)};
  // The middle style mixes non-finite and out-of-range values with grid display, so sanitising and
  // grid layout are both compared on the two paths.
  for (const Style& next : {fixed(30, 10), odd, Style{}}) {
    LayoutTree a, b;
    NodeId la = a.new_leaf(fixed(5, 5)), lb = b.new_leaf(fixed(5, 5));
    NodeId ra = a.new_node({}, {la}), rb = b.new_node({}, {lb});
    // Both trees are laid out first, so each has a cached result that the style change must
    // invalidate.
    a.compute_layout(ra, kMax);
    b.compute_layout(rb, kMax);
    a.set_style(la, next);
    a.mark_dirty(la);
    b.replace_style(lb, next);
    EXPECT_EQ(a.style(la), b.style(lb));
    // replace_style also clears the cached layout of the leaf's parent, not just the leaf's own.
    EXPECT_FALSE(b.has_cached_layout(rb));
    a.compute_layout(ra, kMax);
    b.compute_layout(rb, kMax);
    // Identical stored styles must also produce identical layouts for both the leaf and its
    // parent.
    EXPECT_EQ(a.layout(la), b.layout(lb));
    EXPECT_EQ(a.layout(ra), b.layout(rb));
  }
}

TEST(LayoutTree, HugeValuesStayFinite) {
  // Magnitudes that would overflow when summed are clamped on input.
  LayoutTree t;
  std::vector<NodeId> kids;
  // Fifty leaves whose widths, flex factors, margins and padding sum far past the float range
  // without clamping.
  for (int i = 0; i < 50; ++i) {
    Style s;
    s.size.width = Dimension::length(3e38f);
    s.flex_shrink = 3e38f;
    s.flex_grow = 3e38f;
    s.margin.left = Dimension::length(-3e38f);
    s.padding.left = LengthPercentage::percent(1e30f);
    kids.push_back(t.new_leaf(s));
  }
  Style g;
  g.display = Display::Grid;
  // Grid columns mix a huge fr, a huge length and a tiny fr, so track sizing also sees extreme
  // ratios.
  g.grid.mut().grid_template_columns = {TrackSize::fr(3e38f), TrackSize::length(3e38f),
                                        TrackSize::fr(1e-30f)};
  NodeId grid = t.new_node(g, {t.new_leaf({}), t.new_leaf({}), t.new_leaf({})});
  kids.push_back(grid);
  Style root_style;
  root_style.size.width = Dimension::length(500);
  NodeId root = t.new_node(root_style, kids);
  // The definite available width is itself near the float maximum.
  t.compute_layout(root, {AvailableSpace::definite(3e38f), AvailableSpace::max_content()});
  std::vector<NodeId> all(kids);
  all.push_back(root);
  for (NodeId c : t.children(grid)) all.push_back(c);
  // Every child, the root and the grid's own children must come out with finite location and size.
  for (NodeId n : all) {
    const Layout& l = t.layout(n);
    EXPECT_TRUE(std::isfinite(l.location.x) && std::isfinite(l.size.width) &&
                std::isfinite(l.size.height));
  }
}

TEST(LayoutTree, FixedLeafAndRounding) {
  LayoutTree t;
  NodeId n = t.new_leaf(fixed(100.4f, 50.6f));
  t.compute_layout(n, kMax);
  // Rounding is on by default: 100.4 becomes 100 and 50.6 becomes 51, while unrounded_layout keeps
  // 100.4.
  EXPECT_EQ(t.layout(n).size.width, 100.0f);
  EXPECT_EQ(t.layout(n).size.height, 51.0f);
  EXPECT_FLOAT_EQ(t.unrounded_layout(n).size.width, 100.4f);
  // With rounding off, the next layout reports the unrounded value through layout() itself.
  t.set_rounding(false);
  t.compute_layout(n, kMax);
  EXPECT_FLOAT_EQ(t.layout(n).size.height, 50.6f);
}

TEST(LayoutTree, RoundingTakesHalvesAwayFromZeroOnBothSides) {
  // Boxes placed by insets at and around halves, left and right of zero: each edge rounds
  // as std::round does, a location from its own value and a size from its far edge.
  const float places[] = {-2.5f, -1.5f, -0.5f, -0.49999997f, -0.0f, 0.49999997f,
                          0.5f,  1.5f,  2.5f,  7.25f,        -7.75f};
  // Sizes include zero, a half, and just under 3.5, so far edges fall on and beside halves.
  const float sizes[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.49999976f};
  LayoutTree t;
  std::vector<NodeId> boxes;
  for (float x : places) {
    for (float w : sizes) {
      Style s = fixed(w, w);
      s.position = Position::Absolute;
      s.inset.left = Dimension::length(x);
      s.inset.top = Dimension::length(-x);
      // The left inset is x and the top inset is -x, so both signs of each place are tested on the
      // two axes.
      boxes.push_back(t.new_leaf(s));
    }
  }
  // Every box is a child of one fixed 100 by 100 root, so each location is its inset alone.
  NodeId root = t.new_node(fixed(100, 100), boxes);
  t.compute_layout(root, kMax);
  std::size_t i = 0;
  for (float x : places) {
    for (float w : sizes) {
      const Layout& l = t.layout(boxes[i++]);
      EXPECT_EQ(l.location.x, std::round(x)) << x << " " << w;
      EXPECT_EQ(l.location.y, std::round(-x)) << x << " " << w;
      // A size is the rounded far edge minus the rounded near edge, e.g. x = -0.5, w = 0.5:
      // round(0) - round(-0.5) = 0 - (-1) = 1.
      EXPECT_EQ(l.size.width, std::round(x + w) - std::round(x)) << x << " " << w;
      EXPECT_EQ(l.size.height, std::round(-x + w) - std::round(-x)) << x << " " << w;
    }
  }
}

TEST(LayoutTree, GridPartOfAStyleBehavesAsAPlainMember) {
  Style plain;
  // Read through ->, a never-written grid part shows defaults: no template columns and an auto row
  // start.
  EXPECT_TRUE(plain.grid->grid_template_columns.empty());
  EXPECT_EQ(plain.grid->grid_row.start.kind, GridLine::Kind::Auto);

  Style g;
  // mut() gives write access. Writing makes g differ from the plain style.
  g.grid.mut().grid_template_columns = {TrackSize::fr(1), TrackSize::length(20)};
  g.grid.mut().grid_row = {GridLine::line(2), GridLine::span(3)};
  EXPECT_NE(g, plain);

  Style copy = g;  // a deep copy: editing it leaves the original alone
  // Editing the copy must leave g with its 2 columns, which shows the copy does not share the grid
  // part with g.
  copy.grid.mut().grid_template_columns.push_back(TrackSize::auto_());
  EXPECT_EQ(g.grid->grid_template_columns.size(), 2u);
  EXPECT_NE(copy, g);
  copy = g;
  EXPECT_EQ(copy, g);

  // Written back to its defaults, the grid part compares equal to one never written.
  copy.grid.mut() = GridStyle{};
  // Equality compares grid contents, so a part reset to GridStyle{} equals one never set.
  EXPECT_EQ(copy, plain);

  LayoutTree t;
  NodeId n = t.new_leaf(g), m = t.new_leaf(plain);
  EXPECT_EQ(t.style(n), g);
  EXPECT_EQ(t.style(m), plain);
  // Storing the plain style in a tree must not leave its grid part set.
  EXPECT_FALSE(t.style(m).grid.is_set());  // sanitising does not make an unset part
}

TEST(LayoutTree, NodesAcrossStorageBlocksKeepTheirPlaceAndResults) {
  // Enough leaves to fill several storage blocks; a removed slot is reused.
  LayoutTree t;
  std::vector<NodeId> leaves;
  // A column of 2 by 1 leaves stacked in a flex column, so each leaf's y equals its index in
  // root's child list.
  for (int i = 0; i < 2500; ++i) leaves.push_back(t.new_leaf(fixed(2, 1)));
  Style col;
  col.flex_direction = FlexDirection::Column;
  NodeId root = t.new_node(col, leaves);
  // The reference is taken before more nodes are made, and it is read at the end to check that
  // growth did not invalidate it.
  const Layout& first = t.layout(leaves[0]);  // stays valid while nodes are added
  // Removing leaf 1024 moves every later leaf up by one: leaf i for i > 1024 sits at y = i - 1.
  t.remove(leaves[1024]);
  NodeId reused = t.new_leaf(fixed(2, 1));
  EXPECT_FALSE(t.contains(leaves[1024]));
  // The reused node goes last among root's 2500 children, so it lands at y = 2499.
  t.add_child(root, reused);
  // Extra detached leaves add to node_count but do not take part in root's layout.
  for (int i = 0; i < 600; ++i) t.new_leaf({});
  t.compute_layout(root, kMax);
  // 2500 leaves, minus the removed one plus the reused one, plus the root, plus 600 extras: 3101
  // nodes.
  EXPECT_EQ(t.node_count(), 2500u + 1u + 600u);
  // Checks leaves on both sides of the removed index and of index 2048, as well as the first and
  // the last.
  for (int i : {0, 1023, 1025, 2047, 2048, 2499}) {
    const float y = static_cast<float>(i < 1024 ? i : i - 1);
    EXPECT_FLOAT_EQ(t.layout(leaves[i]).location.y, y) << i;
  }
  EXPECT_FLOAT_EQ(t.layout(reused).location.y, 2499.0f);
  EXPECT_FLOAT_EQ(first.size.width, 2.0f);
}

}  // namespace
}  // namespace zav::layout
