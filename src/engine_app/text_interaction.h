// What a pointer does to text: carets, word and line selection, drag selection, terminal
// cell selection and links, plus Shift+Up/Down extending a static selection by lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "engine_core/animation.h"
#include "engine_core/input.h"
#include "engine_core/node_id.h"

namespace engine_render::text {
class TextRenderer;
struct Content;
}  // namespace engine_render::text
namespace engine_core::tree {
class Tree;
}

namespace engine_app {
struct WindowCells;
class Sink;

namespace text_interaction {

struct TextInteraction {
  engine_core::NodeId text_drag;
  engine_core::NodeId terminal_drag;
  std::optional<std::pair<engine_core::NodeId, std::string>> pending_link;
  std::optional<std::pair<engine_core::animation::Instant, std::pair<double, double>>> last_press;
  int click_count = 1;
};

// The box a node's text is laid out in, from its computed layout.
engine_render::text::Content text_box(const engine_core::tree::Tree& tree,
                                      engine_core::NodeId node);

// Handles the text side of an input that input processing has just handled (and the touch
// router's pending pointer events) with the given text renderer; delivers `link` for a
// press and release on the same link span.
void process(const WindowCells& handles, Sink& sink, engine_render::text::TextRenderer& renderer,
             const engine_core::input::InputEvent& event);

// The same with the thread's text renderer, for simulated input.
void process_simulated(const WindowCells& handles, Sink& sink,
                       const engine_core::input::InputEvent& event);

}  // namespace text_interaction
}  // namespace engine_app
