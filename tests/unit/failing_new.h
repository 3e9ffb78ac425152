// Allocations that can be made to fail, to show how the run ends when memory
// runs out. allocations_before_failure: -1 never fails; N lets the next N
// allocations pass and fails the one after. This replaces the global
// operator new, so include it in one source file of a test executable only.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations_before_failure{-1};
}

void* operator new(std::size_t size) {
    long left = allocations_before_failure.load();
    if (left == 0) {
        allocations_before_failure = -1;
        throw std::bad_alloc();
    }
    if (left > 0) allocations_before_failure = left - 1;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
