#pragma once
// A per-thread object, made on the thread's first use and destroyed when the thread ends.
//
// On Linux it is a C++ thread_local. The Windows build cannot use one for an object with a
// destructor: there (mingw's POSIX threads, whose thread-local storage is emulated) the thread's
// storage is freed when the thread ends and only then are the destructors of its thread_local
// objects run, on memory the heap may have handed out again. The object lives on the heap
// instead, found through a thread key whose destructor deletes it when the thread ends (the
// main thread's is left to the process's end). Nothing may ask for a thread's object while
// that thread is ending.

#if defined(_WIN32)
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#endif

namespace vantrel::par {

// `T` is default-constructed; `Tag` tells slots of the same type apart.
template <class T, class Tag = T>
class ThreadSlot {
public:
    // The calling thread's object.
    static T& get() {
#if defined(_WIN32)
        // A pointer, whose storage needs no destructor, in front of the thread key's lookup.
        thread_local T* mine = nullptr;
        if (mine != nullptr) return *mine;
        const pthread_key_t k = key();
        auto made = std::make_unique<T>();
        if (pthread_setspecific(k, made.get()) != 0) throw std::bad_alloc();
        mine = made.release();
        return *mine;
#else
        thread_local T mine;
        return mine;
#endif
    }

private:
#if defined(_WIN32)
    static pthread_key_t key() {
        static const pthread_key_t k = [] {
            pthread_key_t made;
            if (pthread_key_create(&made, [](void* p) { delete static_cast<T*>(p); }) != 0) {
                std::fputs("no thread key left for a per-thread object\n", stderr);
                std::abort();
            }
            return made;
        }();
        return k;
    }
#endif
};

}  // namespace vantrel::par
