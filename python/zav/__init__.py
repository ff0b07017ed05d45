"""zav: a user-interface engine for Python.

Start with `Window` (a window and its tree of nodes; `Window.create` makes nodes) and
`App` (runs windows). `help()` on any class or method lists its arguments, and for
`Window.create`, `Node.set` and `Node.on` every property and event name. The package ships
type stubs for editors and type checkers, and the examples folder of the source holds
small runnable applications.
"""

from zav import _core
from zav._core import *  # noqa: F401,F403

__all__ = [name for name in dir(_core) if not name.startswith("_")]
__version__ = "0.1.0"
