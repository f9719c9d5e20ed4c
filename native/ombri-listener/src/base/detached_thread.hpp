#pragma once
// A thread that nobody joins, started with a stack of a size the caller
// chooses: the systems' defaults differ (Linux takes the process's stack
// limit, commonly 8 MiB; macOS gives a thread 512 KiB), and work that
// recurses deeply must not depend on them.

#include <cstddef>
#include <functional>

namespace ombri {

// Runs `work` on a new detached thread with a stack of `stack_bytes`. A
// thread that cannot be started ends the process, as every failure to start
// a thread of the listener does. Thread-safe.
void start_detached_thread(std::size_t stack_bytes, std::function<void()> work);

}  // namespace ombri
