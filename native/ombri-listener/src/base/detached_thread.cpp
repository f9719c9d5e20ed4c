/*
 * Moves the work onto the heap and starts a detached pthread with the requested stack size; the
 * thread's entry runs the work and then deletes it. Any failure to configure or create the thread
 * aborts the process.
 */
#include "base/detached_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <memory>

namespace ombri {
namespace {

extern "C" void* run_work(void* work) {
  // Takes back ownership of the pointer that start_detached_thread released, so the work is
  // destroyed once it returns.
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
  return nullptr;
}

}  // namespace

void start_detached_thread(std::size_t stack_bytes, std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_attr_t attributes;
  pthread_t thread;
  if (::pthread_attr_init(&attributes) != 0) std::abort();
  const bool started = ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                       ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       ::pthread_create(&thread, &attributes, run_work, owned.get()) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!started) std::abort();
  (void)owned.release();
}

}  // namespace ombri
