/* A full disk for chosen files, preloaded into a program under test (LD_PRELOAD): every write to an open
 * file whose path ends with one of the ':'-separated names in $REFSIM_TEST_FULL_DISK fails with ENOSPC,
 * as on a disk with no space left.  Other files, pipes and terminals are written as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int is_full(int fd) {
    const char* pattern = getenv("REFSIM_TEST_FULL_DISK");
    if (pattern == NULL || pattern[0] == '\0') return 0;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    const size_t length = (size_t)n;
    for (const char* p = pattern; *p != '\0';) {
        const char* end = strchr(p, ':');
        const size_t k = end != NULL ? (size_t)(end - p) : strlen(p);
        if (k > 0 && k <= length && memcmp(target + length - k, p, k) == 0) return 1;
        if (end == NULL) break;
        p = end + 1;
    }
    return 0;
}

#define FORWARD(name, ret, params, args)                                        \
    ret name params {                                                           \
        static ret(*real) params = NULL;                                        \
        if (real == NULL) real = (ret(*) params)dlsym(RTLD_NEXT, #name);        \
        if (is_full(fd)) {                                                      \
            errno = ENOSPC;                                                     \
            return -1;                                                          \
        }                                                                       \
        return real args;                                                       \
    }

FORWARD(write, ssize_t, (int fd, const void* buf, size_t count), (fd, buf, count))
FORWARD(pwrite, ssize_t, (int fd, const void* buf, size_t count, off_t offset), (fd, buf, count, offset))
FORWARD(pwrite64, ssize_t, (int fd, const void* buf, size_t count, off_t offset), (fd, buf, count, offset))
FORWARD(writev, ssize_t, (int fd, const struct iovec* iov, int n), (fd, iov, n))
FORWARD(ftruncate, int, (int fd, off_t length), (fd, length))

/* matio writes through stdio, whose own writes do not pass through the functions above. */
size_t fwrite(const void* data, size_t size, size_t n, FILE* stream) {
    static size_t (*real)(const void*, size_t, size_t, FILE*) = NULL;
    if (real == NULL) real = (size_t(*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
    if (is_full(fileno(stream))) {
        errno = ENOSPC;
        return 0;
    }
    return real(data, size, n, stream);
}
