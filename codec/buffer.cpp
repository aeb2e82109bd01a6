#include "buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Below this, the C library's heap is cheaper than a mapping of our own.
constexpr size_t map_threshold = size_t{1} << 20;

// Sits just before the data. For heap blocks it takes the first 64 bytes of
// the block; for mappings it fills the page before the data.
struct header {
    size_t region;  // bytes mapped from the header on, or 0 for a heap block
    size_t size;    // bytes of data asked for
};

constexpr size_t heap_offset = 64;  // keeps the data 64-byte aligned

size_t page_size() {
    static const auto size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_to_pages(size_t n) { return (n + page_size() - 1) & ~(page_size() - 1); }

header *header_of(void *p) { return reinterpret_cast<header *>(static_cast<uint8_t *>(p) - sizeof(header)); }

void *heap_alloc(size_t size) {
    if (size > SIZE_MAX - heap_offset) return nullptr;
    auto *block = static_cast<uint8_t *>(std::aligned_alloc(64, (heap_offset + size + 63) & ~size_t{63}));
    if (block == nullptr) return nullptr;
    auto *data = block + heap_offset;
    *header_of(data) = {0, size};
    return data;
}

void *map_alloc(size_t size, int flags) {
    if (size > SIZE_MAX - 2 * page_size()) return nullptr;
    size_t region = page_size() + round_to_pages(size);
    void *base = mmap(nullptr, region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto *data = static_cast<uint8_t *>(base) + page_size();
    *header_of(data) = {region, size};
    return data;
}

void *alloc(size_t size, int flags) {
    void *p = size < map_threshold ? heap_alloc(size) : map_alloc(size, flags);
    if (p == nullptr) errno = ENOMEM;
    return p;
}

}  // namespace

void *buffer_alloc(size_t size) { return alloc(size, 0); }

void *buffer_alloc_populated(size_t size) { return alloc(size, MAP_POPULATE); }

void buffer_prefault(void *p, size_t from, size_t to) {
#ifdef MADV_POPULATE_WRITE
    if (header_of(p)->region == 0 || to <= from) return;
    // The data starts on a page boundary, so rounding the offset rounds the address.
    size_t start = from & ~(page_size() - 1);
    madvise(static_cast<uint8_t *>(p) + start, to - start, MADV_POPULATE_WRITE);
#else
    (void)p, (void)from, (void)to;
#endif
}

void *buffer_resize(void *p, size_t size) {
    auto [region, old] = *header_of(p);
    if (region == 0 || size < map_threshold / 2) {
        // To or from the heap: a copy, of less than a mapping's worth when shrinking.
        void *q = alloc(size, 0);
        if (q == nullptr) return nullptr;
        std::memcpy(q, p, old < size ? old : size);
        buffer_free(p);
        return q;
    }
    if (size > SIZE_MAX - 2 * page_size()) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t wanted = page_size() + round_to_pages(size);
    void *base = static_cast<uint8_t *>(p) - page_size();
    void *moved = mremap(base, region, wanted, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
        errno = ENOMEM;
        return nullptr;
    }
    auto *data = static_cast<uint8_t *>(moved) + page_size();
    *header_of(data) = {wanted, size};
    return data;
}

void *buffer_map_file(int fd, size_t size) {
    if (size > SIZE_MAX - 2 * page_size()) return nullptr;
    size_t region = page_size() + round_to_pages(size);
    // Reserve the whole region, then lay the file over all but its first page.
    void *base = mmap(nullptr, region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto *data = static_cast<uint8_t *>(base) + page_size();
    if (mmap(data, region - page_size(), PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
        int saved = errno;
        munmap(base, region);
        errno = saved;
        return nullptr;
    }
    *header_of(data) = {region, size};
    return data;
}

void buffer_free(void *p) {
    if (p == nullptr) return;
    header *h = header_of(p);
    if (h->region == 0)
        std::free(reinterpret_cast<uint8_t *>(p) - heap_offset);
    else
        munmap(reinterpret_cast<uint8_t *>(p) - page_size(), h->region);
}
