// The time-evolution driver shared by the six two- and three-dimensional
// operators: checks, domain mask, zeroing, the step-splitting loop with its
// plane exchanges, yield and abort. Each class supplies its settings row and a
// function that calls its Kernel in the class's own argument order.
#pragma once

class TFunction;
class TOperator;

struct TEvolutionSettings {
    int gridDimensions;        // 2 or 3
    const char* gridText;      // "two-dimensional wavefunction expected", ...
    int waveComponents;        // 2 (C), 4 (C2) or 8 (C4)
    const char* waveText;      // "complex wavefunction expected", ...
    int vectorComponents;      // 2 (R2), 3 (R3) or 4 (R4)
    const char* vectorText;    // "vector potential is not R2-valued", ...
};

// Everything one kernel call may need; planes of absent functions are null.
struct TSubstep {
    float* src[8];
    float* dst[8];
    float* Vre;
    float* Vim;
    float* A[4];
    const unsigned char* mask;
    float a;
    float b;
    long N1;
    long N2;
    long N3;  // 0 in two dimensions
};

typedef void (*TKernelCall)(const TOperator* op, const TSubstep& substep);

// Runs the driver and writes the answer of the call; 0 after Null, else 1.
long EvolveBySplitting(const TEvolutionSettings& settings, const TOperator* op,
                       long scalar, long vector, long domain, TKernelCall kernel,
                       TFunction* function, float timeStep, long order, long steps);
