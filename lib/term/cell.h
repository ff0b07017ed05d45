// Cell records of the terminal grid, shared by the screen emulator and its users.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zav::term {

// A cell colour: the terminal's default, an index into the 256-colour palette, or a direct
// 24-bit colour.
struct Color {
  enum class Kind : uint8_t { Default = 0, Indexed = 1, Rgb = 2 };

  Kind kind = Kind::Default;
  uint8_t index = 0;            // Indexed only
  uint8_t r = 0, g = 0, b = 0;  // Rgb only

  static constexpr Color default_color() { return {}; }
  static constexpr Color indexed(uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
  static constexpr Color rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return {Kind::Rgb, 0, red, green, blue};
  }

  // Straight RGBA in 0..1 for a direct colour (channels / 255, alpha 1).
  std::array<float, 4> rgba() const { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

  friend constexpr bool operator==(const Color& a, const Color& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Default:
        return true;
      case Kind::Indexed:
        return a.index == b.index;
      case Kind::Rgb:
        return a.r == b.r && a.g == b.g && a.b == b.b;
    }
    return false;
  }
};

// One grid cell: the first character of the emulator cell (a space when empty), its colours and
// the five attribute flags.
struct Cell {
  char32_t ch = U' ';
  Color fg;
  Color bg;
  bool bold = false;
  bool faint = false;
  bool italic = false;
  bool underline = false;
  bool inverse = false;

  friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

// A (row, column) position on the grid.
struct GridPos {
  uint16_t row = 0;
  uint16_t col = 0;
  friend constexpr bool operator==(const GridPos&, const GridPos&) = default;
};

// A cell selection as the grid's owner keeps it: optional start and end.
struct GridSelection {
  std::optional<GridPos> start;
  std::optional<GridPos> end;
  friend bool operator==(const GridSelection&, const GridSelection&) = default;
};

// Brings a selection back onto a grid of `cols` x `rows` cells after a resize: rows are clamped
// to rows - 1 and columns to cols - 1 (a zero count is taken as 1). Unset ends stay unset.
GridSelection clamp_selection(const GridSelection& selection, uint16_t cols, uint16_t rows);

}  // namespace zav::term
