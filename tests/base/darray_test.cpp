/*
 * Checks the growable pointer array through its calls and its count, capacity and items fields.
 * The items are plain integers cast to pointers, which the array only has to store, so nothing is
 * allocated or freed for them. The tests cover the first block, growth by push, by setting a
 * distant index and by resizing, and finally the callback that receives the slots on release.
 * Slots that were skipped or newly added must read as null, and a request that cannot be met must
 * leave the array as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/darray.h"

namespace {

// The result must never be dereferenced. Item(0) would look the same as an unset slot, so the
// tests count from 1 where that matters.
void* Item(uintptr_t v) { return reinterpret_cast<void*>(v); }

struct ArrayDeleter {
    // No callback is passed, because the stored values are not memory that could be freed.
    void operator()(DArray* a) const { DArray_Free(a, nullptr); }
};
using Array = std::unique_ptr<DArray, ArrayDeleter>;

TEST(DArray, CreateSizesTheBlock) {
    struct Case {
        // A request for 0 still gets a block of 4, so the first push has room; the other sizes are
        // taken as given.
        int n, capacity;
    } cases[] = {{0, 4}, {1, 1}, {10, 10}, {64, 64}};
    for (const Case& c : cases) {
        Array a(DArray_Create(c.n));
        EXPECT_EQ(a->count, 0) << c.n;
        EXPECT_EQ(a->capacity, c.capacity) << c.n;
        ASSERT_NE(a->items, nullptr);
    }
}

TEST(DArray, PushDoublesWhenFullAndKeepsOrder) {
    Array a(DArray_Create(0));
    std::vector<int> capacities;
    for (uintptr_t i = 1; i <= 9; i++) {
        DArray_Push(a.get(), Item(i));
        capacities.push_back(a->capacity);
    }
    // The block grows only when a push finds it full: the fifth push turns 4 into 8, and the ninth
    // turns 8 into 16.
    EXPECT_EQ(capacities, (std::vector<int>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
    ASSERT_EQ(a->count, 9);
    for (uintptr_t i = 0; i < 9; i++) EXPECT_EQ(a->items[i], Item(i + 1));
}

TEST(DArray, SetGrowsByDoublingNearTheEndAndJumpsForAFarIndex) {
    struct Case {
        int capacity;
        uint32_t index;
        // Up to one and a half times the capacity the block doubles; beyond that it becomes just
        // large enough, index + 1. With 128 slots, index 192 gives 256 but 193 gives 194.
        int grownCapacity;
    } cases[] = {
        {64, 33, 64},    // fits
        {64, 64, 128},   // q = 128
        {128, 192, 256}, // q = 192 still doubles
        {128, 193, 194}, // q = 193
        {128, 200, 201}, // q = 200
        {4, 100, 101},
        // index * 128 wraps in 32 bits: must still jump, not double.
        {64, 1u << 25, (1 << 25) + 1},
    };
    for (const Case& c : cases) {
        Array a(DArray_Create(c.capacity));
        DArray_Set(a.get(), c.index, Item(7));
        EXPECT_EQ(a->capacity, c.grownCapacity) << c.index;
        ASSERT_EQ(a->count, int(c.index) + 1) << c.index;
        EXPECT_EQ(a->items[c.index], Item(7));
        // The step keeps the probes near 64 for a huge index: 1 << 25 gives a step of 524289.
        // Below index 64 the step is 1 and every skipped slot is looked at.
        for (uint32_t i = 0; i < c.index; i += 1 + c.index / 64) EXPECT_EQ(a->items[i], nullptr) << i;
    }
}

TEST(DArray, SetFillsTheGlyphTableLikeTheFont) {
    Array a(DArray_Create(64));
    std::vector<int> growth;
    auto set = [&](uint32_t code) {
        int before = a->capacity;
        DArray_Set(a.get(), code, Item(code));
        if (a->capacity != before) growth.push_back(a->capacity);
    };
    for (uint32_t code = 33; code <= 126; code++) set(code);
    for (uint32_t code = 192; code <= 255; code++) set(code);
    // Code 64 is the first that does not fit in 64 slots, and 192 the first beyond 128. Both are
    // close enough to double the block, and 255 then still fits in 256.
    EXPECT_EQ(growth, (std::vector<int>{128, 256}));
    EXPECT_EQ(a->count, 256);
    for (uint32_t i = 0; i < 256; i++) {
        bool glyph = (i >= 33 && i <= 126) || i >= 192;
        EXPECT_EQ(a->items[i], glyph ? Item(i) : nullptr) << i;
    }
}

TEST(DArray, SetBelowCountOverwritesOnlyThatSlot) {
    Array a(DArray_Create(4));
    for (uintptr_t i = 1; i <= 3; i++) DArray_Push(a.get(), Item(i));
    DArray_Set(a.get(), 1, Item(99));
    EXPECT_EQ(a->count, 3);
    EXPECT_EQ(a->capacity, 4);
    EXPECT_EQ(a->items[0], Item(1));
    EXPECT_EQ(a->items[1], Item(99));
    EXPECT_EQ(a->items[2], Item(3));
}

TEST(DArray, SetThatCannotGrowDropsTheItemWithTheMessage) {
    Array a(DArray_Create(4));
    DArray_Push(a.get(), Item(1));
    // The block's address is kept to show that a refused index does not even move the items.
    void** block = a->items;
    // The first index is one more than an int can hold; for the second, index + 1 wraps to 0 in 32
    // bits. The 4 in the message is the capacity, as count is 1.
    for (uint32_t index : {0x80000000u, 0xffffffffu}) {
        testing::internal::CaptureStderr();
        DArray_Set(a.get(), index, Item(2));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "DArray index error! Accessing ix " + std::to_string(index) + " of 4\n");
        EXPECT_EQ(a->count, 1);
        EXPECT_EQ(a->capacity, 4);
        EXPECT_EQ(a->items, block);
        EXPECT_EQ(a->items[0], Item(1));
    }
}

TEST(DArray, ResizeKeepsItemsAndClearsTheNewSlots) {
    Array a(DArray_Create(2));
    DArray_Push(a.get(), Item(1));
    DArray_Push(a.get(), Item(2));
    DArray_Resize(a.get(), 6);
    EXPECT_EQ(a->capacity, 6);
    EXPECT_EQ(a->count, 2);
    EXPECT_EQ(a->items[0], Item(1));
    EXPECT_EQ(a->items[1], Item(2));
    for (int i = 2; i < 6; i++) EXPECT_EQ(a->items[i], nullptr) << i;

    // Below count would break count <= capacity: refused.
    DArray_Resize(a.get(), 1);
    EXPECT_EQ(a->capacity, 6);
}

// The callback receives only the item, so it has to record into a variable outside the test, which
// must be cleared before each use.
std::vector<void*> freed;
void Record(void* item) { freed.push_back(item); }

TEST(DArray, FreeHandsEverySlotToTheCallbackInOrder) {
    freed.clear();
    // A plain pointer, because the test frees the array itself; an Array would free it a second
    // time.
    DArray* a = DArray_Create(2);
    DArray_Push(a, Item(5));
    // The callback is given the null of the skipped slot too, so a real one has to accept null.
    DArray_Set(a, 2, Item(6));  // slot 1 becomes null
    DArray_Free(a, Record);
    EXPECT_EQ(freed, (std::vector<void*>{Item(5), nullptr, Item(6)}));

    // Without a callback the (bogus) item values must not be touched.
    freed.clear();
    a = DArray_Create(0);
    DArray_Push(a, Item(0xdead));
    DArray_Free(a, nullptr);
    DArray_Free(nullptr, Record);
    Memory_Free(nullptr);
    EXPECT_TRUE(freed.empty());
}

}  // namespace
