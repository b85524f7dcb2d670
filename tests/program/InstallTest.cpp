// What the installation tells the host, in order.
#include <string>
#include <vector>

#include "MathStubs.h"
#include "ProgramLink.h"

namespace {

using InstallTest = ProgramLink;

// The banner follows the build's predefined macros. macOS is checked first, any other x86-64 build
// counts as Linux x86_64, and everything else as plain Linux. Each string is the quoted text of a
// Print command, so its inner quotes are escaped twice.
std::string ExpectedBanner() {
#if defined(__APPLE__)
    return "\"Print[\\\"Velmora 1.2 macOS x86_64\\\"];\"";
#elif defined(__x86_64__)
    return "\"Print[\\\"Velmora 1.2 Linux x86_64\\\"];\"";
#else
    return "\"Print[\\\"Velmora 1.2 Linux\\\"];\"";
#endif
}

// The expected expressions in the order MLInstall writes them. Each definition's last argument is
// its index, 0 to 19, which a later CallPacket names.
std::vector<std::string> ExpectedInstallation() {
    // The six two- and three-dimensional operators share this pattern and template; only the head
    // differs.
    const std::string operatorPattern = "[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]";
    const std::string operatorTemplate = "\"{ scalar, vector, domain, mass, charge, units }\"";
    // Builds DefineExternal["pattern",template,index] as ReadExpression prints it. The pattern
    // gets its quotes here; the template arrives already quoted.
    auto define = [](const std::string& pattern, const std::string& argumentTemplate, int index) {
        return "DefineExternal[\"" + pattern + "\"," + argumentTemplate + "," + std::to_string(index) + "]";
    };
    return {
        ExpectedBanner(),
        "\"Velmora::err = \\\"`1`.\\\";\"",
        define("VNewFunction[ arrays__ ]", "\"{ { arrays } }\"", 0),
        define("VDisposeFunction[ function_ ]", "\"{ function }\"", 1),
        define("VGetArray[ function_ ]", "\"{ function }\"", 2),
        define("VGetFunctionInfo[ function_ ]", "\"{ function }\"", 3),
        define("VGetColorArray[ function_ ]", "\"{ function }\"", 4),
        define("VGetGrayArray[ function_ ]", "\"{ function }\"", 5),
        define("VGetRedBlueArray[ function_ ]", "\"{ function }\"", 6),
        define("VGetBlackWhiteArray[ function_ ]", "\"{ function }\"", 7),
        define("VGetAbsArray[ function_ ]", "\"{ function }\"", 8),
        define("VInfo[ ]", "\"{ }\"", 9),
        define("VSchroedinger1D[scalar_:None,mass_,dx_]", "\"{ scalar, mass, dx  }\"", 10),
        define("VSchroedinger2D" + operatorPattern, operatorTemplate, 11),
        define("VSchroedinger3D" + operatorPattern, operatorTemplate, 12),
        define("VPauli2D" + operatorPattern, operatorTemplate, 13),
        define("VPauli3D" + operatorPattern, operatorTemplate, 14),
        define("VDirac2D" + operatorPattern, operatorTemplate, 15),
        define("VDirac3D" + operatorPattern, operatorTemplate, 16),
        define("VDisposeOperator[ operator_ ]", "\"{ operator }\"", 17),
        define("VGetOperatorInfo[ operator_ ]", "\"{ operator }\"", 18),
        define("VTimeEvolution[ operator_, function_, timestep_, fractal_:4, steps_:1 ]",
               "\"{ operator, function, timestep, fractal, steps }\"", 19),
        "End",
    };
}

TEST_F(InstallTest, BannerMessageDefinitionTwentyDefinitionsThenEnd) {
    // MLInstall returns nonzero on success. The loop then reads one expression per expected entry,
    // so a missing or reordered one shows as a mismatch.
    ASSERT_NE(MLInstall(program), 0);
    for (const std::string& expected : ExpectedInstallation()) EXPECT_EQ(ReadExpression(host), expected);
}

TEST_F(InstallTest, EvaluationStringGroupsBeyondTheTableWriteNothing) {
    // Only group 1 exists. Groups 2 and 7 return 0, and group 1 writes the message definition,
    // which reaches the host only after the flush.
    EXPECT_EQ(_doevalstr(program, 2), 0);
    EXPECT_EQ(_doevalstr(program, 7), 0);
    EXPECT_NE(_doevalstr(program, 1), 0);
    MLFlush(program);
    EXPECT_EQ(ReadExpression(host), "\"Velmora::err = \\\"`1`.\\\";\"");
}

TEST_F(InstallTest, InstallationOnABrokenLinkFails) {
    // With the host's end already closed, installation is expected to report failure by returning
    // 0.
    CloseHost();
    EXPECT_EQ(MLInstall(program), 0);
}

}  // namespace
