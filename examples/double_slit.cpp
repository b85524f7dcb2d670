// The main job: a Gaussian wave packet runs into a wall with two slits and
// interferes behind it. The engine is driven through the host stand-in exactly
// as a notebook drives it: Install, VNewFunction, VSchroedinger2D,
// VTimeEvolution and VGetColorArray, whose colour directives become PNG frames.
//
//   double_slit <path to Velmora> <output folder> [frames] [steps per frame]
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Expr.h"
#include "InstalledProgram.h"
#include "PngImage.h"

namespace {

const int kSize = 256;          // grid points along x and y, spacing 1
const double kStartX = 60;      // packet centre
const double kStartY = 128;
const double kWidth = 10;       // packet standard deviation of |psi|^2 is kWidth / sqrt(2)
const double kMomentum = 1.0;   // along +x: about 6 points a wavelength
const double kAmplitude = 2.0;  // bright enough to see the fringes after the slits
// The wall fills columns 120 to 123 on every row outside the slits.
const int kWallX = 120;
const int kWallThickness = 4;
// With half width 4 and a strict comparison, each slit spans seven rows: 113 to 119 and 137 to
// 143.
const int kSlitCentres[2] = {116, 140};
const int kSlitHalfWidth = 4;
// Sent to VTimeEvolution as a 32-bit real. Each frame adds stepsPerFrame * kTimeStep to the
// printed time, so frame 3 at 20 steps shows t = 30.0.
const float kTimeStep = 0.5f;

// Turns a flat row-major vector of at least kSize * kSize values into a List of kSize row Lists.
// Row y holds values[y * kSize] through values[y * kSize + kSize - 1], so the outer index is y.
// The rows are ordinary compounds, not packed lists.
Expr Matrix(const std::vector<double>& values) {
    std::vector<Expr> rows;
    rows.reserve(kSize);
    for (int y = 0; y < kSize; ++y) {
        std::vector<Expr> row;
        row.reserve(kSize);
        for (int x = 0; x < kSize; ++x) row.push_back(Expr::Real(values[y * kSize + x]));
        rows.push_back(Expr::Function("List", std::move(row)));
    }
    return Expr::Function("List", std::move(rows));
}

// True when row y lies within either slit, which leaves the wall open there.
bool InSlit(int y) {
    for (int centre : kSlitCentres) {
        if (abs(y - centre) < kSlitHalfWidth) return true;
    }
    return false;
}

// Holds the installed program and the error string that Call and WriteFrame fill and main prints.
struct Session {
    InstalledProgram program;
    std::string error;

    // A call whose answer must not be $Failed; prints why it failed otherwise.
    bool Call(const char* name, std::vector<Expr> arguments, Expr& result) {
        // Events gathered during the call are printed to stderr before the status is checked, so
        // they appear even when the call fails.
        InstalledProgram::CallResult status = program.Call(name, arguments, result, error);
        for (const InstalledProgram::Event& event : program.TakeEvents()) fprintf(stderr, "%s\n", event.text.c_str());
        if (status != InstalledProgram::CallResult::Answered) {
            fprintf(stderr, "%s: %s\n", name, error.empty() ? "not installed" : error.c_str());
            return false;
        }
        if (result.isSymbol("$Failed")) {
            fprintf(stderr, "%s failed\n", name);
            return false;
        }
        return true;
    }
};

// Needs a kSize-long List of rows, each holding kSize RGBColor[r, g, b] directives. Any other
// head, or a directive without exactly three parts, sets error and returns before anything is
// written. Row y lands on image row kSize - 1 - y, so y = 0 becomes row 255.
bool WriteFrame(const Expr& colours, const std::string& path, std::string& error) {
    if (!colours.hasHead("List", kSize)) {
        // Only the first 200 characters of the answer go into the message, so a large wrong answer
        // can't flood the output.
        error = "VGetColorArray gave no image: " + colours.inputForm().substr(0, 200);
        return false;
    }
    PngImage image(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        const Expr& row = colours[y];
        for (int x = 0; x < kSize; ++x) {
            const Expr& c = row[x];
            if (!c.hasHead("RGBColor", 3)) {
                error = "unexpected colour directive " + c.inputForm();
                return false;
            }
            // Row 0 is y = 0; draw it at the bottom, as ListDensityPlot does.
            image.SetPixel(x, kSize - 1 - y, c[0].real(), c[1].real(), c[2].real());
        }
    }
    return image.Write(path, error);
}

// Adds the square of every number three levels down: each top-level item, each row in it, each
// value in the row. Packed rows are unpacked into items the first time they are walked.
double Norm(const Expr& array) {
    double sum = 0;
    for (size_t k = 0; k < array.length(); ++k) {
        for (const Expr& row : array[k].arguments()) {
            for (const Expr& v : row.arguments()) sum += v.real() * v.real();
        }
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <path to Velmora> <output folder> [frames] [steps per frame]\n", argv[0]);
        return 2;
    }
    const std::string programPath = argv[1];
    const std::string folder = argv[2];
    // atoi gives 0 for text that isn't a number, and the check below rejects that. The defaults
    // are 24 frames of 20 steps.
    const int frames = argc > 3 ? atoi(argv[3]) : 24;
    const int stepsPerFrame = argc > 4 ? atoi(argv[4]) : 20;
    if (frames < 1 || stepsPerFrame < 1) {
        fprintf(stderr, "frames and steps per frame must be positive\n");
        return 2;
    }
    // An existing folder is accepted, so a rerun writes into the same folder.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot create %s\n", folder.c_str());
        return 1;
    }

    Session s;
    if (!s.program.Install(programPath, s.error)) {
        fprintf(stderr, "Install failed: %s\n", s.error.c_str());
        return 1;
    }
    // Installation events go to stdout, while Session::Call sends the events of each call to
    // stderr.
    for (const InstalledProgram::Event& event : s.program.TakeEvents()) printf("%s\n", event.text.c_str());

    std::vector<double> re(kSize * kSize), im(kSize * kSize), domain(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double dx = x - kStartX, dy = y - kStartY;
            // At the centre (60, 128) the envelope equals kAmplitude, 2. At 20 points out, twice
            // kWidth, it is 2 * exp(-1), about 0.74.
            const double envelope = kAmplitude * exp(-(dx * dx + dy * dy) / (4 * kWidth * kWidth));
            // The cos and sin factors make the wave e^(i k x), which sends the packet toward +x
            // and the wall at x = 120.
            re[y * kSize + x] = envelope * cos(kMomentum * x);
            im[y * kSize + x] = envelope * sin(kMomentum * x);
            // Wall cells get 0 in domain and every other cell gets 1.
            const bool wall = x >= kWallX && x < kWallX + kWallThickness && !InSlit(y);
            domain[y * kSize + x] = wall ? 0.0 : 1.0;
        }
    }

    Expr psi, wall, op, answer;
    // psi is made from the real matrix, then the imaginary one. Each answer is passed back
    // unchanged in later calls.
    if (!s.Call("VNewFunction", {Matrix(re), Matrix(im)}, psi)) return 1;
    if (!s.Call("VNewFunction", {Matrix(domain)}, wall)) return 1;
    if (!s.Call("VSchroedinger2D", {Expr::Symbol("None"), Expr::Symbol("None"), wall}, op)) return 1;
    if (!s.Call("VGetOperatorInfo", {op}, answer)) return 1;
    printf("operator %s\n", answer.inputForm().c_str());

    // Frame 0 shows the starting state before any evolution, so frames + 1 files are written:
    // frame-000 through frame-024 by default.
    for (int frame = 0; frame <= frames; ++frame) {
        if (frame > 0) {
            // The arguments are the operator, psi, the time step as a 32-bit real, the integer 4,
            // and the step count.
            std::vector<Expr> arguments = {op, psi, Expr::Real(kTimeStep, 32), Expr::Integer(4),
                                           Expr::Integer(stepsPerFrame)};
            if (!s.Call("VTimeEvolution", arguments, answer)) return 1;
        }
        Expr colours, values;
        if (!s.Call("VGetColorArray", {psi}, colours)) return 1;
        if (!s.Call("VGetArray", {psi}, values)) return 1;
        char name[64];
        // %03d pads to three digits, so frame 7 becomes /frame-007.png. Numbers past 999 simply
        // get wider.
        snprintf(name, sizeof name, "/frame-%03d.png", frame);
        const std::string path = folder + name;
        if (!WriteFrame(colours, path, s.error)) {
            fprintf(stderr, "%s\n", s.error.c_str());
            return 1;
        }
        printf("frame %3d/%d  t = %6.1f  norm = %.6f  %s\n", frame, frames,
               frame * stepsPerFrame * static_cast<double>(kTimeStep), Norm(values), path.c_str());
        fflush(stdout);
    }

    // A nonzero status from Uninstall is treated as failure, even after every frame was written.
    const int status = s.program.Uninstall(s.error);
    if (status != 0) {
        fprintf(stderr, "the program ended with status %d %s\n", status, s.error.c_str());
        return 1;
    }
    printf("%d frames in %s\n", frames + 1, folder.c_str());
    return 0;
}
