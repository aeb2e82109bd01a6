// Heap buffers shared between the loaders, the codec and main: every buffer
// handed between them comes from buffer_alloc and goes back to buffer_free.
#pragma once

#include <cstddef>

void *buffer_alloc(size_t size);
// Grows or shrinks, keeping the contents; null on failure, leaving p intact.
void *buffer_resize(void *p, size_t size);
void buffer_free(void *p);
