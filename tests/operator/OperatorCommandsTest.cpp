// The operator commands: building, describing, disposing, evolving, listing.
#include <climits>

#include "OperatorLinkTest.h"
#include "TSchroedinger2D.h"

using optest::CallResult;
using optest::PutFunctionHandle;
using optest::PutOperatorHandle;

namespace {

// What an operator built with handles 0 and all reals 1 describes itself as. A zero handle reads
// as None, and reals are written in InputForm, so 1 is written "1.".
const char* const kDefaultDescription =
    "{Type -> Schroedinger2D, ScalarPotential -> None, VectorPotential -> None, Domain -> None, "
    "Mass -> 1., Charge -> 1., Units -> 1.}";

// Adds builders for Schroedinger2D operators and a disposer on top of the in-process link fixture.
class OperatorCommandsTest : public optest::OperatorLinkTest {
protected:
    // VSchroedinger2D with the three handles written by putHandles and the reals.
    CallResult NewSchroedinger2D(const std::function<void(MLink*)>& putArguments) {
        // Six arguments: the scalar, vector and domain handles, then mass, charge and units.
        return Call(VSchroedinger2D, 6, putArguments);
    }

    CallResult NewSchroedinger2D(long scalar, long vector, long domain, float mass, float charge,
                                 float units) {
        // Typed form. The descriptions below show a handle of 0 as None.
        return NewOperator(VSchroedinger2D, scalar, vector, domain, mass, charge, units);
    }

    CallResult Dispose(long op) {
        // VDisposeOperator takes the one operator handle.
        return Call(VDisposeOperator, 1, [op](MLink* link) { PutOperatorHandle(link, op); });
    }
};

// ---------------------------------------------------------------- descriptions

TEST_F(OperatorCommandsTest, DefaultsBuildAnOperatorWithoutFunctions) {
    // The fixture's fresh registries make this first operator identifier 1.
    const CallResult made = NewSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(made.text(), "VOperatorObject[1]");
    EXPECT_EQ(Info(1).text(), kDefaultDescription);
}

struct DescriptionCase {
    long scalar, vector, domain;
    float mass, charge, units;
    const char* description;
};

// Each case builds the next operator, so the three get identifiers 1, 2 and 3, tracked by
// expectedId.
TEST_F(OperatorCommandsTest, DescriptionsNameTheRealsAndHandlesAsBuilt) {
    const DescriptionCase cases[] = {
        // Stored as charge, mass, units; described under their own names.
        {0, 0, 0, 2.0f, 3.0f, 1.0f,
         "{Type -> Schroedinger2D, ScalarPotential -> None, VectorPotential -> None, Domain -> None, "
         "Mass -> 2., Charge -> 3., Units -> 1.}"},
        // The stored single widened to double.
        {3, 0, 0, 1.0f, 0.1f, 0.5f,
         "{Type -> Schroedinger2D, ScalarPotential -> VFunctionObject[3], VectorPotential -> None, "
         "Domain -> None, Mass -> 1., Charge -> 0.10000000149011612, Units -> 0.5}"},
        // Identifiers are not looked up when an operator is built.
        {999, -5, 7, 0.1f, -2.5f, 0.0f,
         "{Type -> Schroedinger2D, ScalarPotential -> VFunctionObject[999], "
         "VectorPotential -> VFunctionObject[-5], Domain -> VFunctionObject[7], "
         "Mass -> 0.10000000149011612, Charge -> -2.5, Units -> 0.}"},
    };
    long expectedId = 0;
    for (const DescriptionCase& c : cases) {
        const CallResult made = NewSchroedinger2D(c.scalar, c.vector, c.domain, c.mass, c.charge, c.units);
        ++expectedId;
        EXPECT_EQ(made.text(), "VOperatorObject[" + std::to_string(expectedId) + "]");
        EXPECT_EQ(Info(expectedId).text(), c.description);
    }
}

// A stored identifier is described as it is, not cut to 32 bits.
TEST_F(OperatorCommandsTest, WideIdentifierIsDescribedWhole) {
    // A 32-bit long cannot hold the identifier below.
    if (sizeof(long) < 8) GTEST_SKIP() << "identifiers are 32 bits wide in this build";
    const long wide = static_cast<long>(4294967299LL);  // 2^32 + 3
    ASSERT_EQ(NewSchroedinger2D(wide, 0, 0, 1.0f, 1.0f, 1.0f).text(), "VOperatorObject[1]");
    EXPECT_EQ(Info(1).text(),
              "{Type -> Schroedinger2D, ScalarPotential -> VFunctionObject[4294967299], "
              "VectorPotential -> None, Domain -> None, Mass -> 1., Charge -> 1., Units -> 1.}");
}

// The description prints the stored identifier without looking it up, so it still names
// VFunctionObject[1] after that function is gone.
TEST_F(OperatorCommandsTest, DescriptionKeepsTheHandleOfADisposedFunction) {
    const long scalar = AddFunction({2, 4, 4}, std::vector<float>(32, 0.0f));
    ASSERT_FALSE(NewSchroedinger2D(scalar, 0, 0, 1.0f, 1.0f, 1.0f).failed());
    // Remove hands back the function, which is deleted here. Operator 1 keeps only the number.
    delete gFunctionList->Remove(scalar);
    EXPECT_EQ(Info(1).text(),
              "{Type -> Schroedinger2D, ScalarPotential -> VFunctionObject[1], VectorPotential -> None, "
              "Domain -> None, Mass -> 1., Charge -> 1., Units -> 1.}");
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    // Shown by SCOPED_TRACE to tell the cases apart.
    const char* name;
    void (*handler)();
    // The number of arguments in the call's List.
    int count;
    std::function<void(MLink*)> put;
    // The one message the case must produce.
    const char* text;
};

TEST_F(OperatorCommandsTest, FailuresReportTheirTextsAndBuildNothing) {
    const long function = AddFunction({2, 4, 4}, std::vector<float>(32, 0.0f));
    // Writes mass, charge and units. A false flag puts a symbol (or, for units, a string) in that
    // place, so each of the three positions is shown to be type-checked.
    const auto reals = [](MLink* link, bool massOk, bool chargeOk, bool unitsOk) {
        if (massOk) MLPutReal32(link, 1.0f); else MLPutSymbol(link, "m");
        if (chargeOk) MLPutReal32(link, 1.0f); else MLPutSymbol(link, "q");
        if (unitsOk) MLPutReal32(link, 1.0f); else MLPutString(link, "h");
    };
    // Fills the three handle slots with None.
    const auto none3 = [](MLink* link) {
        MLPutSymbol(link, "None");
        MLPutSymbol(link, "None");
        MLPutSymbol(link, "None");
    };
    const FailureCase cases[] = {
        {"mass is a symbol", VSchroedinger2D, 6,
         [&](MLink* l) { none3(l); reals(l, false, true, true); },
         "real numbers for mass, charge and units expected"},
        {"charge is a symbol", VSchroedinger2D, 6,
         [&](MLink* l) { none3(l); reals(l, true, false, true); },
         "real numbers for mass, charge and units expected"},
        {"units is a string", VSchroedinger2D, 6,
         [&](MLink* l) { none3(l); reals(l, true, true, false); },
         "real numbers for mass, charge and units expected"},
        {"scalar is a string", VSchroedinger2D, 6,
         [&](MLink* l) {
             // A string is not the symbol None, so the scalar slot rejects it.
             MLPutString(l, "s");
             MLPutSymbol(l, "None");
             MLPutSymbol(l, "None");
             reals(l, true, true, true);
         },
         "Function object or \"None\" expected"},
        {"domain is an operator handle", VSchroedinger2D, 6,
         [&](MLink* l) {
             MLPutSymbol(l, "None");
             MLPutSymbol(l, "None");
             // An operator handle in the domain slot. The text differs from the scalar slot's: it
             // offers no "None".
             PutOperatorHandle(l, 1);
             reals(l, true, true, true);
         },
         "Function object expected"},
        {"dispose None", VDisposeOperator, 1, [](MLink* l) { MLPutSymbol(l, "None"); },
         "Operator object expected"},
        {"dispose unknown", VDisposeOperator, 1, [](MLink* l) { PutOperatorHandle(l, 5); },
         "invalid operator ID"},
        {"info unknown", VGetOperatorInfo, 1, [](MLink* l) { PutOperatorHandle(l, 0); },
         "invalid operator ID"},
        {"info of a function handle", VGetOperatorInfo, 1, [&](MLink* l) { PutFunctionHandle(l, function); },
         "Operator object expected"},
        {"every read comes before the lookups", VTimeEvolution, 5,
         [&](MLink* l) {
             // Operator 77 and function 88 do not exist, yet the failure concerns steps. All five
             // arguments are read before any lookup.
             PutOperatorHandle(l, 77);
             PutFunctionHandle(l, 88);
             MLPutReal32(l, 0.1f);
             MLPutLongInteger(l, 4);
             MLPutSymbol(l, "steps");
         },
         "integer for steps expected"},
        {"time step is a symbol", VTimeEvolution, 5,
         [&](MLink* l) {
             PutOperatorHandle(l, 77);
             PutFunctionHandle(l, 88);
             MLPutSymbol(l, "dt");
             MLPutLongInteger(l, 4);
             MLPutLongInteger(l, 1);
         },
         "real number for timestep expected"},
        {"fractal is a real", VTimeEvolution, 5,
         [&](MLink* l) {
             PutOperatorHandle(l, 77);
             PutFunctionHandle(l, 88);
             MLPutReal32(l, 0.1f);
             // A real 4.0 is refused where the fractal order must be an integer.
             MLPutReal32(l, 4.0f);
             MLPutLongInteger(l, 1);
         },
         "integer for fractal expected"},
        {"operator looked up first", VTimeEvolution, 5,
         [&](MLink* l) {
             // All types are right and both handles are unknown. The message names the operator,
             // so it is looked up before the function.
             PutOperatorHandle(l, 77);
             PutFunctionHandle(l, 88);
             MLPutReal32(l, 0.1f);
             MLPutLongInteger(l, 4);
             MLPutLongInteger(l, 1);
         },
         "invalid operator ID"},
    };
    // Each case must answer $Failed with exactly one message.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult result = Call(c.handler, c.count, c.put);
        EXPECT_TRUE(result.failed()) << result.text();
        EXPECT_EQ(result.messages, std::vector<std::string>{c.text});
    }
    // None of these built an operator or used up an identifier.
    EXPECT_EQ(NewSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f).text(), "VOperatorObject[1]");
}

// None is read as a function handle and then fails the lookup, rather than being refused as the
// wrong type.
TEST_F(OperatorCommandsTest, EvolutionOfNoneOrAStaleFunctionIsInvalid) {
    ASSERT_FALSE(NewSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f).failed());
    const CallResult none = Call(VTimeEvolution, 5, [](MLink* l) {
        PutOperatorHandle(l, 1);
        MLPutSymbol(l, "None");
        MLPutReal32(l, 0.1f);
        MLPutLongInteger(l, 4);
        MLPutLongInteger(l, 1);
    });
    EXPECT_TRUE(none.failed());
    EXPECT_EQ(none.messages, std::vector<std::string>{"invalid function ID"});
    // Identifier 12 was never registered.
    const CallResult stale = Evolve(1, 12, 0.1f, 4, 1);
    EXPECT_EQ(stale.messages, std::vector<std::string>{"invalid function ID"});
}

// Bad potential or domain identifiers pass the build and are only caught when the operator first
// evolves a function. The message names the slot.
TEST_F(OperatorCommandsTest, UnknownFunctionIdentifiersFailAtTheFirstEvolution) {
    const long wave = AddFunction({2, 4, 4}, std::vector<float>(32, 1.0f));
    const struct {
        long scalar, vector, domain;
        const char* text;
    } cases[] = {
        {999, 0, 0, "invalid function ID for scalar potential"},
        {0, -5, 0, "invalid function ID for vector potential"},
        {0, 0, 999, "invalid function ID for domain function"},
    };
    // The operators are built in turn, so ++id names the one just made.
    long id = 0;
    for (const auto& c : cases) {
        ASSERT_FALSE(NewSchroedinger2D(c.scalar, c.vector, c.domain, 1.0f, 1.0f, 1.0f).failed());
        const CallResult result = Evolve(++id, wave, 0.1f, 4, 1);
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(result.messages, std::vector<std::string>{c.text});
    }
}

// Disposing answers Null with no message, empties operator slot 1 and leaves the scalar function
// registered.
TEST_F(OperatorCommandsTest, DisposeRemovesTheOperatorButNotItsFunctions) {
    const long scalar = AddFunction({2, 4, 4}, std::vector<float>(32, 0.5f));
    ASSERT_EQ(NewSchroedinger2D(scalar, 0, 0, 1.0f, 1.0f, 1.0f).text(), "VOperatorObject[1]");
    const CallResult disposed = Dispose(1);
    EXPECT_EQ(disposed.text(), "Null");
    EXPECT_TRUE(disposed.messages.empty());
    EXPECT_EQ(gOperatorList->Fetch(1), nullptr);
    EXPECT_NE(gFunctionList->Fetch(scalar), nullptr);
    // VInfo lists dimensions in reverse of AddFunction's order: {2, 4, 4} shows as {4, 4, 2}. The
    // operator list is now empty.
    EXPECT_EQ(CallNoArguments(VInfo).text(), "{{{VFunctionObject[1], {4, 4, 2}}}, {}, {}}");

    // The slot is empty, so both disposing and describing operator 1 fail.
    const CallResult again = Dispose(1);
    EXPECT_TRUE(again.failed());
    EXPECT_EQ(again.messages, std::vector<std::string>{"invalid operator ID"});
    EXPECT_EQ(Info(1).messages, std::vector<std::string>{"invalid operator ID"});
}

TEST_F(OperatorCommandsTest, FullRegistryDeletesTheNewOperator) {
    // With 1024 slots and identifiers from 1, these 1023 inserts take every identifier, so the
    // build can get none.
    for (long i = 1; i <= 1023; ++i) gOperatorList->Insert(nullptr);  // issue every identifier
    const CallResult result = NewSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.messages, std::vector<std::string>{"ID list is full"});
}

// ---------------------------------------------------------------- VInfo

TEST_F(OperatorCommandsTest, InfoOfAFreshProgramIsEmpty) {
    // Functions, operators and a third list, all empty.
    EXPECT_EQ(CallNoArguments(VInfo).text(), "{{}, {}, {}}");
}

// After function 2 is removed and operator 1 disposed, only functions 1 and 3 and operator 2 are
// listed. {2, 3, 4} becomes {4, 3, 2} and {1, 2, 3, 4} becomes {4, 3, 2, 1}.
TEST_F(OperatorCommandsTest, InfoListsLiveObjectsInIdentifierOrder) {
    AddFunction({2, 3, 4}, std::vector<float>(24, 0.0f));
    const long second = AddFunction({1, 5}, std::vector<float>(5, 0.0f));
    AddFunction({1, 2, 3, 4}, std::vector<float>(24, 0.0f));
    delete gFunctionList->Remove(second);
    ASSERT_FALSE(NewSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f).failed());
    // Operator 2 refers to function 3, with mass 2.
    ASSERT_FALSE(NewSchroedinger2D(3, 0, 0, 2.0f, 1.0f, 1.0f).failed());
    ASSERT_FALSE(Dispose(1).failed());

    EXPECT_EQ(CallNoArguments(VInfo).text(),
              "{{{VFunctionObject[1], {4, 3, 2}}, {VFunctionObject[3], {4, 3, 2, 1}}}, "
              "{{VOperatorObject[2], {Type -> Schroedinger2D, ScalarPotential -> VFunctionObject[3], "
              "VectorPotential -> None, Domain -> None, Mass -> 2., Charge -> 1., Units -> 1.}}}, {}}");
}

}  // namespace
