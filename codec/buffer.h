// Heap buffers shared between the loaders, the codec and main: every buffer
// handed between them comes from here and goes back through buffer_free.
//
// Large buffers are page mappings, so that growing and shrinking them moves
// page tables instead of copying data. Each buffer is preceded by a small
// header page that records how it was made.
#pragma once

#include <cstddef>

// A buffer of size bytes, its pages touched only when used; null on failure.
void *buffer_alloc(size_t size);
// The same, with every page made present up front: cheaper than one fault a
// page when the whole buffer will be written.
void *buffer_alloc_populated(size_t size);
// Makes the pages of p[from, to) present ahead of writing them, where the
// system can; a hint only, so it reports nothing.
void buffer_prefault(void *p, size_t from, size_t to);
// Grows or shrinks, keeping the contents; null on failure, leaving p intact.
void *buffer_resize(void *p, size_t size);
// A private read-only view of the first size bytes of the open file fd, all
// pages present; null on failure. Released with buffer_free like the rest.
void *buffer_map_file(int fd, size_t size);
void buffer_free(void *p);
