// threads.h - side threads for work that the calling thread can also do itself.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// fn on a thread of its own, which is joined when the returned thread goes. When the system
// cannot start a thread (std::system_error, or no memory for one), fn has run on the calling
// thread by the time this returns, and the thread returned is not joinable. Whatever fn
// throws on its own thread ends the process, so fn must not throw.
template <class F> std::jthread run_beside(F fn) {
    try {
        return std::jthread(fn);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    fn();
    return std::jthread();
}

// Up to n threads, the k-th of them running fn(k), or fn(stop_token, k) when fn takes the
// thread's stop token first: as many as the system starts, in order of k. The work of every
// k from the result's size to n is the caller's. fn must not throw.
template <class F> std::vector<std::jthread> start_threads(unsigned n, F fn) {
    std::vector<std::jthread> pool;
    try {
        pool.reserve(n);
        for (unsigned k = 0; k < n; ++k)
            pool.emplace_back(fn, k);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return pool;
}
