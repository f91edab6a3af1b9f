#!/usr/bin/env python3
"""The game's code generator command line (generate, rebuild), as the
launcher's build jobs run it: see recompiler/game/game.py. Standard library only."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from recompiler.game.game import main  # noqa: E402

if __name__ == "__main__":
    # Records carry paths and messages as UTF-8 whatever the locale says.
    sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    sys.exit(main())
