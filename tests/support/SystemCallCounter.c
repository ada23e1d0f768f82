/* The host programs' own definitions of the C library's lock and system-call functions: each
   counts one call on the calling thread and forwards to the library's function. In C, so the
   definitions need not repeat the C++ headers' exception specifications. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

/* Plain thread-local integers: usable before anything is initialised. */
static __thread uint64_t locks;
/* Both counters start at zero in each thread and are never reset, so a caller measures a stretch
   of code by subtracting two readings, as countCalls does. */
static __thread uint64_t systemCalls;

/* Stands outside the conditional below, so it links in either kind of build. Both pointers are
   written unconditionally and must not be null. */
void plumora_thread_call_counts(uint64_t* lockCount, uint64_t* callCount) {
    *lockCount = locks;
    *callCount = systemCalls;
}

#if defined(PLUMORA_SANITIZER_BUILD) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

/* The wrappers are left out of this branch, so the counters stay at zero. A test has to ask here
   first, or it would take "nothing was counted" for "nothing was called". */
int plumora_calls_are_counted(void) { return 0; }

#else

int plumora_calls_are_counted(void) { return 1; }

/* The library's function, looked up once. */
#define REAL(name)                                                                     \
    static __typeof__(&name) real_##name;                                              \
    if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

/* Defines a function with the library's own name. RTLD_NEXT looks past this definition to the next
   one in the search order; finding this one again would recurse without end. The counter goes up
   before the call is forwarded, so calls that block or fail count as well. COUNTED(locks, int,
   sem_wait, (sem_t* s), (s)) becomes a sem_wait that adds one to locks and returns
   real_sem_wait(s). The parentheses around params and args keep their commas from splitting the
   macro's arguments. */
#define COUNTED(counter, result, name, params, args) \
    result name params {                             \
        REAL(name);                                  \
        ++counter;                                   \
        return real_##name args;                     \
    }

/* Each entry must agree with the prototype in the system headers, or the compiler reports
   conflicting types. Unlocking has no entry, so taking and releasing a mutex adds one to locks,
   and a try that finds the lock held adds one too. */
COUNTED(locks, int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
COUNTED(locks, int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
COUNTED(locks, int, pthread_mutex_timedlock, (pthread_mutex_t* m, const struct timespec* t), (m, t))
COUNTED(locks, int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
COUNTED(locks, int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
COUNTED(locks, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t* l), (l))
COUNTED(locks, int, pthread_rwlock_trywrlock, (pthread_rwlock_t* l), (l))
COUNTED(locks, int, pthread_spin_lock, (pthread_spinlock_t* l), (l))
COUNTED(locks, int, pthread_spin_trylock, (pthread_spinlock_t* l), (l))
COUNTED(locks, int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
COUNTED(locks, int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t),
        (c, m, t))
COUNTED(locks, int, sem_wait, (sem_t* s), (s))
COUNTED(locks, int, sem_trywait, (sem_t* s), (s))
COUNTED(locks, int, sem_timedwait, (sem_t* s, const struct timespec* t), (s, t))

COUNTED(systemCalls, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
COUNTED(systemCalls, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
COUNTED(systemCalls, ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
COUNTED(systemCalls, ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
COUNTED(systemCalls, int, poll, (struct pollfd* f, nfds_t n, int t), (f, n, t))
COUNTED(systemCalls, int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
COUNTED(systemCalls, int, epoll_wait, (int e, struct epoll_event* v, int n, int t), (e, v, n, t))
COUNTED(systemCalls, int, nanosleep, (const struct timespec* r, struct timespec* left), (r, left))
COUNTED(systemCalls, int, clock_nanosleep, (clockid_t c, int f, const struct timespec* r, struct timespec* left),
        (c, f, r, left))
COUNTED(systemCalls, int, usleep, (useconds_t u), (u))
COUNTED(systemCalls, int, sched_yield, (void), ())
COUNTED(systemCalls, ssize_t, send, (int s, const void* b, size_t n, int f), (s, b, n, f))
COUNTED(systemCalls, ssize_t, sendmsg, (int s, const struct msghdr* m, int f), (s, m, f))
COUNTED(systemCalls, ssize_t, recv, (int s, void* b, size_t n, int f), (s, b, n, f))
COUNTED(systemCalls, int, close, (int fd), (fd))
COUNTED(systemCalls, void*, mmap, (void* a, size_t n, int p, int f, int fd, off_t o), (a, n, p, f, fd, o))
COUNTED(systemCalls, int, munmap, (void* a, size_t n), (a, n))
COUNTED(systemCalls, int, mprotect, (void* a, size_t n, int p), (a, n, p))
COUNTED(systemCalls, int, madvise, (void* a, size_t n, int advice), (a, n, advice))
COUNTED(systemCalls, int, pthread_cond_signal, (pthread_cond_t* c), (c))
COUNTED(systemCalls, int, pthread_cond_broadcast, (pthread_cond_t* c), (c))
COUNTED(systemCalls, int, sem_post, (sem_t* s), (s))

int open(const char* path, int flags, ...) {
    /* Written out by hand because COUNTED forwards a fixed argument list, while the mode here is
       optional. */
    REAL(open);
    ++systemCalls;
    va_list rest;
    va_start(rest, flags);
    /* A caller passes a mode only when the flags can create a file, and va_arg on an argument that
       was not passed is undefined. A plain read-only open therefore takes the other branch and
       forwards 0, which the library ignores. */
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return real_open(path, flags, mode);
}

/* Handles the optional mode as open does and passes the directory descriptor through. It has its
   own pointer to the library's function. */
int openat(int dir, const char* path, int flags, ...) {
    REAL(openat);
    ++systemCalls;
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return real_openat(dir, path, flags, mode);
}

/* Catches calls made by number, such as futex, which has no wrapper of its own in the C library.
   Each adds one to systemCalls, whatever the number. */
long syscall(long number, ...) {
    REAL(syscall);
    ++systemCalls;
    va_list rest;
    va_start(rest, number);
    /* Six is the most arguments a Linux system call takes, and the number alone does not tell this
       function how many were given. They are read into an array first because C leaves the
       evaluation order of function arguments open: va_arg calls written directly in the call below
       could swap them. */
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(rest, long);
    va_end(rest);
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

#endif
