// Inlining of the helpers translated code calls on every block, load,
// store and call.
#pragma once

// Forced inline: left to itself the compiler keeps out-of-line copies of
// these in large translated units and calls them from every block.
// Translations compiled without optimisation (the test programs', which are
// checked, not timed; KX_TRANSLATION_UNOPTIMISED) call them instead: forcing
// them there costs about half of those units' compile time.
// KX_RT_ALWAYS_INLINE is forced in every unit, for a helper whose callee
// must see the translated code's own return address.
#define KX_RT_ALWAYS_INLINE inline __attribute__((always_inline))
#ifdef KX_TRANSLATION_UNOPTIMISED
#define KX_RT_INLINE inline
#else
#define KX_RT_INLINE KX_RT_ALWAYS_INLINE
#endif
