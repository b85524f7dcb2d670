// The fields that the six two- and three-dimensional operators share, in
// their memory order, and the description they all write.
#pragma once

struct TOperatorParameters {
    long scalar;  // function identifiers, 0 for none
    long vector;
    long domain;
    float charge;
    float mass;
    float units;  // grid spacing h
};

enum class TRealWriter { Double, Real32 };

// Writes {Type -> type, ScalarPotential -> ..., ..., Units -> ...} on stdlink; 0.
long PutOperatorRules(const char* type, const TOperatorParameters& parameters, TRealWriter writer);
