// Preloaded into the program by the start-up test: refuses to create any thread that asks for an
// 8 MiB stack, as a system short of memory or of threads would.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    std::size_t size = 0;
    if (attr && pthread_attr_getstacksize(attr, &size) == 0 && size == 8u * 1024u * 1024u) return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, start, arg);
}
