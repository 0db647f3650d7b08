// Xlib for the few files that talk to the X server. Xlib's Screen, Font and
// Region would collide with ours, so they come in under other names. No
// public header includes this.
#pragma once

#define Screen X11Screen
#define Font X11Font
#define Region X11Region
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Screen
#undef Font
#undef Region
