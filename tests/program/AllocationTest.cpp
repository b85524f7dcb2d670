// Allocation failures and sizes beyond what can be allocated. The global
// allocation functions of this test program are replaced so that a chosen
// allocation can be made to fail and every size asked for is seen.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "ProgramLink.h"

namespace {

// The size whose request is made to fail. Allocate puts it back to 0 as soon as it fails one
// request, so a nonzero value after a call means the chosen allocation was never reached, which
// the tests check.
std::atomic<size_t> gFailSize{0};      // 0: nothing fails
// Each request of the chosen size that is let through lowers this by one. For example, a skip of 4
// passes four 1024-byte requests and fails the fifth.
std::atomic<int> gFailSkip{0};         // matching allocations to let through first
// Holds the largest size asked for since the last reset. A test sets it to 0 before a call and
// compares it afterwards to see whether a block sized from the input was ever tried.
std::atomic<size_t> gLargestRequest{0};
// Counts blocks returned by malloc minus blocks freed. Comparing it before and after a call shows
// what the call left allocated.
std::atomic<long> gLive{0};

// Every replaced operator new goes through here. It records the size, applies the one-shot failure
// rule, and only then allocates.
void* Allocate(size_t size) {
    if (size > gLargestRequest) gLargestRequest = size;
    // Only a request of exactly the chosen size counts. Other sizes pass and use up no skips.
    if (gFailSize != 0 && size == gFailSize) {
        if (gFailSkip == 0) {
            // The size is cleared before returning null, so only one request fails. Later requests
            // of the same size, such as those made during cleanup, succeed.
            gFailSize = 0;
            return nullptr;
        }
        --gFailSkip;
    }
    // malloc(0) may return null. Asking for 1 byte keeps a zero-size new non-null, so it is
    // counted and not mistaken for an injected failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) ++gLive;
    return block;
}

// Null is ignored, so deleting a null pointer leaves gLive unchanged, matching Allocate, which
// counts only non-null blocks.
void Free(void* block) {
    if (block == nullptr) return;
    --gLive;
    std::free(block);
}

}  // namespace

// A failure injected into a throwing new ends the process. A chosen size can therefore only be
// tested where the code under test asks for it through a nothrow form.
void* operator new(size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) std::abort();  // nothing in this program may rely on throwing new
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// Every delete form, sized or nothrow, goes to Free, so gLive stays balanced whichever form
// releases a block.
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, size_t) noexcept { Free(block); }
void operator delete[](void* block, size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }

namespace {

class AllocationTest : public ProgramLink {
protected:
    void TearDown() override {
        // The failure state is cleared before the base teardown, so a size that was never reached
        // cannot fail an allocation made during its cleanup.
        gFailSize = 0;
        gFailSkip = 0;
        ProgramLink::TearDown();
    }

    // The skip is stored before the size, because Allocate may act on a request as soon as the
    // size is nonzero.
    void FailAllocation(size_t size, int skip = 0) {
        gFailSkip = skip;
        gFailSize = size;
    }
};

// Each failure is injected during a call that has a return packet queued. The reserve check must
// return 1, reach the chosen allocation, report "low memory situation" and leave no more blocks
// live. With nothing failing, it must return 0 and free all it took.
TEST_F(AllocationTest, MemoryReserveRefusesAndFreesWhatItHeld) {
    const struct {
        size_t size;
        int skip;
    } failures[] = {{1024, 0}, {1024, 4}, {1024, 31}, {32768, 0}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(std::to_string(failure.size) + " after " + std::to_string(failure.skip));
        SendCall(0, "{}");
        SendReturn();
        BeginCall();
        // Sampled after BeginCall, so only blocks taken during the reserve check are measured.
        const long live = gLive;
        FailAllocation(failure.size, failure.skip);
        EXPECT_EQ(MLCheckMemoryReserve(program), 1);
        EXPECT_EQ(gFailSize, 0u) << "the chosen allocation was not reached";
        EndCall();
        EXPECT_EQ(ReadReport(), "low memory situation");
        EXPECT_LE(gLive, live) << "blocks of the reserve test left allocated";
    }

    const long live = gLive;
    EXPECT_EQ(MLCheckMemoryReserve(program), 0);
    EXPECT_EQ(gLive, live);
}

// Failing either the dimension vector or the data array must make the reader return 1 with data
// still null and report "out of memory".
TEST_F(AllocationTest, ArrayReaderReportsOutOfMemory) {
    // The dimension vector, then the data array of a 3 x 7 matrix.
    const size_t sizes[] = {16 * sizeof(long), 21 * sizeof(float)};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        SendCall(0, "{{{1,2,3,4,5,6,7},{1,2,3,4,5,6,7},{1,2,3,4,5,6,7}}}");
        SendReturn();
        BeginCall();
        float* data = nullptr;
        long* dimensions = nullptr;
        long depth = 0;
        FailAllocation(size);
        EXPECT_EQ(MLGetRealArray2(program, data, dimensions, depth), 1);
        EXPECT_EQ(gFailSize, 0u) << "the chosen allocation was not reached";
        EXPECT_EQ(data, nullptr);
        EndCall();
        EXPECT_EQ(ReadReport(), "out of memory");
        // Deleted in every case, since dimensions may have been allocated before the failure;
        // delete[] on null is allowed.
        delete[] dimensions;
    }
}

// The 32768-byte failure comes after the data array exists. The reader returns 1 and reports, yet
// hands the array back for the caller to free.
TEST_F(AllocationTest, MemoryReserveFailureAfterTheDataArrayIsReported) {
    SendCall(0, "{{1,2,3}}");
    SendReturn();
    BeginCall();
    float* data = nullptr;
    long* dimensions = nullptr;
    long depth = 0;
    FailAllocation(32768);
    EXPECT_EQ(MLGetRealArray2(program, data, dimensions, depth), 1);
    EndCall();
    EXPECT_EQ(ReadReport(), "low memory situation");
    EXPECT_NE(data, nullptr) << "the caller owns the data array from its allocation on";
    delete[] data;
    delete[] dimensions;
}

// Lengths whose product, or its size in bytes, no allocation can hold. Only
// the first path is sent: the reader must give up before reading leaves.
struct OversizedCase {
    const char* name;
    std::vector<int> lengths;
    // Skipped when long is not 4 bytes, because these lengths fit a 64-bit long.
    bool onlyWith32BitLong;
};

TEST_F(AllocationTest, ArrayTooLargeToAddressIsOutOfMemoryWithoutAllocating) {
    // 65536 × 65537 = 4295032832, which exceeds a 32-bit long. 2^15 × 2^15 = 2^30 elements fits,
    // but at 4 bytes each that is 2^32 bytes. (2^16)^4 is 2^64 alone, so a 64-bit product wraps.
    // INT_MAX² fits a 64-bit long, but four times it does not.
    const OversizedCase cases[] = {
        {"product overflows a 32-bit long", {65536, 65537}, true},
        {"byte size overflows with a 32-bit long", {1 << 15, 1 << 15}, true},
        {"product overflows a 64-bit long", {INT_MAX, INT_MAX, INT_MAX}, false},
        {"product wraps to a small value", {1 << 16, 1 << 16, 1 << 16, 1 << 16, 3}, false},
        {"byte size beyond the address space", {INT_MAX, INT_MAX}, false},
    };
    for (const OversizedCase& c : cases) {
        if (c.onlyWith32BitLong && sizeof(long) != 4) continue;
        SCOPED_TRACE(c.name);
        // The host plays a peer that declares the lengths and then breaks off.
        MLink* first = nullptr;
        MLink* second = nullptr;
        ASSERT_TRUE(MLOpenPair(environment, &first, &second));
        // Each List declares its full length, but only one element follows, down to a single
        // integer leaf.
        for (int length : c.lengths) MLPutFunction(first, "List", length);
        MLPutInteger(first, 1);
        MLFlush(first);
        MLClose(first);

        float* data = nullptr;
        long* dimensions = nullptr;
        long depth = 0;
        // Reset so only the reader's own requests are measured.
        gLargestRequest = 0;
        EXPECT_EQ(MLGetRealArray2(second, data, dimensions, depth), 1);
        EXPECT_EQ(data, nullptr);
        // Any block sized from the declared lengths would be far above 1 MiB.
        EXPECT_LT(gLargestRequest, size_t(1) << 20) << "an allocation of the array's size was tried";
        // Depth still counts the declared List levels even though the read fails.
        EXPECT_EQ(depth, static_cast<long>(c.lengths.size()));
        delete[] dimensions;
        MLClose(second);
    }
}

}  // namespace
