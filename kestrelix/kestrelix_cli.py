#!/usr/bin/env python3
"""The game's code generator command line (generate, rebuild), as the
launcher's build jobs run it: see recompiler/game/game.py. Standard library only."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The stop handler comes first: loading the generator takes a second or more
# (its sources are compiled anew on every run), and a SIGTERM in that time
# must still end with an error record.
from recompiler.game.progress import Failure, Progress, handle_stop  # noqa: E402

if __name__ == "__main__":
    # Records carry paths and messages as UTF-8 whatever the locale says.
    sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    handle_stop()
    try:
        from recompiler.game.game import main  # noqa: E402
        code = main()
    except Failure as e:    # stopped before main() could say so itself
        Progress("--json-progress" in sys.argv[1:]).error(str(e))
        code = e.code
    sys.exit(code)
