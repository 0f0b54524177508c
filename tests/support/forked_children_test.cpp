// The reaper's reading of a stuck child's backtraces: a child that waits on a lock of the
// sanitizer's runtime is forked again in its place, so a hang of the code under test must never
// be read as one.
#include "support/forked_children.hpp"

#include <gtest/gtest.h>

namespace vesmer::testing {
namespace {

// Each case pairs a gdb backtrace text with whether waits_on_sanitizer_lock must call the hang the
// runtime's. Only a thread whose innermost frame (#0) is a __sanitizer:: function and that names
// one of the runtime's locks counts. In the SQLite case, #0 is futex_wait, so the Mutex::Lock at
// #4 is ignored.
TEST(StuckChild, OnlyAThreadWaitingOnALockOfTheSanitizersRuntimeIsTheRuntimes) {
  // `what` names the case in a failure message, `backtraces` is the text as gdb prints it, and
  // `runtimes` is the expected answer.
  const struct {
    const char* what;
    const char* backtraces;
    bool runtimes;
  } cases[] = {
      {"a lock of the allocator, inherited held",
       "Thread 1 (Thread 0x7f1a (LWP 30366) \"sql_test\"):\n"
       "#0  0x00007f1adccd251e in __sanitizer::FutexWait (p=0x640000000208, cmp=0) at "
       "sanitizer_linux.cpp:672\n"
       "#1  0x00007f1adccd4e0b in __sanitizer::Semaphore::Wait (this=0x640000000208) at "
       "sanitizer_mutex.cpp:35\n"
       "#2  0x00007f1adcc2ab6d in __sanitizer::Mutex::Lock (this=0x640000000200) at "
       "sanitizer_mutex.h:194\n"
       "#3  __sanitizer::GenericScopedLock<__sanitizer::Mutex>::GenericScopedLock (mu=0x64) at "
       "sanitizer_mutex.h:367\n"
       "#4  __sanitizer::SizeClassAllocator64<...>::GetFromAllocator (this=0x8) at "
       "sanitizer_allocator_primary64.h:207\n"
       "#10 0x00007f1adccb899f in __interceptor_malloc (size=40) at asan_malloc_linux.cpp:70\n"
       "#11 0x00007f1adca87504 in ?? () from /lib/x86_64-linux-gnu/libsqlite3.so.0\n",
       true},
      {"a spin lock of the runtime",
       "Thread 1 (Thread 0x7f1a (LWP 1) \"t\"):\n"
       "#0  __sanitizer::internal_sched_yield () at sanitizer_linux.cpp:433\n"
       "#1  0x00007f in __sanitizer::StaticSpinMutex::LockSlow (this=0x7f) at "
       "sanitizer_mutex.cpp:24\n"
       "#2  0x00007f in __asan::Allocator::Allocate (this=0x7f) at asan_allocator.cpp:536\n",
       true},
      {"SQLite's mutex, inherited held",
       "Thread 1 (Thread 0x7f3f (LWP 21182) \"sql_test\"):\n"
       "#0  futex_wait (private=0, expected=2, futex_word=0x55) at futex-internal.h:146\n"
       "#1  __GI___lll_lock_wait (futex=futex@entry=0x55, private=0) at lowlevellock.c:49\n"
       "#2  0x00007f3f in ___pthread_mutex_lock (mutex=0x55) at pthread_mutex_lock.c:93\n"
       "#3  0x00007f3f in ?? () from /lib/x86_64-linux-gnu/libsqlite3.so.0\n"
       "#4  0x00007f3f in __sanitizer::Mutex::Lock (this=0x1) at sanitizer_mutex.h:194\n",
       false},
      {"the runtime's frame innermost in one thread, its lock in another",
       "Thread 2 (Thread 0x7f2 (LWP 2) \"t\"):\n"
       "#0  0x00007f in __sanitizer::internal_read (fd=3) at sanitizer_linux.cpp:200\n"
       "Thread 1 (Thread 0x7f1 (LWP 1) \"t\"):\n"
       "#0  futex_wait (private=0, expected=2, futex_word=0x55) at futex-internal.h:146\n"
       "#1  0x00007f in __sanitizer::Mutex::Lock (this=0x1) at sanitizer_mutex.h:194\n",
       false},
      {"one thread of several on the runtime's lock",
       "Thread 2 (Thread 0x7f2 (LWP 2) \"t\"):\n"
       "#0  futex_wait (private=0, expected=2, futex_word=0x55) at futex-internal.h:146\n"
       "Thread 1 (Thread 0x7f1 (LWP 1) \"t\"):\n"
       "#0  0x00007f in __sanitizer::FutexWait (p=0x64, cmp=0) at sanitizer_linux.cpp:672\n"
       "#1  0x00007f in __sanitizer::Mutex::Lock (this=0x64) at sanitizer_mutex.h:194\n",
       true},
      {"no backtraces (no gdb)", "", false},
  };
  // In the case with two threads, a "Thread " line clears the flag set by Thread 2's runtime
  // frame. Thread 1's Mutex::Lock then follows futex_wait and gives false. The case with several
  // threads gives true because Thread 1 starts in __sanitizer::FutexWait. The empty text has no
  // lines, so it gives false.
  for (const auto& c : cases) {
    // Each case is checked on its own, so one wrong answer does not hide the others, and `what`
    // tells which case failed.
    EXPECT_EQ(forked_children_detail::waits_on_sanitizer_lock(c.backtraces), c.runtimes)
        << c.what;
  }
}

}  // namespace
}  // namespace vesmer::testing
