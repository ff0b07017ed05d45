// Drawing of the text-bearing node kinds into a frame's scene: static text,
// text inputs and terminal grids. Layouts come from the window's TextRenderer
// caches; glyphs go into the scene as outlines or through the renderer's
// glyph cache, as the renderer's glyph-cache switch says.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "engine_core/color.h"
#include "engine_core/gradient.h"
#include "engine_core/node.h"
#include "engine_render/text.h"
#include "geom/affine.h"
#include "scene/scene.h"
#include "text/layout.h"

namespace engine_render::text_draw {

using engine_core::Color;
using engine_core::NodeId;

struct DrawParams {
  Color color;          // the text colour
  double x = 0, y = 0;  // content origin in the node's local coordinates
  float width = 0;      // content width
  // The scene transform the node is drawn with (local to target pixels); terminals put
  // their cell edges on whole target pixels through it.
  zav::geom::Affine device = zav::geom::Affine::identity();
  // What of the node can show, in its local coordinates (none: all of it). Text
  // lines whose ink misses it are left out of the scene.
  std::optional<zav::geom::Rect> visible;
  // The pieces of `visible` that can show, when it is their bounds (a partial frame's
  // damage rectangles): runs whose ink misses every piece are left out too. Empty: all
  // of `visible`.
  std::vector<zav::geom::Rect> pieces;
  // Stretches of the node's local coordinates just beyond what its clip shows: text
  // lines there are recorded for the renderer to rasterise ahead (a scroll brings them
  // in next), not drawn. Empty: none.
  std::vector<zav::geom::Rect> ahead;
};

// Text colour at a multiple of its alpha.
Color with_alpha(Color c, float factor);
zav::scene::Color to_scene(const Color& c);
zav::scene::Color brush_color(const zav::text::Brush& b);

void draw_painted(text::TextRenderer& text, zav::scene::Scene& scene,
                  const engine_core::node::TextState& state, const DrawParams& params, NodeId id,
                  const engine_core::gradient::Gradient* fill_gradient);

void draw_field(text::TextRenderer& text, zav::scene::Scene& scene,
                const engine_core::node::TextFieldState& field, const DrawParams& params,
                bool focused, NodeId id);

void draw_terminal(text::TextRenderer& text, zav::scene::Scene& scene,
                   const engine_core::node::TerminalState& terminal, const DrawParams& params,
                   bool focused, NodeId id);

// Draws one glyph run of a layout at (x, y) plus the run's own origin, in the
// scene's current paint. Failures are reported once per process.
void draw_glyph_run(zav::scene::Scene& scene, const zav::text::GlyphRun& run, double x, double y,
                    std::optional<zav::geom::Affine> glyph_transform, bool use_cache);

namespace report_glyph_errors {
// Set by the first glyph-drawing failure of the process.
extern std::atomic<bool> WARNED;
// Logs the first failure ever reported; later ones are dropped. True when it logged.
bool report(const std::string& description);
}  // namespace report_glyph_errors

// How far the glyph ink of a layout's lines reaches above their line boxes and below
// them (0 where it stays inside), worked out with the layout's drawn runs, once per layout.
std::pair<double, double> ink_overflow(const text::Painted& painted);

// Outlines kept for glyphs drawn so far (for tests and benchmarks).
std::size_t cached_outlines();
// Outlines in memory: those kept, and those the runs of drawn labels still hold (for tests).
std::size_t live_outlines();
// Lets the kept outlines go (for tests); drawn labels keep the ones they hold.
void clear_cached_outlines();

}  // namespace engine_render::text_draw
