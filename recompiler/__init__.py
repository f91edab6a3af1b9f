"""kestrelix code generator: translates PS1 MIPS code into C that links with the
runtime. Three parts, each usable alone, in codegen/: decoder (words to
instructions), finder (functions, blocks, resume addresses) and emitter (C
text); module puts a whole module together and __main__ is the command line.
inputs/ reads images, profiles and discs; bios/ builds BIOS modules at run
time; game/ translates a game from its disc and compiles overlay shards."""
