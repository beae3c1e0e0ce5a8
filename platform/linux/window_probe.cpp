/*
 * Looks at an X11 window, and asks it to close, as a separate client of the display server. Each
 * probe opens a short-lived connection, and those that take a window confirm that its id is still
 * among the root's children before sending requests about it. The Xlib functions come from a table
 * filled once on first use; if an entry is missing, no connection is opened and the probes return
 * false.
 */
#include "platform/window_probe.h"

#include "platform/linux/native_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstring>
#include <dlfcn.h>

namespace marlix::platform {

namespace {

// The X client library is reached through the loader, as for the screen size, so the program
// does not need it unless someone looks at a window from outside.
struct Xlib {
    // Has to stay the first member: initialisers run in declaration order, and each `get` below
    // reads this handle.
    void* handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    template <class F> F get(const char* name) const {
        return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    }
    decltype(&XOpenDisplay) open = get<decltype(&XOpenDisplay)>("XOpenDisplay");
    decltype(&XCloseDisplay) close = get<decltype(&XCloseDisplay)>("XCloseDisplay");
    decltype(&XGetWindowAttributes) attributes =
        get<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    decltype(&XGetImage) image = get<decltype(&XGetImage)>("XGetImage");
    decltype(&XFetchName) fetch_name = get<decltype(&XFetchName)>("XFetchName");
    decltype(&XFree) free = get<decltype(&XFree)>("XFree");
    decltype(&XInternAtom) atom = get<decltype(&XInternAtom)>("XInternAtom");
    decltype(&XSendEvent) send = get<decltype(&XSendEvent)>("XSendEvent");
    decltype(&XSync) sync = get<decltype(&XSync)>("XSync");
    decltype(&XDefaultRootWindow) root = get<decltype(&XDefaultRootWindow)>("XDefaultRootWindow");
    decltype(&XQueryTree) tree = get<decltype(&XQueryTree)>("XQueryTree");
    decltype(&XGrabPointer) grab = get<decltype(&XGrabPointer)>("XGrabPointer");
    decltype(&XUngrabPointer) ungrab = get<decltype(&XUngrabPointer)>("XUngrabPointer");

    // All or nothing: a `Connection` opens only when this holds, so code with a non-null display
    // can call any entry without checking it.
    bool usable() const {
        return open && close && attributes && image && fetch_name && free && atom && send && sync &&
               root && tree && grab && ungrab;
    }
};

const Xlib& xlib() {
    static const Xlib x;
    return x;
}

// One display connection for the length of a probe.
class Connection {
  public:
    Connection() : display_(xlib().usable() ? xlib().open(nullptr) : nullptr) {}
    ~Connection() {
        if (display_ != nullptr) xlib().close(display_);
    }
    // A copy would close the same display a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

  private:
    Display* display_;
};

// Xlib's default error handler ends the process, so a window is only addressed once the
// server lists it among the top-level windows: the window thread's own connection may not have
// sent its creation yet, or may just have destroyed it.
Window x_window(NativeWindow* w, Display* display) {
    const Window window = w != nullptr ? static_cast<Window>(w->x11_window.load()) : 0;
    if (window == 0 || display == nullptr) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const Xlib& x = xlib();
    if (x.tree(display, x.root(display), &root, &parent, &children, &count) == 0) return 0;
    bool listed = false;
    for (unsigned i = 0; i < count; ++i) listed = listed || children[i] == window;
    // Xlib allocated the list, so it goes back through XFree; it is null when the root has no
    // children.
    if (children != nullptr) x.free(children);
    return listed ? window : 0;
}

} // namespace

bool capture_window(NativeWindow* w, CapturedImage& out) {
    Connection c;
    const Window window = x_window(w, c.get());
    if (window == 0) return false;
    const Xlib& x = xlib();
    XWindowAttributes a{};
    // XGetImage on a window that is not viewable raises BadMatch, an error for the process's
    // handler rather than a null result.
    if (x.attributes(c.get(), window, &a) == 0 || a.map_state != IsViewable) return false;
    XImage* image = x.image(c.get(), window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    out.width = a.width;
    out.height = a.height;
    // Rows are stored without padding: at width 640, pixel (2, 1) lands at 1 * 640 + 2 = 642. The
    // mask clears the top byte, so 0xFF102030 is kept as 0x00102030.
    out.pixels.assign(static_cast<std::size_t>(a.width) * a.height, 0);
    for (int y = 0; y < a.height; ++y)
        for (int px = 0; px < a.width; ++px)
            out.pixels[static_cast<std::size_t>(y) * a.width + px] =
                static_cast<std::uint32_t>(image->f.get_pixel(image, px, y)) & 0x00FFFFFFu;
    // Pixel reads and the release go through the image's own function pointers, so they need no
    // further symbols from the loader. This frees the pixel data along with the structure.
    image->f.destroy_image(image);
    return true;
}

bool window_title_on_display(NativeWindow* w, std::string& out) {
    Connection c;
    const Window window = x_window(w, c.get());
    if (window == 0) return false;
    char* name = nullptr;
    // A window without a name gives false and leaves `out` as it was, not an empty string.
    if (xlib().fetch_name(c.get(), window, &name) == 0 || name == nullptr) return false;
    out = name;
    xlib().free(name);
    return true;
}

bool send_close_request(NativeWindow* w) {
    Connection c;
    const Window window = x_window(w, c.get());
    if (window == 0) return false;
    const Xlib& x = xlib();
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = x.atom(c.get(), "WM_PROTOCOLS", False);
    // Format 32 means the data is read as longs: the first names the protocol, the second is the
    // time.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(x.atom(c.get(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    if (x.send(c.get(), window, False, NoEventMask, &e) == 0) return false;
    // Waits until the server has processed the request. A true result means the request was sent,
    // not that the window has closed.
    x.sync(c.get(), False);
    return true;
}

// Tries a grab and undoes it at once if it succeeds, so the probe does not keep the pointer. Only
// AlreadyGrabbed counts as held; a grab refused for another reason gives false.
bool pointer_held() {
    Connection c;
    if (c.get() == nullptr) return false;
    const Xlib& x = xlib();
    // Only one client can hold the pointer: our own grab fails while another holds it.
    const int status = x.grab(c.get(), x.root(c.get()), False, 0, GrabModeAsync, GrabModeAsync,
                              None, None, CurrentTime);
    if (status == GrabSuccess) {
        x.ungrab(c.get(), CurrentTime);
        x.sync(c.get(), False);
    }
    return status == AlreadyGrabbed;
}

} // namespace marlix::platform
