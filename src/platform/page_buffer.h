// Buffers for reading and writing files that start on a page boundary: the
// system copies between a file and such a buffer markedly faster than into one
// that starts a few bytes past a boundary, as the general allocator gives them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace platform {

constexpr std::size_t page_alignment = 4096;

struct page_buffer_release {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t(page_alignment)); }
};
using page_buffer = std::unique_ptr<char[], page_buffer_release>;

inline page_buffer make_page_buffer(std::size_t size) {
    return page_buffer(new (std::align_val_t(page_alignment)) char[size]);
}

}  // namespace platform
