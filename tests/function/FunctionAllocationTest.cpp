// Allocation failures in the function commands, the renderers and Copy. The
// global allocation functions of this program are replaced so that a chosen
// allocation made while a call is answered can be made to fail. Under the
// sanitizer build, anything a failure path forgets to free shows as a leak.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "FunctionHarness.h"

namespace {

thread_local bool tAnswering = false;   // only the thread that answers calls is counted
std::atomic<size_t> gFailSize{0};      // 0: nothing fails
std::atomic<int> gFailSkip{0};         // matching allocations to let through first

void* Allocate(size_t size) {
    if (tAnswering && gFailSize != 0 && size == gFailSize) {
        if (gFailSkip == 0) {
            gFailSize = 0;
            return nullptr;
        }
        --gFailSkip;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) std::abort();  // nothing here may rely on throwing new
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using Strings = std::vector<std::string>;

class FunctionAllocation : public FunctionLinkTest {
protected:
    void OnProgramThread() override { tAnswering = true; }

    void TearDown() override {
        gFailSize = 0;
        gFailSkip = 0;
        FunctionLinkTest::TearDown();
    }

    // The next call fails the (skip+1)-th allocation of `size` bytes made
    // while it is answered.
    void FailAllocation(size_t size, int skip = 0) {
        gFailSkip = skip;
        gFailSize = size;
    }
};

const long kRows = 7, kColumns = 13;

TEST_F(FunctionAllocation, RendererBufferFailureIsOutOfMemory) {
    const long complexId = Register({2, kRows, kColumns}, std::vector<float>(2 * kRows * kColumns, 0.5f));
    const long realId = Register({1, kRows, kColumns}, std::vector<float>(kRows * kColumns, -0.5f));
    const struct {
        void (*handler)();
        long id;
        size_t channels;
    } cases[] = {{VGetAbsArray, complexId, 1},     {VGetGrayArray, complexId, 1},
                 {VGetColorArray, complexId, 3},   {VGetRedBlueArray, realId, 3},
                 {VGetBlackWhiteArray, realId, 1}};
    for (const auto& c : cases) {
        FailAllocation(kRows * kColumns * c.channels * sizeof(float));
        CallOutcome outcome = CallWithId(c.handler, c.id);
        EXPECT_EQ(gFailSize, 0u) << "the buffer allocation was not reached";
        EXPECT_EQ(outcome.messages, Strings{"out of memory"});
        EXPECT_TRUE(outcome.failed());
    }
    // The functions are untouched and render normally afterwards.
    CallWithId(VGetColorArray, complexId);
    EXPECT_EQ(ReadRealArray().values.size(), static_cast<size_t>(kRows * kColumns * 3));
}

// The reserve is tested with the output buffer held; a refusal releases it
// (the sanitizer build would report it otherwise) and answers with the one report.
TEST_F(FunctionAllocation, MemoryReserveRefusalReleasesTheBuffer) {
    const long complexId = Register({2, kRows, kColumns}, std::vector<float>(2 * kRows * kColumns, 2.0f));
    const long realId = Register({1, kRows, kColumns}, std::vector<float>(kRows * kColumns, 2.0f));
    const struct {
        size_t size;
        int skip;
    } failures[] = {{1024, 0}, {1024, 31}, {32768, 0}};
    for (const auto& failure : failures) {
        for (void (*handler)() : {VGetAbsArray, VGetGrayArray, VGetColorArray})
        {
            FailAllocation(failure.size, failure.skip);
            CallOutcome outcome = CallWithId(handler, complexId);
            EXPECT_EQ(gFailSize, 0u);
            EXPECT_EQ(outcome.messages, Strings{"low memory situation"});
            EXPECT_TRUE(outcome.failed());
        }
        for (void (*handler)() : {VGetRedBlueArray, VGetBlackWhiteArray}) {
            FailAllocation(failure.size, failure.skip);
            CallOutcome outcome = CallWithId(handler, realId);
            EXPECT_EQ(outcome.messages, Strings{"low memory situation"});
        }
    }
}

TEST_F(FunctionAllocation, NewFunctionObjectFailureDiscardsTheArguments) {
    FailAllocation(sizeof(TFunction));
    CallOutcome outcome = Call(VNewFunction, 1, [](MLink* link) {
        MLPutFunction(link, "List", 1);
        MLPutFunction(link, "List", 3);
        for (int i = 0; i < 3; ++i) MLPutDouble(link, i);
    });
    EXPECT_EQ(gFailSize, 0u);
    EXPECT_EQ(outcome.messages, Strings{"out of memory"});
    EXPECT_TRUE(outcome.failed());

    // No identifier was used up, and the link is in step.
    Call(VNewFunction, 1, [](MLink* link) {
        MLPutFunction(link, "List", 1);
        MLPutDouble(link, 1);
    });
    EXPECT_EQ(ReadHandle(), 1);
}

// A copy that cannot allocate leaves its destination as it was.
TFunction* gCopySource = nullptr;
TFunction* gCopyTarget = nullptr;
long gCopyResult = -1;

void CopyCommand() {
    gCopyResult = gCopyTarget->Copy(gCopySource);
    if (gCopyResult == 0) MLPutSymbol(stdlink, "Null");
}

TEST_F(FunctionAllocation, FailedCopyLeavesTheDestinationAsItWas) {
    TFunction source;
    TFunction target;
    source.fDepth = 3;
    source.fDimensions = new long[3]{2, kRows, kColumns};
    source.fData = new float[2 * kRows * kColumns]();
    target.fDepth = 2;
    target.fDimensions = new long[2]{1, 5};
    target.fData = new float[5]{1, 2, 3, 4, 5};
    float* const data = target.fData;
    long* const dimensions = target.fDimensions;
    gCopySource = &source;
    gCopyTarget = &target;

    const size_t sizes[] = {2 * kRows * kColumns * sizeof(float), 3 * sizeof(long)};
    for (size_t size : sizes) {
        FailAllocation(size);
        CallOutcome outcome = Call(CopyCommand, 0, [](MLink*) {});
        EXPECT_EQ(gFailSize, 0u) << size;
        EXPECT_EQ(gCopyResult, 1);
        EXPECT_EQ(outcome.messages, Strings{"out of memory"});
        EXPECT_EQ(target.fData, data);
        EXPECT_EQ(target.fDimensions, dimensions);
        EXPECT_EQ(target.fDepth, 2);
        EXPECT_EQ(target.fData[4], 5.0f);
    }

    CallOutcome outcome = Call(CopyCommand, 0, [](MLink*) {});
    EXPECT_EQ(gCopyResult, 0);
    EXPECT_EQ(outcome.symbol, "Null");
    EXPECT_EQ(target.fDepth, 3);
    EXPECT_EQ(target.fDimensions[2], kColumns);
}

}  // namespace
