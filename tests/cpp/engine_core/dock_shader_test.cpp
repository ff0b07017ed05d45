/*
 * Tests for the tree's dock tabs, shader input cycles, cached shader and z-index sets, and SVG
 * reparsing, each test building its own Tree with no shared state. A dock zone's active index
 * decides which panel is the box's only child, and focus inside a panel that leaves the tree is
 * dropped. The sampling helper builds a fill shader whose named inputs are the given nodes; the
 * cycle and cache tests attach its results to nodes and then query the tree. The SVG test parses
 * two documents and checks that reparsing swaps only the one holding text.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;

#include "engine_core/shader.h"

namespace {

TEST(Dock, ActiveTabShowsOnePanel) {
  Tree t;
  const NodeId root = t.insert(node::ContainerKind{}, {}, {});
  const NodeId box = t.insert(node::BoxKind{}, {}, {});
  t.try_add_child(root, box);
  const NodeId p1 = t.insert(node::BoxKind{}, {}, {});
  const NodeId p2 = t.insert(node::BoxKind{}, {}, {});
  const NodeId inner = t.insert(node::BoxKind{}, {}, {});
  t.try_add_child(p1, inner);
  dock::DockZone zone;
  zone.panels = {p1, p2};
  zone.active = 0;
  t.apply_active_tab(box, zone);
  EXPECT_EQ(t.get(box)->children, std::vector<NodeId>{p1});
  // inner is a child of p1, so switching to p2 detaches p1 and the focused node with it.
  t.focused = inner;
  zone.active = 1;
  t.apply_active_tab(box, zone);
  EXPECT_EQ(t.get(box)->children, std::vector<NodeId>{p2});
  EXPECT_FALSE(t.focused);  // focus inside the hidden panel is forgotten
  zone.active = 5;          // past the end: no panel
  t.apply_active_tab(box, zone);
  EXPECT_TRUE(t.get(box)->children.empty());
  EXPECT_EQ(dock::side_from_name("center"), dock::DockSide::Center);
  EXPECT_EQ(dock::side_name(dock::DockSide::Top), "top");
}

// Inputs are named "in0", "in1" and so on in the order given; the shader ignores them and returns
// its uv as a colour, so an empty list gives a shader with no inputs. On a failed create the
// EXPECT_NE records a failure and nullptr is returned.
std::shared_ptr<shader::Shader> sampling(std::vector<NodeId> inputs) {
  shader::Inputs in;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    in.emplace_back("in" + std::to_string(i), inputs[i]);
  auto r = shader::Shader::create(
      "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(p.uv, 0.0, 1.0);\n}\n", {},
      std::move(in), shader::ShaderMode::Fill, false);
  auto* s = std::get_if<std::shared_ptr<shader::Shader>>(&r);
  EXPECT_NE(s, nullptr);
  return s ? *s : nullptr;
}

// shader_cycle asks whether giving the first node the candidate shader would close a loop through
// the inputs of nodes' shaders.
TEST(ShaderCycle, FollowsInputsButNotThroughImages) {
  Tree t;
  const NodeId a = t.insert(node::BoxKind{}, {}, {});
  const NodeId b = t.insert(node::BoxKind{}, {}, {});
  const NodeId img = t.insert(node::ImageState::blank(), {}, {});
  EXPECT_FALSE(t.has_shaders());
  auto from_a = sampling({a});
  ASSERT_TRUE(from_a);
  t.get_mut(b)->set_shader(from_a);                   // b samples a
  // img carries a shader sampling a, yet the walk at 363 does not follow it.
  t.get_mut(img)->set_shader(from_a);                 // an image "using" a shader that samples a
  EXPECT_TRUE(t.shader_cycle(a, *sampling({b})));     // a -> b -> a
  EXPECT_FALSE(t.shader_cycle(a, *sampling({img})));  // images render nothing
  EXPECT_TRUE(t.shader_cycle(a, *sampling({a})));
  // The candidate for b samples img and a; a has no shader and img is not followed, so no path
  // returns to b.
  EXPECT_FALSE(t.shader_cycle(b, *sampling({img, a})));
  EXPECT_TRUE(t.has_shaders());
}

// has_shaders() and the paint order keep cached sets of shader and z-index nodes:
// each answer must follow setting, clearing and removing, and an overflowed log.
TEST(TreeFlagCache, FollowsEveryChange) {
  Tree t;
  const NodeId root = t.insert(node::BoxKind{}, {}, {});
  const NodeId a = t.insert(node::BoxKind{}, {}, {});
  const NodeId b = t.insert(node::BoxKind{}, {}, {});
  ASSERT_TRUE(t.try_add_child(root, a));
  ASSERT_TRUE(t.try_add_child(root, b));
  const std::vector<NodeId> plain{a, b}, raised{b, a};
  EXPECT_FALSE(t.has_shaders());
  EXPECT_EQ(t.children_in_paint_order(root), plain);

  t.get_mut(a)->set_shader(sampling({}));
  // z_index 1 lifts a above b, so paint order becomes b then a.
  t.get_mut(a)->z_index = 1;
  EXPECT_TRUE(t.has_shaders());
  EXPECT_EQ(t.children_in_paint_order(root), raised);
  t.get_mut(a)->set_shader(nullptr);
  t.get_mut(a)->z_index = 0;
  EXPECT_FALSE(t.has_shaders());
  EXPECT_EQ(t.children_in_paint_order(root), plain);

  // A shader node removed (its slot then reused by a plain node).
  const NodeId c = t.insert(node::BoxKind{}, {}, {});
  t.get_mut(c)->set_shader(sampling({}));
  EXPECT_TRUE(t.has_shaders());
  // The removed shader node's slot may be reused by the next insert, so the cached set must not
  // keep naming it.
  ASSERT_TRUE(t.remove(c));
  t.insert(node::BoxKind{}, {}, {});
  EXPECT_FALSE(t.has_shaders());

  // Past the log's capacity the sets are rebuilt from the whole store.
  t.get_mut(b)->z_index = -1;
  t.get_mut(b)->set_shader(sampling({}));
  // Each get_mut logs a change; 9000 of them pass the log's capacity, and the rebuilt sets must
  // still paint b (z_index -1) before a and report its shader.
  for (int i = 0; i < 9000; ++i) t.get_mut(a);
  EXPECT_TRUE(t.has_shaders());
  EXPECT_EQ(t.children_in_paint_order(root), raised);
  t.get_mut(b)->set_shader(nullptr);
  EXPECT_FALSE(t.has_shaders());
}

}  // namespace

#include "engine_core/svg.h"

namespace {

// Only a document with text is reparsed, since the plain rect document keeps its pointer.
TEST(SvgRegistry, ReparseReplacesOnlyDocumentsWithText) {
  Tree t;
  auto fonts = std::make_shared<const svg::SvgFonts>();
  auto node_for = [&](const std::string& text) {
    node::SvgState st = node::SvgState::empty();
    st.source = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    auto doc = svg::SvgDocument::parse_full(text, fonts, st.images, std::nullopt);
    EXPECT_TRUE(doc.is_ok());
    st.document = doc.value();
    return t.insert(std::move(st), {}, {});
  };
  const NodeId with_text = node_for(
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><text x='1' "
      "y='5'>a</text></svg>");
  const NodeId plain = node_for(
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='5' "
      "height='5'/></svg>");
  EXPECT_EQ(t.svg_nodes().size(), 2u);
  const auto before_text = t.get(with_text)->kind.svg()->document;
  const auto before_plain = t.get(plain)->kind.svg()->document;
  ASSERT_TRUE(before_text->has_text);
  // Clearing the touched log and the changed flag first makes the checks at 441 and 442 reflect
  // only reparse_svgs.
  t.take_touched();
  t.changed = false;
  t.reparse_svgs(fonts);
  EXPECT_NE(t.get(with_text)->kind.svg()->document, before_text);
  EXPECT_EQ(t.get(plain)->kind.svg()->document, before_plain);
  EXPECT_TRUE(t.changed);
  EXPECT_TRUE(t.take_touched().second);  // every node counts as touched
  // Removal also drops the node from svg_nodes, leaving just with_text.
  t.remove(plain);
  EXPECT_EQ(t.svg_nodes().size(), 1u);
}

}  // namespace
