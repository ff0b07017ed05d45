/*
 * Exercises the node records of engine_core. It covers the name tables for cursors, blend modes
 * and node kinds, the packed NodeId, the terminal grid and its palette, and small state records
 * with their builders. It also covers PaintProperties, whose local_transform builds a matrix from
 * the animated effects and whose tick advances animations and collects finished completion
 * handles. Terminal tests write cells through cell(col, row) and read results back through text()
 * or the grid fields.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine_core/node.h"
#include "engine_core/utf8.h"

using namespace engine_core;
using namespace engine_core::node;
using namespace std::chrono_literals;

namespace {

TEST(NodeNames, CursorBlendAndKindTables) {
  EXPECT_EQ(Cursor::from_name("custom"), std::nullopt);
  // A custom cursor prints as "custom", but that name parses to nothing, so custom cursors do not
  // round-trip by name; the id comes back only through custom_id().
  EXPECT_EQ(Cursor::name(Cursor::custom(42)), "custom");
  EXPECT_EQ(Cursor::custom(42).custom_id(), 42u);
  EXPECT_EQ(Cursor::from_name("all_scroll")->shape(), Cursor::Shape::AllScroll);
  EXPECT_EQ(Cursor::from_name("Pointer"), std::nullopt);  // case-sensitive
  for (int i = 0; i < 23; ++i) {
    const Cursor c(static_cast<Cursor::Shape>(i));
    EXPECT_EQ(Cursor::from_name(Cursor::name(c)), c);
  }
  EXPECT_EQ(blend_from_name("color_dodge"), Blend::ColorDodge);
  EXPECT_EQ(static_cast<int>(*blend_from_name("luminosity")), 15);
  EXPECT_EQ(blend_name(Blend::SoftLight), "soft_light");
  EXPECT_EQ(blend_from_name("plus"), std::nullopt);
  EXPECT_EQ(kind_name(KindTag::ScrollView), "scroll_view");
  EXPECT_EQ(kind_from_name("text_input"), KindTag::TextInput);
  EXPECT_EQ(NodeKind(TerminalState::create(2, 2, "x", 14)).name(), "terminal");
  EXPECT_EQ(NodeKind(ImageState::blank()).tag(), KindTag::Image);
}

TEST(NodeIdTest, NoneOrderingAndAccessId) {
  EXPECT_TRUE(NodeId::none().is_none());
  EXPECT_EQ(sizeof(NodeId), 8u);
  // NodeId fits in eight bytes. Ids order by their first member, then their second, and as_u64
  // puts the first member in the upper 32 bits, so {3, 3} gives 3·2^32 + 3.
  const NodeId a{3, 1}, b{3, 3}, c{4, 1};
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(b.as_u64(), (3ull << 32) + 3);
  EXPECT_EQ(NodeId::from_u64(c.as_u64()), c);
}

TEST(Terminal, PaletteColours) {
  const auto p = TerminalPalette::standard();
  // Rounds each channel to 0–255 so colours compare as whole numbers rather than floats.
  auto rgb8 = [](Color c) {
    return std::array<int, 3>{int(std::lround(c.r * 255)), int(std::lround(c.g * 255)),
                              int(std::lround(c.b * 255))};
  };
  // Indices 16 to 231 are the 6×6×6 colour cube and 232 to 255 the grey ramp. Index 16 is the
  // cube's black, 231 its white, 232 the darkest grey (8) and 255 the lightest (238). Index 17 is
  // the cube's first blue step, 95.
  EXPECT_EQ(rgb8(p.foreground_of(CellColor::indexed(16))), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(rgb8(p.foreground_of(CellColor::indexed(231))), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(rgb8(p.foreground_of(CellColor::indexed(232))), (std::array<int, 3>{8, 8, 8}));
  EXPECT_EQ(rgb8(p.background_of(CellColor::indexed(255))), (std::array<int, 3>{238, 238, 238}));
  EXPECT_EQ(rgb8(p.foreground_of(CellColor::indexed(17))), (std::array<int, 3>{0, 0, 95}));
  // Indices below 16 read straight from ansi. The default colour is the palette foreground for
  // text but a transparent background, so a default cell has no background of its own.
  EXPECT_EQ(p.foreground_of(CellColor::indexed(1)), p.ansi[1]);
  EXPECT_EQ(p.foreground_of(CellColor::default_color()), p.foreground);
  EXPECT_EQ(p.background_of(CellColor::default_color()), Color::transparent());
  EXPECT_EQ(p.background_of(CellColor::direct(Color{0.5f, 0, 0, 1})), (Color{0.5f, 0, 0, 1}));
  EXPECT_FLOAT_EQ(p.cursor.a, 128.0f / 255.0f);
}

// The sixteen standard colours look like their names, and each bright colour (8 to 15) is
// at least as light as its normal one in every channel.
TEST(Terminal, StandardColoursMatchTheirNames) {
  const auto p = TerminalPalette::standard();
  enum Hue { Grey, Red, Green, Yellow, Blue, Magenta, Cyan };
  // Index i and index i + 8 share a hue, so normal and bright colours face the same check. Black
  // and white, at 0, 7, 8 and 15, are all checked as grey.
  const Hue hues[8] = {Grey, Red, Green, Yellow, Blue, Magenta, Cyan, Grey};
  for (int i = 0; i < 16; ++i) {
    const Color c = p.ansi[i];
    const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    switch (hues[i % 8]) {
      case Grey:
        EXPECT_LT(hi - lo, 0.1f) << i;
        break;
      case Red:
        EXPECT_TRUE(c.r == hi && c.g < hi && c.b < hi) << i;
        break;
      case Green:
        EXPECT_TRUE(c.g == hi && c.r < hi && c.b < hi) << i;
        break;
      case Blue:
        EXPECT_TRUE(c.b == hi && c.r < hi && c.g < hi) << i;
        break;
      case Yellow:
        // A mixed hue is checked by its missing channel; for yellow, blue is the lowest channel
        // and both red and green sit above it.
        EXPECT_TRUE(c.b == lo && c.r > c.b && c.g > c.b) << i;
        break;
      case Magenta:
        EXPECT_TRUE(c.g == lo && c.r > c.g && c.b > c.g) << i;
        break;
      case Cyan:
        EXPECT_TRUE(c.r == lo && c.g > c.r && c.b > c.r) << i;
        break;
    }
    EXPECT_EQ(c.a, 1.0f) << i;
  }
  EXPECT_LT(p.ansi[0].r, 0.2f);  // black is dark, white is light
  EXPECT_GT(p.ansi[15].r, 0.9f);
  for (int i = 0; i < 8; ++i) {
    const Color n = p.ansi[i], b = p.ansi[i + 8];
    EXPECT_TRUE(b.r >= n.r && b.g >= n.g && b.b >= n.b) << i;
    EXPECT_GT(b.r + b.g + b.b, n.r + n.g + n.b) << i;
  }
}

TEST(Terminal, ResizeGridKeepsTopLeftAndClampsCursor) {
  auto t = TerminalState::create(80, 24, "Hack Nerd Font Mono", 14);
  for (std::uint16_t r = 0; r < 24; ++r)
    for (std::uint16_t c = 0; c < 80; ++c) t.cell(c, r).ch = U'a' + (c + r) % 26;
  t.cursor = {79, 23, true};
  // Going to 40 columns and 30 rows keeps the top-left 40×24 block. The new rows start as default
  // cells, and the cursor at column 79 is clamped to 39.
  t.resize_grid(40, 30);
  EXPECT_EQ(t.cols, 40);
  EXPECT_EQ(t.rows, 30);
  ASSERT_EQ(t.cells.size(), 40u * 30u);
  EXPECT_EQ(t.cell(39, 23).ch, U'a' + (39 + 23) % 26);
  EXPECT_EQ(t.cell(0, 24), TerminalCell{});
  EXPECT_EQ(t.cursor.col, 39);
  EXPECT_EQ(t.cursor.row, 23);
  // A selection keeps to the cells that are left.
  t.selection_start = std::pair<std::uint16_t, std::uint16_t>{2, 70};
  t.selection_end = std::pair<std::uint16_t, std::uint16_t>{29, 5};
  t.resize_grid(50, 10);
  EXPECT_EQ(t.selection_start, (std::pair<std::uint16_t, std::uint16_t>{2, 49}));
  EXPECT_EQ(t.selection_end, (std::pair<std::uint16_t, std::uint16_t>{9, 5}));
  // Growing again does not restore clamped values: column 49 now clamps to 39, and row 9 stays at
  // 9.
  t.resize_grid(40, 30);
  EXPECT_EQ(t.selection_start, (std::pair<std::uint16_t, std::uint16_t>{2, 39}));
  EXPECT_EQ(t.selection_end, (std::pair<std::uint16_t, std::uint16_t>{9, 5}));
  t.cursor = {39, 23, true};
  t.resize_grid(0, 0);  // zero becomes one
  EXPECT_EQ(t.cols, 1);
  EXPECT_EQ(t.rows, 1);
  EXPECT_EQ(t.cursor.col, 0);
  EXPECT_EQ(t.cells.size(), 1u);
  t.resize_grid(65535, 65535);  // bounded
  EXPECT_EQ(t.cols, TerminalState::kMaxCols);
  EXPECT_EQ(t.rows, TerminalState::kMaxRows);
}

TEST(NodeRecords, DefaultsAndBuilders) {
  access::AccessNodeData a;
  // Focusability is derived. It is off by default, on once a click action is added, and an
  // explicit Tristate::False overrides the action.
  EXPECT_FALSE(a.is_focusable());
  a.with_action(zav::access::Action::Click);
  EXPECT_TRUE(a.is_focusable());
  a.focusable = access::Tristate::False;
  EXPECT_FALSE(a.is_focusable());
  EXPECT_EQ(a.live, 255);

  const auto f = TextFieldState::create("héllo", "Roboto", 400, 16);
  // The caret is a byte offset at the end of the text. "héllo" has five characters but six UTF-8
  // bytes, because é takes two.
  EXPECT_EQ(f.caret, 6u);
  EXPECT_EQ(f.text_fill.value, Color::from_rgba8(28, 27, 31));

  auto img = ImageState::blank();
  // A blank image is one zero-filled 4-byte pixel, and each call to blank() gets a distinct pixels
  // id.
  EXPECT_EQ(img.pixels->data, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(img.fit, ContentFit::Fill);
  const auto id = img.pixels->id;
  EXPECT_NE(ImageState::blank().pixels->id, id);
  // set_pixels needs width × height × 4 bytes. Seven bytes for a 1×2 image are refused and leave
  // the old buffer and id in place, while eight are accepted.
  EXPECT_FALSE(img.set_pixels(std::vector<std::uint8_t>(7), 1, 2));
  EXPECT_EQ(img.pixels->id, id);
  EXPECT_TRUE(img.set_pixels(std::vector<std::uint8_t>(8), 1, 2));
  EXPECT_EQ(img.pixel_height, 2u);

  VirtualListState vl;
  vl.item_count = 10;
  vl.sizing = VirtualListState::Fixed{24};
  // Fixed sizing multiplies: 10 items × 24 = 240. With size hints, the extent is the offset
  // resolved for index item_count, which is 0 until that offset is known and 500 once it is set.
  EXPECT_EQ(vl.total_extent(), 240);
  vl.sizing = VirtualListState::SizeHints{};
  EXPECT_EQ(vl.total_extent(), 0);
  vl.resolved_offsets[10] = 500;
  EXPECT_EQ(vl.total_extent(), 500);

  TextOptions o1, o2;
  o2.selection = std::make_pair<std::size_t, std::size_t>(0, 3);
  o2.selectable = true;
  // Selection and selectable leave the layout unchanged, but adding a span changes it.
  EXPECT_TRUE(TextOptions::same_layout(o1, o2));
  o2.spans.push_back(TextSpan{0, 2});
  EXPECT_FALSE(TextOptions::same_layout(o1, o2));
}

// Selections, spans, sticky offsets and shaders are stored apart from their records; they
// still copy and compare as plain members do.
TEST(NodeState, RarelySetMembersKeepValueSemantics) {
  TextState a;
  a.options.selection = std::pair<std::size_t, std::size_t>{1, 4};
  a.options.spans = {TextSpan{.start = 0, .end = 2, .underline = true}};
  // Copying the state deep-copies its spans and its selection, so the edits on b below leave a
  // unchanged.
  TextState b = a;
  EXPECT_TRUE(b.options.selection == a.options.selection);
  EXPECT_TRUE(b.options.spans == a.options.spans);
  b.options.spans[0].end = 3;  // the copy owns its spans and its selection
  b.options.selection->second = 5;
  EXPECT_EQ(a.options.spans[0].end, 2u);
  EXPECT_EQ(a.options.selection->second, 4u);
  EXPECT_FALSE(b.options.spans == a.options.spans);
  EXPECT_FALSE(b.options.selection == a.options.selection);
  b.options.spans.clear();
  b.options.selection.reset();
  // Cleared members compare equal to those of a fresh TextOptions, so a cleared member looks the
  // same as one never set.
  EXPECT_TRUE(b.options.spans == TextOptions{}.spans);
  EXPECT_TRUE(b.options.selection == TextOptions{}.selection);
  const std::optional<std::pair<std::size_t, std::size_t>> read = a.options.selection;
  EXPECT_EQ(read, std::make_optional(std::pair<std::size_t, std::size_t>{1, 4}));

  Node n;
  // set_sticky creates the extras record on demand, and shader() still reads as null while only
  // the sticky offset is set.
  n.set_sticky(8.0);
  EXPECT_EQ(n.sticky(), 8.0);
  EXPECT_EQ(n.shader(), nullptr);
  n.set_sticky(std::nullopt);
  EXPECT_FALSE(n.extras.is_set());  // nothing set: the record is freed
}

TEST(Paint, LocalTransformRotatesAboutCentre) {
  PaintProperties p;
  p.effects.mut().rotation_deg.value = 90;
  // Rotation turns about the centre (50, 25). Corner (0, 0) is (−50, −25) from the centre, and 90°
  // maps that to (25, −50), which gives (75, −25).
  const auto m = p.local_transform(100, 50);
  const auto o = m * zav::geom::Point{0, 0};
  EXPECT_NEAR(o.x, 75, 1e-9);
  EXPECT_NEAR(o.y, -25, 1e-9);
  PaintProperties q;
  q.effects.mut().translate_x.value = 5;
  q.effects.mut().base_transform.value = zav::geom::Affine::scale(2);
  // Translation applies first, then base_transform scales the result: (1 + 5, 1) × 2 = (12, 2).
  EXPECT_EQ(q.local_transform(10, 10) * zav::geom::Point(1, 1), zav::geom::Point(12, 2));
}

// Rotation and scale turn the node about its centre, by any angle, the smallest included.
TEST(Paint, LocalTransformTurnsAndScalesAboutTheCentreByAnyAngle) {
  // Rows are (degrees, scale). The −1 and 1 rows check small turns in both directions, and 0 with
  // scale 2 checks scaling alone.
  const std::pair<double, double> rows[] = {{-1, 1}, {1, 1}, {-90, 1}, {180, 1}, {0, 2}, {30, 0.5}};
  for (const auto& [deg, s] : rows) {
    PaintProperties p;
    p.effects.mut().rotation_deg.value = deg;
    p.effects.mut().scale.value = s;
    const auto m = p.local_transform(100, 50);
    const auto centre = m * zav::geom::Point{50, 25};
    EXPECT_NEAR(centre.x, 50, 1e-9) << deg;
    EXPECT_NEAR(centre.y, 25, 1e-9) << deg;
    // The top-left corner, (-50, -25) from the centre, turned by `deg` and scaled by `s`.
    const double th = deg * M_PI / 180;
    const auto o = m * zav::geom::Point{0, 0};
    // For 180° at scale 1, the corner lands at (50 + 50, 25 + 25) = (100, 50).
    EXPECT_NEAR(o.x, 50 + s * (-50 * std::cos(th) + 25 * std::sin(th)), 1e-9) << deg;
    EXPECT_NEAR(o.y, 25 + s * (-50 * std::sin(th) - 25 * std::cos(th)), 1e-9) << deg;
  }
}

TEST(Paint, TickReportsHandlesInFixedOrder) {
  PaintProperties p;
  p.fill_gradient = std::make_unique<Animated<gradient::Gradient>>();
  const auto now = animation::Instant{} + 10s;
  // The animations are started out of order. Zero-duration ones finish on the first tick, and tick
  // reports their handles in its own fixed order (fill, opacity, gradient, backdrop blur), not in
  // start order.
  p.effects.mut().backdrop_blur.start(3, 0ms, animation::MotionCurve::linear(), now, 15);
  p.fill_gradient->start(p.fill_gradient->value, 0ms, animation::MotionCurve::linear(), now, 13);
  p.opacity.start(0.5, 0ms, animation::MotionCurve::linear(), now, 3);
  p.fill.start(Color{1, 0, 0, 1}, 0ms, animation::MotionCurve::linear(), now, 1);
  p.effects.mut().rotation_deg.start(90, 1s, animation::MotionCurve::linear(), now, 12);
  std::vector<animation::CompletionHandle> done;
  // tick returns true because the 1 s rotation is still running.
  EXPECT_TRUE(p.tick(now, done));
  EXPECT_EQ(done, (std::vector<animation::CompletionHandle>{1, 3, 13, 15}));
  PaintProperties copy = p;  // deep copy keeps the running animation
  EXPECT_TRUE(copy.effects->rotation_deg.is_animating());
  // At 1 s the rotation finishes, so tick returns false and appends handle 12 after the earlier
  // handles.
  EXPECT_FALSE(p.tick(now + 1s, done));
  EXPECT_EQ(done.back(), 12u);
}

// Any one paint property animating keeps the node running until it ends, whichever
// others (idle) come before or after it in a tick.
TEST(Paint, OneAnimatingPropertyKeepsTheNodeRunning) {
  const auto now = animation::Instant{} + 10s;
  const auto linear = animation::MotionCurve::linear();
  using Start = void (*)(PaintProperties&, animation::Instant, animation::MotionCurve);
  // Each row starts a single property over 1 s with handle 7, while every other property stays
  // idle.
  const std::pair<const char*, Start> rows[] = {
      {"fill",
       [](PaintProperties& p, auto t, auto c) {
         p.fill.start(Color{1, 0, 0, 1}, 1s, c, t, 7);
       }},
      {"corner_radius",
       [](PaintProperties& p, auto t, auto c) { p.corner_radius.start(4, 1s, c, t, 7); }},
      {"opacity", [](PaintProperties& p, auto t, auto c) { p.opacity.start(0.5, 1s, c, t, 7); }},
      {"base_transform",
       [](PaintProperties& p, auto t, auto c) {
         p.effects.mut().base_transform.start(zav::geom::Affine::scale(2), 1s, c, t, 7);
       }},
      {"stroke_color",
       [](PaintProperties& p, auto t, auto c) {
         p.stroke_color.start(Color{0, 0, 1, 1}, 1s, c, t, 7);
       }},
      {"stroke_width",
       [](PaintProperties& p, auto t, auto c) { p.stroke_width.start(3, 1s, c, t, 7); }},
      {"corner_radii",
       [](PaintProperties& p, auto t, auto c) {
         // corner_radii is optional and must exist before it can animate.
         p.effects.mut().corner_radii.emplace(CornerRadii{});
         p.effects.mut().corner_radii->start(CornerRadii{1, 2, 3, 4}, 1s, c, t, 7);
       }},
      {"shadows", [](PaintProperties& p, auto t,
                     auto c) { p.effects.mut().shadows.start(Shadows{}, 1s, c, t, 7); }},
      {"translate_x", [](PaintProperties& p, auto t,
                         auto c) { p.effects.mut().translate_x.start(5, 1s, c, t, 7); }},
      {"translate_y", [](PaintProperties& p, auto t,
                         auto c) { p.effects.mut().translate_y.start(5, 1s, c, t, 7); }},
      {"scale",
       [](PaintProperties& p, auto t, auto c) { p.effects.mut().scale.start(2, 1s, c, t, 7); }},
      {"rotation_deg", [](PaintProperties& p, auto t,
                          auto c) { p.effects.mut().rotation_deg.start(90, 1s, c, t, 7); }},
      {"fill_gradient",
       [](PaintProperties& p, auto t, auto c) {
         // fill_gradient is allocated on demand. Animating it toward its own value still runs for
         // the full second.
         p.fill_gradient = std::make_unique<Animated<gradient::Gradient>>();
         p.fill_gradient->start(p.fill_gradient->value, 1s, c, t, 7);
       }},
      {"blur",
       [](PaintProperties& p, auto t, auto c) { p.effects.mut().blur.start(2, 1s, c, t, 7); }},
      {"backdrop_blur", [](PaintProperties& p, auto t,
                           auto c) { p.effects.mut().backdrop_blur.start(2, 1s, c, t, 7); }},
  };
  for (const auto& [name, start] : rows) {
    PaintProperties p;
    p.effects.mut();  // the effects record is there, idle
    start(p, now, linear);
    std::vector<animation::CompletionHandle> done;
    // Halfway through, the one running property keeps tick returning true with no handle yet. At 1
    // s it ends and reports exactly 7.
    EXPECT_TRUE(p.tick(now + 500ms, done)) << name;
    EXPECT_TRUE(done.empty()) << name;
    EXPECT_FALSE(p.tick(now + 1s, done)) << name;
    EXPECT_EQ(done, (std::vector<animation::CompletionHandle>{7})) << name;
  }
}

}  // namespace

// A row reads without its trailing blanks: every kind of space, an empty cell among them;
// the characters just outside each range of spaces stay, and so does a blank that carries a
// combining mark. The cursor counts characters, at its row's end when it stands past it.
TEST(Terminal, TextDropsTrailingBlanksOfEveryKind) {
  const char32_t blanks[] = {0,      0x09,   0x0D,   ' ',    0x85,   0xA0,   0x1680,
                             0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t kept[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                           0xA1,   0x167F, 0x1681, 0x1FFF, 0x200B, 0x2027, 0x202A,
                           0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001};
  auto t = TerminalState::create(3, 2, "x", 14);
  for (const char32_t c : blanks) {
    t.cells.assign(6, TerminalCell{});
    t.cell(0, 0).ch = U'a';
    t.cell(1, 0).ch = c;
    t.cell(2, 0).ch = U' ';
    t.cell(0, 1).ch = c;
    // Row 0 holds 'a', the blank and a space, and row 1 holds only the blank. Both trailing runs
    // are dropped, leaving "a\n".
    EXPECT_EQ(t.text(), "a\n") << std::hex << std::uint32_t(c);
  }
  for (const char32_t c : kept) {
    t.cells.assign(6, TerminalCell{});
    t.cell(0, 0).ch = U'a';
    t.cell(1, 0).ch = c;
    std::string want = "a";
    engine_core::utf8::append(want, c);
    EXPECT_EQ(t.text(), want + "\n") << std::hex << std::uint32_t(c);
  }
  t.cells.assign(6, TerminalCell{});
  t.cell(0, 0).ch = U'é';
  t.cell(2, 0).ch = U' ';
  // Marks are keyed by cell index, so 2 is column 2 of row 0. The combining mark keeps that
  // trailing space, and the empty cell 1 between them reads as a space.
  t.marks = {{2, U"\u0301"}};
  t.cursor = {2, 1, true};
  // Starts at 99 so the check shows that text() overwrites the value.
  std::size_t cursor = 99;
  EXPECT_EQ(t.text(&cursor), "é  \u0301\n");
  EXPECT_EQ(cursor, 5u);  // "é", " ", " ", the mark, the line break
  // A cursor at column 1 counts one character, because é is two bytes but one character.
  t.cursor = {1, 0, true};
  EXPECT_EQ(t.text(&cursor), "é  \u0301\n");
  EXPECT_EQ(cursor, 1u);
}
