"""The few Xlib and XTest calls our drivers of the real installer need,
through ctypes (no Python X library on the board or in CI): the viewable
top-level windows, a window's origin and pixels, pointer and keys. Shared by
tools/run-input.py, sim/lib/fleet-board.py and tests/board/xinput.py."""
import ctypes
import ctypes.util
import time

ZPIXMAP, IS_VIEWABLE = 2, 2


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class ImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.CFUNCTYPE(ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)),
                ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p),
                ("add_pixel", ctypes.c_void_p)]


class Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p), ("f", ImageFuncs)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def _library(name, fallback):
    return ctypes.CDLL(ctypes.util.find_library(name) or fallback)


class X:
    """One connection. Windows vanish under our queries (a dialog closes):
    their errors are counted in `errors`, never an end of the program.
    display None is $DISPLAY; the server is waited for up to `wait` s."""
    def __init__(self, display=None, wait=10.0):
        x = self.xlib = _library("X11", "libX11.so.6")
        t = self.xtst = _library("Xtst", "libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(WindowAttributes)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                            ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        x.XGetImage.restype = ctypes.POINTER(Image)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.errors = 0

        def on_error(display, event):
            self.errors += 1
            return 0
        self.handler = ERROR_HANDLER(on_error)
        x.XSetErrorHandler(self.handler)
        name = display.encode() if display else None
        end = time.monotonic() + wait
        self.d = x.XOpenDisplay(name)
        while not self.d and time.monotonic() < end:
            time.sleep(0.05)
            self.d = x.XOpenDisplay(name)
        if not self.d:
            raise OSError("cannot open display " + (display or "$DISPLAY"))
        self.root = x.XDefaultRootWindow(self.d)

    def sync(self):
        self.xlib.XSync(self.d, 0)

    def windows(self):
        """(id, width, height) of the viewable top-level windows, topmost first."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        found = []
        if not self.xlib.XQueryTree(self.d, self.root, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(n)):
            return found
        for i in reversed(range(n.value)):
            a = WindowAttributes()
            if self.xlib.XGetWindowAttributes(self.d, children[i], ctypes.byref(a)) and \
                    a.map_state == IS_VIEWABLE:
                found.append((children[i], a.width, a.height))
        if children:
            self.xlib.XFree(children)
        self.sync()
        return found

    def origin(self, window):
        """The window's top left corner on the screen, or None once it is gone."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.errors = 0
        ok = self.xlib.XTranslateCoordinates(self.d, window, self.root, 0, 0, ctypes.byref(x),
                                             ctypes.byref(y), ctypes.byref(child))
        self.sync()
        return (x.value, y.value) if ok and not self.errors else None

    def pixel(self, window, x, y):
        """0xRRGGBB at (x, y) in the window, or None once it is gone."""
        self.errors = 0
        image = self.xlib.XGetImage(self.d, window, x, y, 1, 1, 0xffffffff, ZPIXMAP)
        self.sync()
        if not image:
            return None
        value = image.contents.f.get_pixel(image, 0, 0) & 0xffffff
        image.contents.f.destroy_image(image)
        return None if self.errors else value

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.sync()

    def click(self, x, y, pause=0.2):
        self.move(x, y)
        time.sleep(pause)
        for down in (1, 0):
            self.xtst.XTestFakeButtonEvent(self.d, 1, down, 0)
            self.sync()
            time.sleep(pause)

    def code(self, keysym_name):
        return self.xlib.XKeysymToKeycode(self.d, self.xlib.XStringToKeysym(keysym_name.encode()))

    def key(self, keysym_name, shift=False, hold=0.15):
        """Presses and releases one key (X's keysym name), the release in a
        later frame than the press, as a hand does: the installer reads a
        pass's last transition."""
        codes = ([self.code("Shift_L")] if shift else []) + [self.code(keysym_name)]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
            self.sync()
        time.sleep(hold)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
            self.sync()


def tile_centre(tile, screen):
    """The centre of catalogue tile N (1-3) on a screen (width, height), laid
    out as the menu does."""
    w, h = screen
    third = (w - 24) // 3
    u = third - 48 if third > 52 else 4
    top = (h - 72) // 3
    k = (w - 80) // 20 + 48 + u // 2
    group, row = [(0, 0), (0, 1), (1, 0)][tile - 1]
    return group * (k + u) + u + 24, top + row * (u // 2 + 96) + 24
