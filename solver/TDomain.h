// The domain mask of one time evolution: one byte per grid point, 0xFF inside.
//
// The outermost layer of the grid is always outside, so a kernel may read the
// neighbours of every inside point without bounds tests.
#pragma once

class TDomain {
public:
    TDomain();
    ~TDomain();
    TDomain(const TDomain&) = delete;
    TDomain& operator=(const TDomain&) = delete;

    // 0 when built; 1 after "out of memory" was reported on stdlink.
    long InitPlain2D(unsigned char*& maskOut, const float* domain, long n1, long n2);
    long InitPlain3D(unsigned char*& maskOut, const float* domain, long n1, long n2, long n3);

    // Set every plane to +0 where the mask byte is 0.
    void ClearC(float* p0, float* p1, long n) const;
    void ClearC2(float* p0, float* p1, float* p2, float* p3, long n) const;
    void ClearC4(float* p0, float* p1, float* p2, float* p3,
                 float* p4, float* p5, float* p6, float* p7, long n) const;

    unsigned char* mask;
};
