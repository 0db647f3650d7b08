// Placeholder until PNG loading lands.
#include "gfx/surface.h"

Surface* Image_LoadPng(const char*) { return nullptr; }
Surface* Image_LoadAsset(const char*) { return Surface_Create(0, 0); }
