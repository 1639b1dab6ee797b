// Test fixture, preloaded into the program: as Qt's X platform opens its display, a line of
// a library's own goes to stderr past Qt's messages, as libwayland writes one when
// XDG_RUNTIME_DIR is unset; then the display is opened as asked.
#include <dlfcn.h>
#include <unistd.h>

struct _XDisplay;

extern "C" _XDisplay* XOpenDisplay(const char* name) {
    static const char line[] = "error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    using Open = _XDisplay* (*)(const char*);
    const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    return real != nullptr ? real(name) : nullptr;
}
