// Window.create: a detached node of one of the creatable kinds.
#include <nanobind/stl/string.h>

#include "engine_core/node.h"
#include "engine_py/error.h"
#include "engine_py/node.h"
#include "engine_py/window.h"

namespace nb = nanobind;
namespace en = engine_core::node;

namespace engine_py {
namespace {

constexpr const char* kCreatable =
    "box, text, text_input, image, path, svg, canvas, scroll_view, virtual_list, terminal";

struct KindSpec {
    const char* name;
    std::vector<const char*> required;
};

const std::vector<KindSpec>& kinds() {
    static const std::vector<KindSpec> k = {
        {"box", {}},
        {"text", {"text"}},
        {"text_input", {}},
        {"image", {"rgba", "pixel_width", "pixel_height"}},
        {"path", {"data"}},
        {"svg", {"svg"}},
        {"canvas", {"draw"}},
        {"scroll_view", {}},
        {"virtual_list", {"item_count", "materialize"}},
        {"terminal", {"shell", "cols", "rows"}},
    };
    return k;
}

en::NodeKind initial_state(std::string_view kind) {
    if (kind == "box") return en::BoxKind{};
    if (kind == "text") return en::TextState{};
    if (kind == "text_input") {
        auto s = en::TextFieldState::create("", "Roboto", 400.0f, 16.0f);
        s.text_fill = engine_core::Color{0, 0, 0, 1};
        return s;
    }
    if (kind == "image") return en::ImageState::blank();
    if (kind == "path") return en::PathState{};
    if (kind == "svg") return en::SvgState::empty();
    if (kind == "canvas") return engine_core::canvas::CanvasState{};
    if (kind == "scroll_view") return en::ScrollViewState{};
    if (kind == "virtual_list") return en::VirtualListState{};
    return en::BoxKind{};
}

}  // namespace

void bind_window_create(nb::class_<PyWindow>& cls) {
    cls.def(
        "create",
        [](PyWindow& w, std::string kind, nb::kwargs props) -> nb::object {
            const KindSpec* spec = nullptr;
            for (const auto& k : kinds())
                if (kind == k.name) spec = &k;
            if (!spec)
                throw value_error("unknown node kind " + quote_name(kind) +
                                  " -- create builds: " + kCreatable);
            for (const char* req : spec->required) {
                if (!props.contains(req))
                    throw value_error("create(" + quote_name(kind) + ") needs `" + req + "`");
            }
            if (kind == "virtual_list" &&
                props.contains("item_extent") == props.contains("size_hint"))
                throw value_error(
                    "create(\"virtual_list\") needs exactly one of `item_extent` or `size_hint`");
            auto g = w.flag.borrow();
            auto& h = w.state.get().handles;
            if (nb::len(props) != 0)
                throw value_error("create(" + quote_name(kind) +
                                  "): node properties are not available in this build");
            if (kind == "terminal")
                throw value_error("create(\"terminal\"): terminals are not available in this build");
            NodeId id;
            {
                auto t = h.tree.borrow_mut();
                id = t->insert(initial_state(kind), {}, zav::layout::Style{});
                if (kind == "text") {
                    t->get_mut(id)->paint.fill = engine_core::Color{0, 0, 0, 1};
                }
                t->detach_collectible(id);
            }
            return make_node(id, h.tree, h.handlers, h.completions);
        },
        nb::arg("kind"), nb::arg("props"));
}

}  // namespace engine_py
