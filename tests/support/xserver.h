// Test helpers: a private Xvfb, real input through XTest, pixels read back.
#pragma once

#include <string>

#include "gfx/surface.h"

struct XvfbServer {
    explicit XvfbServer(int width = 1024, int height = 768);
    ~XvfbServer();
    std::string display;
    int pid = -1;
};

void XTest_Move(int x, int y);
void XTest_Button(int button, bool down);
void XTest_Key(unsigned keycode, bool down);
void XTest_Click(int x, int y);
unsigned long X_FindWindowBySize(int width, int height, double timeout);
bool X_WindowOrigin(unsigned long window, int* x, int* y);
Surface* X_Grab(unsigned long window);
uint32_t X_Pixel(unsigned long window, int x, int y);
