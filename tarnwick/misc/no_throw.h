// The library's boundary with its hosts and its own threads: an exception (no memory, no thread)
// never crosses it; the call gives its failure value instead.
#pragma once

#include <exception>

namespace tarnwick {

template <typename R, typename F> R guarded(R failure, F &&f) noexcept {
    try {
        // The exception machinery's per-thread storage, taken now: made at the first throw, when
        // memory may already be gone, its failure would end the process. (Read into a volatile: the
        // call is pure and would otherwise be dropped.)
        [[maybe_unused]] volatile const int pending = std::uncaught_exceptions();
        return f();
    } catch (...) {
        return failure;
    }
}

template <typename F> void guarded(F &&f) noexcept {
    guarded(0, [&] {
        f();
        return 0;
    });
}

} // namespace tarnwick
