// The three-dimensional operator through its commands: construction,
// description, the driver's settings row and small-grid behaviour.
#include <gtest/gtest.h>

#include <vector>

#include "FloatBits.h"
#include "OperatorLinkTest.h"
#include "TSchroedinger3D.h"

using testsupport::Bits;
using testsupport::FirstBitDifference;

namespace {

// Fixture for the three-dimensional operator, with a helper that builds uniform complex grids and
// one that asks the driver to describe an operator.
class Schroedinger3DTest : public optest::OperatorLinkTest {
protected:
    // A complex function on an n3 x n2 x n1 grid (n1 innermost), all values v.
    long AddWave(long n1, long n2, long n3, float v) {
        // The dimensions give two components and then the grid sizes outermost first. The data
        // holds the real plane followed by the imaginary plane, so a 4 x 4 x 4 grid takes 2 * 64 =
        // 128 floats.
        return AddFunction({2, n3, n2, n1}, std::vector<float>(static_cast<size_t>(2 * n1 * n2 * n3), v));
    }
    optest::CallResult Describe(long id) {
        // The describe command takes a single argument, the operator handle VOperatorObject[id].
        return Call(VGetOperatorInfo, 1, [id](MLink* link) { optest::PutOperatorHandle(link, id); });
    }
};

TEST_F(Schroedinger3DTest, CommandBuildsAndDescribesTheOperator) {
    // The six arguments are the scalar potential handle, the vector potential (None here), the
    // domain handle, and then mass 2, charge 3 and units 0.1.
    const optest::CallResult r = Call(VSchroedinger3D, 6, [](MLink* link) {
        optest::PutFunctionHandle(link, 4);
        MLPutSymbol(link, "None");
        optest::PutFunctionHandle(link, 6);
        MLPutReal32(link, 2.0);
        MLPutReal32(link, 3.0);
        MLPutReal32(link, 0.1);
    });
    ASSERT_TRUE(r.messages.empty());
    // SetUp gives every test fresh registries, so the first operator inserted gets identifier 1.
    EXPECT_EQ(r.text(), "VOperatorObject[1]");
    const optest::CallResult info = Describe(1);
    ASSERT_TRUE(info.answer.hasHead("List", 7));
    EXPECT_EQ(info.answer[0].inputForm(), "Type -> Schroedinger3D");
    EXPECT_EQ(info.answer[1].inputForm(), "ScalarPotential -> VFunctionObject[4]");
    EXPECT_EQ(info.answer[2].inputForm(), "VectorPotential -> None");
    EXPECT_EQ(info.answer[3].inputForm(), "Domain -> VFunctionObject[6]");
    EXPECT_EQ(info.answer[4][1].real(), 2.0);
    EXPECT_EQ(info.answer[5][1].real(), 3.0);
    // The units go over the link as Real32, so they read back as the float nearest 0.1 widened to
    // double, not as 0.1 itself.
    EXPECT_EQ(info.answer[6][1].real(), 0.10000000149011612);

    // The sixth argument is a symbol where a real is expected, which must produce exactly one
    // failure message.
    const optest::CallResult bad = Call(VSchroedinger3D, 6, [](MLink* link) {
        for (int i = 0; i < 3; ++i) MLPutSymbol(link, "None");
        MLPutReal32(link, 1.0);
        MLPutReal32(link, 1.0);
        MLPutSymbol(link, "units");
    });
    ASSERT_EQ(bad.messages.size(), 1u);
    EXPECT_EQ(bad.messages[0], "real numbers for mass, charge and units expected");
}

// The class's row of the driver settings: its texts and kinds.
TEST_F(Schroedinger3DTest, SettingsRowTexts) {
    // Each invalid function is one shape away from valid. flat has only two grid sizes, spinor has
    // four components instead of two, and twoVector has two components where the vector potential
    // needs three.
    const long wave = AddWave(4, 4, 4, 1.0f);
    const long flat = AddFunction({2, 4, 4}, std::vector<float>(32, 1.0f));
    const long spinor = AddFunction({4, 4, 4, 4}, std::vector<float>(256, 1.0f));
    const long twoVector = AddWave(4, 4, 4, 0.5f);
    struct Case {
        long scalar, vector, function;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, flat, "three-dimensional wavefunction expected"},
        {0, 0, spinor, "complex wavefunction expected"},
        {0, twoVector, wave, "vector potential is not R3-valued"},
        {spinor, 0, wave, "scalar potential is not C-valued"},
    };
    for (const Case& c : cases) {
        // Each case builds its own operator; an argument of 0 stands for None, as in
        // PutHandleOrNone.
        const long op = AddOperator(new TSchroedinger3D(c.scalar, c.vector, 0, 1, 1, 1));
        const optest::CallResult r = Evolve(op, c.function, 0.1f, 4, 1);
        ASSERT_EQ(r.messages.size(), 1u) << c.text;
        EXPECT_EQ(r.messages[0], c.text);
    }
}

// No inside point when a dimension is below 3: the function ends all zero.
TEST_F(Schroedinger3DTest, ThinGridsEndAllZero) {
    // The sizes are n1, n2, n3 in that order. Any size below 3 leaves no point with a neighbour on
    // both sides along that axis, so no point is inside.
    const long sizes[][3] = {{2, 5, 5}, {5, 1, 5}, {5, 5, 2}, {1, 1, 1}};
    for (const auto& s : sizes) {
        const long f = AddWave(s[0], s[1], s[2], 0.75f);
        const long op = AddOperator(new TSchroedinger3D(0, 0, 0, 1, 1, 1));
        const optest::CallResult r = Evolve(op, f, 0.1f, 4, 2);
        EXPECT_EQ(r.text(), "Null");
        // Comparing bits accepts only +0.0; a -0.0 would fail.
        for (const float v : Values(f)) EXPECT_EQ(Bits(v), Bits(0.0f)) << s[0] << s[1] << s[2];
    }
}

// One step of order 1 is the explicit Euler substep followed by the array
// exchange: the function holds the kernel's result, the frame 0.
TEST_F(Schroedinger3DTest, OrderOneStepIsOneKernelCall) {
    // A 6 x 5 x 4 grid has 4 * 3 * 2 = 24 inside points.
    const long n1 = 6, n2 = 5, n3 = 4, n = n1 * n2 * n3;
    testsupport::TestRandom random(3);
    std::vector<float> start(static_cast<size_t>(2 * n));
    for (float& v : start) v = random.Uniform(-1.0f, 1.0f);
    const long f = AddFunction({2, n3, n2, n1}, start);
    TSchroedinger3D* op = new TSchroedinger3D(0, 0, 0, 0.9f, 1.0f, 0.8f);
    const long id = AddOperator(op);

    // This is the same mask the driver builds: 0 on the outermost layer, 0xFF inside, with no
    // holes.
    std::vector<unsigned char> mask(static_cast<size_t>(n), 0);
    std::vector<float> expect(static_cast<size_t>(2 * n), 0.0f);
    for (long z = 1; z < n3 - 1; ++z)
        for (long y = 1; y < n2 - 1; ++y)
            for (long x = 1; x < n1 - 1; ++x) mask[static_cast<size_t>((z * n2 + y) * n1 + x)] = 0xFF;
    // The input's frame points are zeroed in both planes, matching the frame of 0 the evolved
    // function ends with. expect starts all zero, so any point the kernel leaves untouched stays
    // 0.
    std::vector<float> framed = start;
    for (long p = 0; p < n; ++p) {
        if (mask[static_cast<size_t>(p)] == 0) framed[p] = framed[n + p] = 0.0f;
    }
    // The null pointers leave out every optional input, matching an operator built with no
    // potentials or domain.
    op->KernelPlain(framed.data(), framed.data() + n, expect.data(), expect.data() + n, nullptr,
                    nullptr, nullptr, nullptr, nullptr, mask.data(), 0.05f, 0.0f, n1, n2, n3);

    // One order-1 step with the same dt must reproduce the kernel's result bit for bit; -1 means
    // no element differs.
    EXPECT_EQ(Evolve(id, f, 0.05f, 1, 1).text(), "Null");
    EXPECT_EQ(FirstBitDifference(Values(f), expect), -1);
}

}  // namespace
