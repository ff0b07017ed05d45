#include <gtest/gtest.h>

#include <map>

#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;

namespace engine_core::shader {
// Stand-in for the user shader record: only its identity matters here.
class Shader {};
}  // namespace engine_core::shader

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
    t.focused = inner;
    zone.active = 1;
    t.apply_active_tab(box, zone);
    EXPECT_EQ(t.get(box)->children, std::vector<NodeId>{p2});
    EXPECT_FALSE(t.focused);  // focus inside the hidden panel is forgotten
    zone.active = 5;  // past the end: no panel
    t.apply_active_tab(box, zone);
    EXPECT_TRUE(t.get(box)->children.empty());
    EXPECT_EQ(dock::side_from_name("center"), dock::DockSide::Center);
    EXPECT_EQ(dock::side_name(dock::DockSide::Top), "top");
}

TEST(ShaderCycle, FollowsInputsButNotThroughImages) {
    Tree t;
    const NodeId a = t.insert(node::BoxKind{}, {}, {});
    const NodeId b = t.insert(node::BoxKind{}, {}, {});
    const NodeId img = t.insert(node::ImageState::blank(), {}, {});
    auto sb = std::make_shared<shader::Shader>();
    auto si = std::make_shared<shader::Shader>();
    std::map<const shader::Shader*, std::vector<NodeId>> inputs{{sb.get(), {a}}, {si.get(), {a}}};
    auto inputs_of = [&](const shader::Shader& s) { return inputs[&s]; };
    t.get_mut(b)->shader = sb;   // b samples a
    t.get_mut(img)->shader = si;  // an image "using" a shader that samples a
    EXPECT_TRUE(t.shader_cycle(a, {b}, inputs_of));     // a -> b -> a
    EXPECT_FALSE(t.shader_cycle(a, {img}, inputs_of));  // images render nothing
    EXPECT_TRUE(t.shader_cycle(a, {a}, inputs_of));
    EXPECT_FALSE(t.shader_cycle(b, {a}, inputs_of));
    EXPECT_TRUE(t.has_shaders());
}

}  // namespace
