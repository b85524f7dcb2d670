/*
 * Writes an operator's description as a list of seven rules. The list holds the type symbol, then
 * a handle or None for each of the three function identifiers, then mass, charge and units. The
 * caller chooses whether those reals go out in single or double precision.
 */
#include "TOperatorParameters.h"

#include "MathStubs.h"

namespace {

// Identifiers travel as platform longs, as in the handles the commands answer,
// so a stored identifier is described as it is, whatever its value.
void PutFunctionHandle(long identifier) {
    // Identifier 0 stands for an absent function.
    if (identifier == 0) {
        MLPutSymbol(stdlink, "None");
        return;
    }
    MLPutFunction(stdlink, "VFunctionObject", 1);
    MLPutLongInteger(stdlink, identifier);
}

// The value is widened to double either way; the writer only picks the link's real type.
void PutReal(float value, TRealWriter writer) {
    if (writer == TRealWriter::Real32) {
        MLPutReal32(stdlink, static_cast<double>(value));
    } else {
        MLPutDouble(stdlink, static_cast<double>(value));
    }
}

void PutRuleHead(const char* name) {
    MLPutFunction(stdlink, "Rule", 2);
    MLPutSymbol(stdlink, name);
}

}  // namespace

long PutOperatorRules(const char* type, const TOperatorParameters& parameters, TRealWriter writer) {
    // The count 7 must equal the number of rules written below.
    MLPutFunction(stdlink, "List", 7);
    PutRuleHead("Type");
    MLPutSymbol(stdlink, type);
    PutRuleHead("ScalarPotential");
    PutFunctionHandle(parameters.scalar);
    PutRuleHead("VectorPotential");
    PutFunctionHandle(parameters.vector);
    PutRuleHead("Domain");
    PutFunctionHandle(parameters.domain);
    // Mass is written before charge, although the struct stores charge first.
    PutRuleHead("Mass");
    PutReal(parameters.mass, writer);
    PutRuleHead("Charge");
    PutReal(parameters.charge, writer);
    PutRuleHead("Units");
    PutReal(parameters.units, writer);
    return 0;
}
