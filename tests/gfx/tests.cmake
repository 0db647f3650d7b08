# The PNG tests write their fixtures with libpng itself.
find_package(PNG REQUIRED)
target_link_libraries(gfx_png_test PRIVATE PNG::PNG)
