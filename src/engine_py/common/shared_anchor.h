// The garbage collector's view of a window's stored callables.
//
// The node-handler map, the completion registry and the window-listener map are shared by
// the Window and by every Node handle. So that the collector sees each stored callable
// exactly once, one hidden Python object per window (the anchor) owns those three cells
// as far as the collector is concerned: it visits their callables, and every Window and
// Node object visits the anchor it holds a reference to. A listener that closes over its
// own node or window therefore forms an ordinary, collectable cycle. The callables of a
// detached subtree belong to that subtree's owner instead, which every handle into the
// subtree reaches (see node/node_handles.h), so such a subtree is collectable while the window
// lives.
#pragma once

#include <nanobind/nanobind.h>

#include "engine_py/common/handles.h"

namespace engine_py {

struct WindowShared {
  TreeCell tree;
  uint64_t owner = 0;  // the window's thread
  HandlersCell handlers;
  CompletionsCell completions;
  SharedCell<WindowListeners> listeners;
  ~WindowShared();
};

// The live anchor of the window whose handler map this is, made when none is alive.
nanobind::object anchor_for(const TreeCell& tree, const HandlersCell& handlers,
                            const CompletionsCell& completions,
                            const SharedCell<WindowListeners>* listeners = nullptr);

void bind_window_shared(nanobind::module_& m);

}  // namespace engine_py
