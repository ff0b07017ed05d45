// The accessibility update of a window holding a long selectable text: after edits, the
// runs built from the renderer's kept lines equal those of a window that never saw the
// text before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_app/open_window.h"
#include "engine_app/text_interaction.h"
#include "engine_render/text.h"

namespace {

using engine_app::TreeCell;
using engine_app::WindowCells;
using engine_core::NodeId;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;
namespace node = engine_core::node;

// Builds a first line and then 29 numbered paragraphs, one per line; paragraphs whose number is
// not a multiple of 3 get extra words, so long and short lines are mixed.
std::string paragraphs() {
  std::string s = "see the docs first";
  for (int i = 1; i < 30; ++i)
    s += "\nparagraph " + std::to_string(i) + (i % 3 ? " with words enough to wrap" : "");
  return s;
}

// Each TextWindow has its own renderer, which keeps the text's laid-out lines between updates, so
// a fresh window starts with nothing kept.
struct TextWindow {
  WindowCells cells;
  NodeId text;
  engine_render::text::TextRenderer renderer;

  explicit TextWindow(const std::string& content) {
    cells.tree = TreeCell::make();
    Style s;
    s.size = {Dimension::length(200), Dimension::length(300)};
    auto t = cells.tree.borrow_mut();
    cells.root = t->insert(node::ContainerKind{}, {}, s);
    node::TextState state;
    state.text = content;
    state.options.selectable = true;
    node::TextSpan link;
    // Bytes 8 to 12 of the first line are the word "docs", so the update carries a link record
    // besides the line runs.
    link.start = 8;
    link.end = 12;
    link.link = "https://docs";
    state.options.spans = {link};
    Style ts;
    ts.size = {Dimension::length(180), Dimension::auto_()};
    text = t->insert(std::move(state), {}, ts);
    t->try_add_child(cells.root, text);
  }

  // A frame's layout and paint of the text, then the accessibility update.
  zav::access::TreeUpdate update() {
    {
      // The mutable borrow lives only in this block, so it is released before the cells go to
      // access_update.
      auto t = cells.tree.borrow_mut();
      t->compute_layout(cells.root, {AvailableSpace::definite(200), AvailableSpace::definite(300)});
      const auto box = engine_app::text_interaction::text_box(*t, text);
      // The renderer lays the text out at its box's width; these are the lines it keeps.
      renderer.node_layout(text, *t->get(text)->kind.text(), box.width);
    }
    return engine_app::open_window::access_update(cells, &renderer);
  }

  std::string& content() { return cells.tree.borrow_mut()->get_mut(text)->kind.text()->text; }
};

TEST(AccessLines, RunsAfterEditsEqualAFreshWindows) {
  struct Edit {
    const char* name;
    std::size_t at, erase;
    std::string insert;
  };
  const std::string start = paragraphs();
  // Edit positions are offsets into the unedited text, applied in turn to content that earlier
  // edits have already changed.
  const std::size_t mid = start.find("paragraph 15");
  TextWindow w(start);
  // The first update fills the renderer's kept lines, so each later update starts from lines it
  // already holds.
  w.update();
  for (const Edit& e : std::vector<Edit>{{"a character", mid + 2, 0, "x"},
                                         {"a line break", mid + 12, 0, "\n"},
                                         {"a paragraph joined", start.find('\n', mid), 1, ""},
                                         {"inside the link", 9, 0, "oo"},
                                         {"a line that wraps", mid, 0, "more and more words "},
                                         {"the last line", start.size() - 1, 1, ""}}) {
    w.content().replace(e.at, e.erase, e.insert);
    // Read before the update, so the difference counts only this edit's measuring.
    const std::uint64_t measured = w.renderer.access_lines_measured();
    const auto got = w.update();
    // Only the lines of the edited paragraph were measured again.
    EXPECT_LE(w.renderer.access_lines_measured() - measured, 4u) << e.name;
    // A window built from the edited text alone gives the records to expect.
    TextWindow fresh(w.content());
    const auto want = fresh.update();
    ASSERT_EQ(got.nodes.size(), want.nodes.size()) << e.name;
    for (std::size_t i = 0; i < got.nodes.size(); ++i)
      ASSERT_EQ(got.nodes[i], want.nodes[i]) << e.name << ": record " << i;
    EXPECT_GT(got.nodes.size(), 30u) << e.name;  // a run per line and the link
  }
}

}  // namespace
