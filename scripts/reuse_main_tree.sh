# Sourced by scripts/sanitize_subset.sh and fuzz/smoke.sh: the main build
# tree whose library archives their trees link instead of compiling those
# libraries again (cmake/KxSubsystem.cmake, KX_REUSE_FROM). Sets KX_REUSE_ARGS
# to the configure arguments: empty when there is no usable main tree
# (KX_REUSE_FROM= turns reuse off). The archives are brought up to date
# first, so a tree never links stale ones.
KX_REUSE_ARGS=()
kx_main_tree=${KX_REUSE_FROM-${KX_BUILD_DIR:-build}}
if [ -n "$kx_main_tree" ] && [ -f "$kx_main_tree/CMakeCache.txt" ] \
    && grep -q '^KX_SANITIZE:BOOL=OFF$' "$kx_main_tree/CMakeCache.txt" \
    && grep -q '^KX_BUILD_FUZZ:BOOL=OFF$' "$kx_main_tree/CMakeCache.txt"; then
  # The program links every subsystem library.
  cmake --build "$kx_main_tree" -j "${KX_JOBS:-$(nproc)}" --target kestrelix-game > /dev/null
  KX_REUSE_ARGS=("-DKX_REUSE_FROM=$(cd "$kx_main_tree" && pwd)")
fi
