#include "buffer.h"

#include <cstdlib>

// malloc(0) may return null; a zero-length buffer still needs a block.
void *buffer_alloc(size_t size) { return std::malloc(size ? size : 1); }

void *buffer_resize(void *p, size_t size) { return std::realloc(p, size ? size : 1); }

void buffer_free(void *p) { std::free(p); }
