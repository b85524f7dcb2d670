// Abstract base of the evolution operators.
#pragma once

class TFunction;

class TOperator {
public:
    TOperator() = default;
    virtual ~TOperator() = default;
    TOperator(const TOperator&) = delete;
    TOperator& operator=(const TOperator&) = delete;

    // Advances the function in place and writes the whole answer of the call
    // on stdlink: Null (result 0), Abort[] or a failure report (result 1).
    virtual long TimeEvolution(TFunction* function, float timeStep, long order, long steps) = 0;
    // Writes the operator's description on stdlink; 0.
    virtual long PutInfo() = 0;

    // Coefficient pair j of the step-splitting scheme of the given order;
    // 1 (nothing written) when order > 31.
    long GetFractalNumber(long order, long j, float& re, float& im) const;

    long fIdentifier = 0;  // issued by the operator registry
};
