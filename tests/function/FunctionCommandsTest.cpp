// The function commands through an in-process link: creation, read-back,
// disposal, and the registry's limits.
#include <string>
#include <vector>

#include "FunctionHarness.h"

namespace {

using Strings = std::vector<std::string>;

// Writes a nested list of the given shape, outermost first; the leaves come
// from `leaf` in storage order.
void PutNested(MLink* link, const std::vector<long>& shape, size_t level,
               const std::function<void(MLink*)>& leaf) {
    // Each level writes a List whose count is cast to int, then its elements; for shape {2, 3}
    // this writes a List of 2, each holding a List of 3 leaves, so `leaf` is called six times in
    // storage order.
    MLPutFunction(link, "List", static_cast<int>(shape[level]));
    for (long i = 0; i < shape[level]; ++i) {
        // Only the elements of the last level are leaves; every other level recurses one level
        // deeper.
        if (level + 1 == shape.size())
            leaf(link);
        else
            PutNested(link, shape, level + 1, leaf);
    }
}

// VNewFunction with the arrays of one shape: {array 1, array 2, ...}, given
// as the whole shape including the outermost (component) level.
class FunctionCommands : public FunctionLinkTest {
protected:
    // The call has one argument, the outermost list. `next` is shared by reference across the
    // whole recursion, so the leaves take `values` cyclically: shape {2, 4, 4} with {1, 2} gives
    // 32 leaves alternating 1 and 2, and {1.5} makes every leaf 1.5.
    CallOutcome NewFunction(const std::vector<long>& shape, const std::vector<double>& values) {
        size_t next = 0;
        return Call(VNewFunction, 1, [&](MLink* link) {
            PutNested(link, shape, 0, [&](MLink* l) { MLPutDouble(l, values[next++ % values.size()]); });
        });
    }

    // A successful creation: the handle's identifier.
    long New(const std::vector<long>& shape, const std::vector<double>& values) {
        // A creation must raise no messages; if it fails anyway, ReadHandle finds no
        // VFunctionObject and returns -1, which fails the caller's identifier check.
        CallOutcome outcome = NewFunction(shape, values);
        EXPECT_EQ(outcome.messages, Strings{});
        return ReadHandle();
    }

    // Reads the List of longs left on the host link after VGetFunctionInfo answers; it expects no
    // messages before it.
    std::vector<long> Info(long id) {
        CallOutcome outcome = CallWithId(VGetFunctionInfo, id);
        EXPECT_EQ(outcome.messages, Strings{});
        std::vector<long> info;
        long count = 0;
        // Without a List, the failure is recorded and an empty vector is returned, so the caller's
        // comparison fails too.
        if (!MLCheckFunction(host_, "List", &count)) {
            ADD_FAILURE() << "no list";
            return info;
        }
        for (long i = 0; i < count; ++i) {
            long value = 0;
            EXPECT_NE(MLGetLongInteger(host_, &value), 0);
            info.push_back(value);
        }
        return info;
    }
};

// The leaves go out as doubles and come back as singles, so each one is compared by the bits of
// its float conversion, including 1e-50 and -1e30.
TEST_F(FunctionCommands, GetArrayGivesBackTheArraysAsSingles) {
    const std::vector<double> values = {0.1, 2, -3.5, 1e-3, 7, 1.0 / 3, 1e-50, -1e30};
    const long id = New({2, 2, 2}, values);
    // The fixture gives each test a fresh registry, so the first creation gets identifier 1.
    ASSERT_EQ(id, 1);

    ASSERT_EQ(CallWithId(VGetArray, id).messages, Strings{});
    RealArray array = ReadRealArray();
    EXPECT_EQ(array.dimensions, (std::vector<long>{2, 2, 2}));
    ASSERT_EQ(array.values.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(Bits(array.values[i]), Bits(static_cast<float>(values[i]))) << i;
}

// Integer leaves are accepted and read back as reals.
TEST_F(FunctionCommands, IntegerLeavesAndOneMatrixKeepTheirNesting) {
    // VNewFunction[{{1, 2, 3}, {4, 5, 6}}]: one real matrix of 2 rows.
    const long id = [&] {
        Call(VNewFunction, 1, [](MLink* link) {
            MLPutFunction(link, "List", 1);
            MLPutFunction(link, "List", 2);
            for (int row = 0; row < 2; ++row) {
                MLPutFunction(link, "List", 3);
                for (int x = 1; x <= 3; ++x) MLPutInteger(link, row * 3 + x);
            }
        });
        return ReadHandle();
    }();
    ASSERT_EQ(id, 1);
    CallWithId(VGetArray, id);
    RealArray array = ReadRealArray();
    // The single outer list is kept as a leading dimension of 1, ahead of the 2 rows and 3
    // columns.
    EXPECT_EQ(array.dimensions, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(array.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(FunctionCommands, InfoListsDimensionsInnermostFirst) {
    struct Case {
        std::vector<long> shape;
        std::vector<long> info;
    };
    // The info is the shape in reverse: shape {2, 3, 5} reads back as {5, 3, 2}.
    const Case cases[] = {
        {{2, 3, 5}, {5, 3, 2}},  // two matrices of 3 rows, 5 columns
        {{3}, {3}},              // three numbers
        {{1, 3}, {3, 1}},        // one list of three numbers
        {{2, 100}, {100, 2}},    // one-dimensional complex function of 100 points
    };
    for (const Case& c : cases) {
        const long id = New(c.shape, {1.5});
        EXPECT_EQ(Info(id), c.info);
    }
}

TEST_F(FunctionCommands, RejectedArrayUsesUpNoIdentifier) {
    EXPECT_EQ(New({1, 2}, {1}), 1);

    // {{1, 2}, {3}}: ragged.
    CallOutcome ragged = Call(VNewFunction, 1, [](MLink* link) {
        MLPutFunction(link, "List", 2);
        MLPutFunction(link, "List", 2);
        MLPutDouble(link, 1);
        MLPutDouble(link, 2);
        MLPutFunction(link, "List", 1);
        MLPutDouble(link, 3);
    });
    // A list of 2 followed by a list of 1 breaks the shape the reader expects, so the call ends
    // with this message and $Failed.
    EXPECT_EQ(ragged.messages, Strings{"out of sequence"});
    EXPECT_TRUE(ragged.failed());

    // The next creation gets 2, not 3: the refused array took no identifier.
    EXPECT_EQ(New({1, 2}, {1}), 2);
}

TEST_F(FunctionCommands, FullRegistryReadsFreesAndRefuses) {
    // Inserting nulls takes identifiers 1 to 1021 without building functions, so only two real
    // creations fit before the registry refuses.
    for (long id = 1; id <= 1021; ++id) ASSERT_EQ(gFunctionList->Insert(nullptr), id);
    EXPECT_EQ(New({2, 4, 4}, {1, 2}), 1022);
    EXPECT_EQ(New({2, 4, 4}, {3, 4}), 1023);

    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each refused call still carries 8192 leaves; running it twice shows the refusal repeats
        // and that each call's arguments are read off the link.
        CallOutcome full = NewFunction({2, 64, 64}, {5});
        EXPECT_EQ(full.messages, Strings{"ID list is full"});
        EXPECT_TRUE(full.failed());
    }
    // The refused calls' arguments were consumed: the link is still in step.
    EXPECT_EQ(Info(1023), (std::vector<long>{4, 4, 2}));
}

TEST_F(FunctionCommands, DisposeAnswersNullThenTheHandleIsStale) {
    const long first = New({1, 2, 2}, {1});
    const long second = New({1, 2, 2}, {2});
    // A disposal answers the symbol Null, and the registry slot then holds null.
    CallOutcome disposed = CallWithId(VDisposeFunction, first);
    EXPECT_EQ(disposed.messages, Strings{});
    EXPECT_EQ(disposed.symbol, "Null");
    EXPECT_EQ(gFunctionList->Fetch(first), nullptr);

    // After disposal the identifier names nothing for every command, including a second disposal.
    for (void (*handler)() : {VDisposeFunction, VGetArray, VGetColorArray}) {
        CallOutcome stale = CallWithId(handler, first);
        EXPECT_EQ(stale.messages, Strings{"invalid function ID"});
        EXPECT_TRUE(stale.failed());
    }
    // Identifiers are never reused.
    EXPECT_EQ(New({1, 2, 2}, {3}), 3);
    // Disposing of `first` leaves `second` registered.
    EXPECT_NE(gFunctionList->Fetch(second), nullptr);
}

TEST_F(FunctionCommands, HandlesThatNameNothing) {
    New({2, 2, 2}, {1});
    void (*const handlers[])() = {VDisposeFunction, VGetArray,          VGetFunctionInfo,
                                  VGetColorArray,   VGetGrayArray,      VGetRedBlueArray,
                                  VGetBlackWhiteArray, VGetAbsArray};
    for (void (*handler)() : handlers) {
        // Only identifier 1 exists here: 0 and -1 are out of range, 1024 and 5000 are at or past
        // the registry size, and 2 was never given out.
        for (long id : {0L, -1L, 5000L, 1024L, 2L}) {
            CallOutcome outcome = CallWithId(handler, id);
            EXPECT_EQ(outcome.messages, Strings{"invalid function ID"}) << id;
            EXPECT_TRUE(outcome.failed());
        }
        // The symbol None passes the handle reader but names no function, so each of these
        // commands refuses it.
        CallOutcome none = CallWithSymbol(handler, "None");
        EXPECT_EQ(none.messages, Strings{"invalid function ID"});
        EXPECT_TRUE(none.failed());
    }
    // The function itself is untouched.
    EXPECT_EQ(Info(1), (std::vector<long>{2, 2, 2}));
}

TEST_F(FunctionCommands, HandleReaderFailuresPassThrough) {
    // An integer where a handle belongs is refused by the handle reader, and its message reaches
    // the host unchanged.
    CallOutcome number = Call(VGetArray, 1, [](MLink* link) { MLPutInteger(link, 7); });
    EXPECT_EQ(number.messages, Strings{"Function object or \"None\" expected"});
    EXPECT_TRUE(number.failed());
    // The reader matches "None" exactly, so lowercase "none" is not accepted.
    CallOutcome dispose = CallWithSymbol(VDisposeFunction, "none");
    EXPECT_EQ(dispose.messages, Strings{"Function object or \"None\" expected"});
}

TEST_F(FunctionCommands, ReadBacksLeaveTheFunctionAlone) {
    const std::vector<double> values = {0.25, -1, 3, 4, 0, 2, -0.5, 1e20};
    const long id = New({2, 2, 2}, values);
    // Two rounds of rendering, each followed by VGetArray, show the renderers never change the
    // stored singles.
    for (int round = 0; round < 2; ++round) {
        for (void (*handler)() : {VGetColorArray, VGetGrayArray, VGetAbsArray}) {
            EXPECT_EQ(CallWithId(handler, id).messages, Strings{});
            ReadRealArray();
        }
        CallWithId(VGetArray, id);
        RealArray array = ReadRealArray();
        ASSERT_EQ(array.values.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(Bits(array.values[i]), Bits(static_cast<float>(values[i])));
    }
}

}  // namespace
