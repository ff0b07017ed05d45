/*
 * Carries out one accessibility action request on a window. A request that resolves to a link
 * segment of a text node delivers a Link event on a click and nothing otherwise. Any other target
 * is read as a node id and is ignored when the node is disabled. Click goes through the tree's
 * activation and its dispatch outcome; Focus and Blur change the tree's focus and then route focus
 * events; value-style actions become an a11y_action event with an optional value. Each tree borrow
 * is closed before listeners are called.
 */
#include "engine_py/events/a11y_actions.h"

#include <nanobind/stl/string.h>

#include <string>

#include "engine_py/common/handles.h"
#include "engine_py/events/listeners.h"
#include "engine_py/events/runtime.h"

namespace nb = nanobind;
namespace za = zav::access;

namespace engine_py::a11y_actions {

void perform(const WindowHandles& h, const za::ActionRequest& request) {
  const listeners::DeliveryContext ctx{h.tree, h.handlers, h.completions};
  // A link segment of a text node: only a click does something.
  std::optional<Tree::TextPart> part;
  {
    // The borrow lives only in this block, so it has ended before any listener runs.
    auto t = h.tree.borrow();
    part = t->resolve_text_part(request.target);
  }
  if (part) {
    if (auto* link = std::get_if<Tree::LinkPart>(&*part);
        link && request.action == za::Action::Click) {
      std::string href = link->link;
      listeners::deliver(ctx, EventType::Link, link->node, std::nullopt,
                         [&](Event& e) { e.href = href; });
    }
    return;
  }
  // The 64-bit target carries the index in its low half and the version in its high half;
  // 0x0000000300000007 gives index 7, version 3.
  NodeId node;
  node.index = static_cast<uint32_t>(request.target & 0xffffffffu);
  node.version = static_cast<uint32_t>(request.target >> 32);
  {
    // A disabled node acts on nothing, even for a client holding an older tree.
    auto t = h.tree.borrow();
    if (const auto* n = t->get(node); n && n->access->disabled) return;
  }

  switch (request.action) {
    case za::Action::Click: {
      engine_core::input::DispatchOutcome outcome;
      {
        auto t = h.tree.borrow();
        outcome = t->activate(node);
      }
      dispatch::run_dispatch_outcome(ctx, outcome, nullptr);
      break;
    }
    case za::Action::Focus: {
      // Keyboard modality is set before the focus moves.
      listeners::keyboard_modality() = true;
      std::optional<Tree::FocusChange> change;
      {
        auto t = h.tree.borrow_mut();
        change = t->set_focus_to(node);
      }
      if (change) listeners::route_focus(ctx, change->first, change->second);
      break;
    }
    case za::Action::Blur: {
      std::optional<Tree::FocusChange> change;
      {
        auto t = h.tree.borrow_mut();
        // Blur only clears focus when the target is the focused node; any other node leaves focus
        // alone.
        if (node && t->focused == node) change = t->clear_focus();
      }
      if (change) listeners::route_focus(ctx, change->first, NodeId::none());
      break;
    }
    case za::Action::Collapse:
    case za::Action::Expand:
    case za::Action::Decrement:
    case za::Action::Increment:
    case za::Action::ScrollIntoView:
    case za::Action::SetValue: {
      {
        auto t = h.tree.borrow();
        // A target that no longer resolves in the tree gets no event.
        if (!t->get(node)) return;
      }
      nb::object value = nb::none();
      if (auto* s = std::get_if<std::string>(&request.data)) {
        // Malformed UTF-8 is decoded with replacement characters, and a decode failure falls back
        // to None.
        value = nb::steal(
            PyUnicode_DecodeUTF8(s->data(), static_cast<Py_ssize_t>(s->size()), "replace"));
        if (!value.is_valid()) {
          PyErr_Clear();
          value = nb::none();
        }
      } else if (auto* d = std::get_if<double>(&request.data)) {
        value = nb::float_(*d);
      }
      listeners::deliver_a11y_action(ctx, node, std::string(za::action_name(request.action)),
                                     value);
      break;
    }
    case za::Action::SetTextSelection:
      if (auto* sel = std::get_if<za::TextSelection>(&request.data))
        h.tree.borrow_mut()->set_text_selection_from_access(*sel);
      break;
    // Other actions are ignored.
    default:
      break;
  }
}

}  // namespace engine_py::a11y_actions
