// The installer's pictures: loaded once after the window opens, released at
// shut-down. A missing file is an empty 0x0 picture, never a failed start.
#include <cstdio>

#include "app/installer.h"

void Assets_Load(Installer* installer) {
    installer->logoImage = Image_LoadAsset("company_name_small.png");
    installer->bannerImage = Image_LoadAsset("commercial3.png");
    installer->warningIcon = Image_LoadAsset("warning_small.png");
    for (CatalogueEntry& entry : CATALOGUE) {
        entry.icon = Image_LoadAsset(entry.iconName);
        entry.greyIcon = Surface_Clone(entry.icon);
        Icon_MakeGrey(entry.greyIcon);
    }
    char name[32];
    for (int i = 1; i <= ANIM_FRAMES; i++) {
        snprintf(name, sizeof name, "error_lan%i.png", i);
        installer->lanPictures[i - 1] = Image_LoadAsset(name);
        snprintf(name, sizeof name, "error_sd%i.png", i);
        installer->cardPictures[i - 1] = Image_LoadAsset(name);
        // One Surface per frame, though they are the same picture.
        installer->tipPictures[i - 1] = Image_LoadAsset("did_you_know1.png");
    }
}

void Assets_Free(Installer* installer) {
    Surface_Free(installer->logoImage);
    Surface_Free(installer->bannerImage);
    Surface_Free(installer->warningIcon);
    for (Surface* s : installer->cardPictures) Surface_Free(s);
    for (Surface* s : installer->lanPictures) Surface_Free(s);
    for (Surface* s : installer->tipPictures) Surface_Free(s);
    for (CatalogueEntry& entry : CATALOGUE) {
        Surface_Free(entry.icon);
        Surface_Free(entry.greyIcon);
        entry.icon = nullptr;
        entry.greyIcon = nullptr;
    }
    installer->logoImage = installer->bannerImage = installer->warningIcon = nullptr;
    for (int i = 0; i < ANIM_FRAMES; i++)
        installer->lanPictures[i] = installer->cardPictures[i] = installer->tipPictures[i] = nullptr;
}

// Grey at two thirds of the brightest channel, so a greyed-out tile reads as
// disabled; transparency is kept so the icon's edges stay smooth.
void Icon_MakeGrey(Surface* surface) {
    for (int y = surface->clipTop; y <= surface->clipBottom; y++) {
        for (int x = surface->clipLeft; x <= surface->clipRight; x++) {
            uint32_t p = Surface_GetPixel(surface, x, y);
            uint32_t b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
            uint32_t m = b > g ? b : g;
            if (r > m) m = r;
            uint32_t grey = 2 * m / 3;
            Surface_PutPixel(surface, x, y, (p & 0xff000000u) | grey << 16 | grey << 8 | grey);
        }
    }
}
