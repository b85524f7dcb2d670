// A grid function: the values of all components on a regular grid.
//
// Storage is component-first: plane k holds component k over the whole grid,
// the innermost grid dimension running fastest, exactly as the values arrive
// on the link. A complex component is its real plane followed by its
// imaginary plane.
#pragma once

class TFunction {
public:
    TFunction();
    ~TFunction();
    TFunction(const TFunction&) = delete;
    TFunction& operator=(const TFunction&) = delete;

    // Shape tests: all arguments 0 takes the grid sizes, innermost first;
    // otherwise they are compared with the grid sizes.
    bool IsFunction1D(long& n) const;
    bool IsFunction2D(long& n1, long& n2) const;
    bool IsFunction3D(long& n1, long& n2, long& n3) const;

    // Kind tests look at the component count alone and hand out plane starts.
    bool IsFunctionR(float*& p0) const;
    bool IsFunctionR2(float*& p0, float*& p1) const;
    bool IsFunctionR3(float*& p0, float*& p1, float*& p2) const;
    bool IsFunctionR4(float*& p0, float*& p1, float*& p2, float*& p3) const;
    bool IsFunctionC(float*& re, float*& im) const;
    bool IsFunctionC2(float*& re0, float*& im0, float*& re1, float*& im1) const;
    bool IsFunctionC4(float*& re0, float*& im0, float*& re1, float*& im1,
                      float*& re2, float*& im2, float*& re3, float*& im3) const;

    long UpdateWindow();
    void SwapArrayPointers(TFunction* other);
    long Copy(const TFunction* source);

    long PutArray();
    long PutInfo();
    long GetArray();

    // Image renderers of a two-dimensional function.
    long PutAbs();
    long PutGray();
    long PutColor();
    long PutRedBlue();
    long PutBlackWhite();

    long fIdentifier;     // issued by the function registry; 0 when unregistered
    float* fData;         // owned
    long* fDimensions;    // owned; entry 0 is the component count, then outermost first
    const char** fHeads;  // not owned; null means List at every level
    long fDepth;          // entries of fDimensions in use
};
