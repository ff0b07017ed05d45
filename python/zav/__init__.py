"""zav: a user-interface engine for Python."""

from zav import _core
from zav._core import *  # noqa: F401,F403

__all__ = [name for name in dir(_core) if not name.startswith("_")]
__version__ = "0.1.0"
