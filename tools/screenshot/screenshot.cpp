// screenshot OUT.png [WINDOW-ID]: saves the root window (or the given window)
// of $DISPLAY as an opaque PNG, so anyone can look at what the program shows.
#include <cstdio>
#include <cstdlib>

#include "gfx/surface.h"

#include "ui/xlib.h"

// Copies a window's pixels from the X server into a Surface, which main then writes as a PNG. Grab
// returns null when the attributes or the image cannot be read; otherwise the caller owns the
// Surface and must free it.
static Surface* Grab(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image) return nullptr;
    Surface* surface = Surface_Create(attributes.width, attributes.height);
    // Pixel values are taken as 0xRRGGBB without consulting the visual's colour masks, so the
    // colours rely on that layout.
    for (int y = 0; y < attributes.height; y++)
        for (int x = 0; x < attributes.width; x++)
            surface->pixels[surface->rowStart[y] + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return surface;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: screenshot OUT.png [WINDOW-ID]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "screenshot: cannot open display\n");
        return 1;
    }
    // Base 0 lets the ID be decimal or 0x-prefixed hexadecimal: "0x1a" and "26" name the same
    // window.
    Window window = argc == 3 ? Window(strtoul(argv[2], nullptr, 0)) : XDefaultRootWindow(display);
    Surface* surface = Grab(display, window);
    // The Surface holds its own copy of the pixels, so the connection can close before the PNG is
    // written.
    XCloseDisplay(display);
    if (!surface) {
        fprintf(stderr, "screenshot: cannot read window %s\n", argc == 3 ? argv[2] : "root");
        return 1;
    }
    int status = Image_SavePng(surface, argv[1], true);
    Surface_Free(surface);
    if (status != 0) {
        fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
