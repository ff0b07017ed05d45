// Offsets in a label cut short with an ellipsis: the kept text maps to itself, the
// hidden text to the "…".
#include <gtest/gtest.h>

#include "engine_render/text.h"
#include "text_test_util.h"

namespace engine_render::text {
namespace {

using engine_core::node::TextState;
using testing::node_id;
using testing::text_node;

TEST(EllipsisOffsets, KeptTextMapsToItselfOnEachLine) {
  // One line cut at its width, and the second of two lines cut (the first kept whole).
  for (const char* text : {"hello world, and more", "ab\nhello world, and more"}) {
    SCOPED_TRACE(text);
    TextRenderer r;
    TextState node = text_node(text);
    node.options.wrap = engine_core::node::TextWrap::None;
    node.options.overflow = engine_core::node::TextOverflow::Ellipsis;
    const CachedLayout& e = r.node_layout(node_id(3), node, 60);
    const std::string shown = e.layout.text();
    const std::size_t dots = shown.find("\xE2\x80\xA6");
    ASSERT_NE(dots, std::string::npos) << shown;
    const std::size_t first =
        shown.rfind('\n', dots) == std::string::npos ? 0 : shown.rfind('\n', dots) + 1;
    ASSERT_GT(dots, first + 1) << shown;
    for (std::size_t i = first; i <= dots; ++i) {
      EXPECT_EQ(e.to_source(i), i) << i;
      EXPECT_EQ(e.to_layout(i), i) << i;
    }
    EXPECT_EQ(e.to_layout(node.text.size() - 1), dots) << "hidden text sits at the \"…\"";
  }
}

}  // namespace
}  // namespace engine_render::text
