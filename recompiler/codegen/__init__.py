"""Code generation: decoder (words to instructions), finder (functions,
blocks, resume addresses), emitter (C text of one body or stub), module (a
whole module's sources) and ws_sites (the widescreen patch sites)."""
