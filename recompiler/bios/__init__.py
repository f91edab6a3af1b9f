"""BIOS modules built at run time: the module source (bios_module), its
command line (kestrelix_bios) and the build the program runs
(bios_module_build)."""
