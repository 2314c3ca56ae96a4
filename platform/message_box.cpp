// The message box: SDL's box on an X display, otherwise a box on the
// terminal. Either returns when it is closed, at the end of standard input,
// or when a stop signal arrives (process.h), so a program that waits on its
// box ends the same way whatever closed it.
#include <SDL.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/win32.h"

namespace {
constexpr auto CLOSE_RETRY = std::chrono::milliseconds(50);

bool StopSignalArrived(int timeoutMs) {
    pollfd stop{StopSignalDescriptor(), POLLIN, 0};
    return stop.fd >= 0 && poll(&stop, 1, timeoutMs) > 0;
}

struct BoxAtoms {
    Atom name, utf8, protocols, deleteWindow;
};

bool HasCaption(Display* display, Window window, const BoxAtoms& atoms, const char* caption) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* name = nullptr;
    bool match = false;
    if (XGetWindowProperty(display, window, atoms.name, 0, 1024, False, atoms.utf8, &type, &format, &count, &after,
                           &name) == Success && name) {
        match = std::strcmp(reinterpret_cast<char*>(name), caption) == 0;
        XFree(name);
    }
    return match;
}

// Asks every window titled `caption` to close, as its close button would. With
// a window manager the box sits one level down, inside its frame.
void CloseWindowsTitled(Display* display, Window window, const BoxAtoms& atoms, const char* caption, int depth) {
    if (HasCaption(display, window, atoms, caption)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atoms.protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(atoms.deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (depth == 0 || !XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) CloseWindowsTitled(display, children[i], atoms, caption, depth - 1);
    if (children) XFree(children);
}

// A window can vanish between the calls of a walk, and Xlib's default error
// handler ends the process on the BadWindow that follows. While a walk runs,
// errors on its connection are ignored; those on any other connection the
// program has go to the handler that was in place before.
std::atomic<Display*> walkedDisplay{nullptr};
std::atomic<XErrorHandler> handlerBeforeWalk{nullptr};

int IgnoreWalkErrors(Display* display, XErrorEvent* error) {
    if (display == walkedDisplay.load()) return 0;
    XErrorHandler previous = handlerBeforeWalk.load();
    return previous ? previous(display, error) : 0;
}

void CloseBoxWindows(Display* display, const BoxAtoms& atoms, const char* caption) {
    // The error handler is the process's, so one walk at a time.
    static std::mutex walking;
    std::lock_guard<std::mutex> lock(walking);
    walkedDisplay = display;
    handlerBeforeWalk = XSetErrorHandler(IgnoreWalkErrors);
    CloseWindowsTitled(display, DefaultRootWindow(display), atoms, caption, 2);
    // The errors of requests still in flight arrive while the handler is in place.
    XSync(display, False);
    XSetErrorHandler(handlerBeforeWalk.load());
    walkedDisplay = nullptr;
}

// SDL shows the box from a child process that owns the window; the only way
// in from here is the window itself, found by its caption, since SDL marks it
// with no process id. Until the box has returned, a stop signal keeps asking
// it to close, since the window may not exist yet when the signal arrives.
void CloseBoxOnStop(Display* display, const char* caption, const std::atomic<bool>& boxShown) {
    BoxAtoms atoms{XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                   XInternAtom(display, "WM_PROTOCOLS", False), XInternAtom(display, "WM_DELETE_WINDOW", False)};
    while (boxShown) {
        if (!StopSignalArrived(static_cast<int>(CLOSE_RETRY.count()))) continue;
        CloseBoxWindows(display, atoms, caption);
        std::this_thread::sleep_for(CLOSE_RETRY);
    }
}

// Returns false when SDL could not show the box, or when no thread could be
// started to close it on a stop signal: the terminal box then stands in.
bool ShowGraphicalBox(Display* display, LPCSTR text, LPCSTR caption) {
    std::atomic<bool> boxShown{true};
    std::thread closer;
    try {
        closer = std::thread(CloseBoxOnStop, display, caption, std::cref(boxShown));
    } catch (const std::system_error&) {
        return false;
    }
    SDL_MessageBoxButtonData ok{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                                IDOK, "OK"};
    SDL_MessageBoxData box{0, nullptr, caption, text, 1, &ok, nullptr};
    int button = 0;
    bool shown = SDL_ShowMessageBox(&box, &button) == 0;
    boxShown = false;
    closer.join();
    return shown;
}

// Standard input that is a terminal closes the box with Enter; any other input
// (a pipe, a file) closes it at its end, so a script decides how long it stays.
void ShowTerminalBox(LPCSTR text, LPCSTR caption) {
    std::printf("\n  %s\n\n  %s\n\n  [ OK ]\n", caption, text);
    std::fflush(stdout);
    bool terminal = isatty(STDIN_FILENO);
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {StopSignalDescriptor(), POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents) return;
        if (!waits[0].revents) continue;
        char input[256];
        ssize_t n = read(STDIN_FILENO, input, sizeof input);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (terminal && std::memchr(input, '\n', static_cast<size_t>(n)))) return;
    }
}
}  // namespace

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    if (!text) text = "";
    if (!caption) caption = "Error";
    // A stop that came before the box leaves nothing to show it for.
    if (StopSignalArrived(0)) return IDOK;
    // Only an X display we can reach ourselves: it is the one whose box a
    // signal can close, and SDL's other routes may report success for a box
    // that was never shown.
    if (Display* display = XOpenDisplay(nullptr)) {
        bool shown = ShowGraphicalBox(display, text, caption);
        XCloseDisplay(display);
        if (shown || StopSignalArrived(0)) return IDOK;
    }
    ShowTerminalBox(text, caption);
    return IDOK;
}
