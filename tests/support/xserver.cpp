#include "tests/support/xserver.h"

XvfbServer::XvfbServer(int, int) {}
XvfbServer::~XvfbServer() {}
void XTest_Move(int, int) {}
void XTest_Button(int, bool) {}
void XTest_Key(unsigned, bool) {}
void XTest_Click(int, int) {}
unsigned long X_FindWindowBySize(int, int, double) { return 0; }
bool X_WindowOrigin(unsigned long, int*, int*) { return false; }
Surface* X_Grab(unsigned long) { return nullptr; }
uint32_t X_Pixel(unsigned long, int, int) { return 0; }
