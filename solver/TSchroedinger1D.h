// The Schroedinger operator on a regular one-dimensional grid, advanced by
// implicit Crank-Nicolson steps, each solved by one tridiagonal elimination.
#pragma once

#include "TOperator.h"

class TSchroedinger1D : public TOperator {
public:
    TSchroedinger1D(long scalar, float mass, float dx);

    // The order is accepted and not used; no yield, no abort test.
    long TimeEvolution(TFunction* function, float timeStep, long order, long steps) override;
    long PutInfo() override;

    long fScalar;            // identifier of the complex scalar potential, 0 for none
    float fHalfInverseMass;  // 1 / (mass + mass); the mass itself is not kept
    float fUnits;            // grid spacing dx
};
