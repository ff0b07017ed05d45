"""zav: a user-interface engine for Python.

Start with `Window` (a window and its tree of nodes; `Window.create` makes nodes) and
`App` (runs windows). `help()` on any class or method lists its arguments, and for
`Window.create`, `Node.set` and `Node.on` every property and event name. The package ships
type stubs for editors and type checkers, and the examples folder of the source holds
small runnable applications.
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
