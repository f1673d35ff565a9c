// Intruder: a library that announces being loaded by creating the file named by the environment
// variable REFSIM_INTRUDER_MARKER.  It lives outside every plug-in folder: a simulator that loads it
// from a path in a model has opened a file it must not.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void announce() {
    const char* marker = std::getenv("REFSIM_INTRUDER_MARKER");
    if (marker == nullptr) return;
    const int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
}
