"""A small gallery of what zav can do."""
import sys

import zav


def main() -> int:
    print(f"zav {zav.__version__}: module {zav._core.__name__} loaded")
    return 0


if __name__ == "__main__":
    sys.exit(main())
