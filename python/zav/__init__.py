"""zav: a user-interface engine for Python.

Start with `Window` (a window and its tree of nodes; `Window.create` makes nodes) and
`App` (runs windows). `help()` on any class or method lists its arguments, and for
`Window.create`, `Node.set` and `Node.on` every property and event name. The package ships
type stubs for editors and type checkers, and the examples folder of the source holds
small runnable applications.

Logging
-------
zav writes warnings and errors to standard error, one line per event: the time, the level,
`app_run:` during a run, the target (the part of zav that speaks, such as `engine_py::app`
for the run loop or `engine_py::dispatch` for exceptions raised in callbacks), the message,
then `name=value` fields. The environment variable ZAV_LOG chooses what is shown:

- Unset or empty, only errors are shown: an exception raised in a listener or callback is;
  the warnings that `App.run()` without a display, a second `run()`, or a refused shader
  give are not.
- A list of directives separated by commas. A bare level sets the default for every target;
  `target=level` sets one target and its `::` children (`engine_render=warn` also covers
  `engine_render::text`). The most specific matching target wins.
- Levels, from quietest to most detailed: off, error, warn, info, debug, trace.
- A directive that is not understood is ignored; with no valid directive the default stays
  at errors only.

    ZAV_LOG=warn python app.py
    ZAV_LOG=error,engine_py::app=debug python app.py

Lines are coloured unless NO_COLOR is set to a non-empty value. ZAV_LOG and NO_COLOR are
read once, when zav starts its log: at the start of the first `App.run()`, at the first
snapshot, at the first exception a callback raises, or when a shader first runs out of its
instruction budget.
Nothing is written before then.
"""

from zav import _core
from zav._core import *  # noqa: F401,F403


def _find_wgpu_library():
    """The wgpu-native library of the installed wgpu package, found without importing it."""
    import importlib.util
    import os
    try:
        spec = importlib.util.find_spec("wgpu")
    except (ImportError, ValueError):
        return None
    for folder in (spec.submodule_search_locations or []) if spec else []:
        path = os.path.join(folder, "resources", "libwgpu_native-release.so")
        if os.path.isfile(path):
            return path
    return None


_wgpu_library = _find_wgpu_library()
if _wgpu_library:
    _core._set_wgpu_library(_wgpu_library)
del _find_wgpu_library, _wgpu_library

__all__ = [name for name in dir(_core) if not name.startswith("_")]
__version__ = "0.1.0"
