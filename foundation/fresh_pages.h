// Fresh memory about to be written whole: its pages brought in with one
// call instead of a fault for each on first touch, which on a virtual
// machine costs several times as much.
#pragma once

#include <cstddef>

// The whole pages inside p[0, n) made present and writable (their contents
// stay); nothing for less than min bytes, whose pages are mostly in the
// heap's hands already. Only a hint: on failure pages fault in as before.
void populate_fresh_pages(void* p, size_t n, size_t min = size_t{128} << 10);
