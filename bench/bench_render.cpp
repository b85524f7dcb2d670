// Read-back throughput of a 1024×1024 complex function through an in-process
// link: VGetArray and VGetColorArray answered on one end, the host end reading
// the array in bulk. The baseline is the link alone carrying an array of the
// same bytes (MLPutFloatArray against MLGetReal32Array), measured in the same
// run; each command's time is reported as a ratio to it.
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "MathLinkGlue.h"
#include "MathStubs.h"
#include "TFunction.h"
#include "mathlink.h"

namespace {

const long kSide = 1024;
const long kPoints = kSide * kSide;

struct Pair {
    MLEnvironment environment = nullptr;
    MLink* host = nullptr;
    MLink* program = nullptr;
    long id = 0;

    Pair() {
        if (gFunctionList == nullptr) {
            gFunctionList = new TList<TFunction>;
            gFunctionList->New(1024);
        }
        environment = MLInitialize(nullptr);
        MLOpenPair(environment, &host, &program);

        // A smooth wave packet with every phase and a range of moduli.
        TFunction* function = new TFunction;
        function->fDepth = 3;
        function->fDimensions = new long[3]{2, kSide, kSide};
        function->fData = new float[2 * kPoints];
        for (long y = 0; y < kSide; ++y)
            for (long x = 0; x < kSide; ++x) {
                const float u = (x - 512) / 128.0f, v = (y - 512) / 128.0f;
                const float amplitude = 2.0f * std::exp(-(u * u + v * v) / 4.0f);
                function->fData[y * kSide + x] = amplitude * std::cos(3.0f * u);
                function->fData[kPoints + y * kSide + x] = amplitude * std::sin(3.0f * u);
            }
        id = gFunctionList->Insert(function);
        function->fIdentifier = id;
    }

    ~Pair() {
        MLClose(host);
        MLClose(program);
        MLDeinitialize(environment);
    }

    // One call of the handler with the function's handle; the host end reads
    // the answer in one MLGetReal32Array. Returns false when anything failed.
    bool Call(void (*handler)()) {
        MLPutFunction(host, "CallPacket", 2);
        MLPutInteger(host, 0);
        MLPutFunction(host, "List", 1);
        MLPutFunction(host, "VFunctionObject", 1);
        MLPutLongInteger(host, id);
        MLEndPacket(host);
        MLFlush(host);

        std::thread answer([this, handler] {
            int index = 0;
            long length = 0;
            MLNextPacket(program);
            MLGetInteger(program, &index);
            MLCheckFunction(program, "List", &length);
            stdlink = program;
            handler();
            MLEndPacket(program);
            MLNewPacket(program);
            MLFlush(program);
        });
        const bool ok = ReadArray();
        answer.join();
        return ok;
    }

    // The link alone: the program end writes `floats` values, the host reads them.
    bool Transfer(const std::vector<float>& values, const std::vector<long>& dimensions,
                  const char** heads) {
        std::thread answer([&] {
            MLPutFloatArray(program, values.data(), dimensions.data(), heads,
                            static_cast<long>(dimensions.size()));
            MLEndPacket(program);
            MLFlush(program);
        });
        const bool ok = ReadArray();
        answer.join();
        return ok;
    }

    bool ReadArray() {
        if (MLNextPacket(host) != MLPacketReturn) return false;
        float* data = nullptr;
        long* dimensions = nullptr;
        char** heads = nullptr;
        long depth = 0;
        if (!MLGetReal32Array(host, &data, &dimensions, &heads, &depth)) return false;
        benchmark::DoNotOptimize(data[0]);
        MLReleaseReal32Array(host, data, dimensions, heads, depth);
        MLNewPacket(host);
        return true;
    }
};

void SetRates(benchmark::State& state, long bytesOut) {
    bench::SetItemRate(state, kPoints);
    state.SetBytesProcessed(state.iterations() * bytesOut);
}

void BM_Baseline_LinkOnly_Complex(benchmark::State& state) {
    Pair pair;
    const std::vector<float> values(2 * kPoints, 0.5f);
    for (auto _ : state)
        if (!pair.Transfer(values, {2, kSide, kSide}, nullptr)) state.SkipWithError("transfer failed");
    SetRates(state, 2 * kPoints * 4);
}

void BM_GetArray(benchmark::State& state) {
    Pair pair;
    for (auto _ : state)
        if (!pair.Call(VGetArray)) state.SkipWithError("VGetArray failed");
    SetRates(state, 2 * kPoints * 4);
}

void BM_Baseline_LinkOnly_Color(benchmark::State& state) {
    Pair pair;
    const std::vector<float> values(3 * kPoints, 0.5f);
    const char* heads[] = {"List", "List", "RGBColor"};
    for (auto _ : state)
        if (!pair.Transfer(values, {kSide, kSide, 3}, heads)) state.SkipWithError("transfer failed");
    SetRates(state, 3 * kPoints * 4);
}

void BM_GetColorArray(benchmark::State& state) {
    Pair pair;
    for (auto _ : state)
        if (!pair.Call(VGetColorArray)) state.SkipWithError("VGetColorArray failed");
    SetRates(state, 3 * kPoints * 4);
}

BENCHMARK(BM_Baseline_LinkOnly_Complex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetArray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LinkOnly_Color)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetColorArray)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints each command's time as a multiple of its link-only baseline's, from
// the fastest repetition of each.
class RatioReporter : public bench::FastestRunReporter {
public:
    RatioReporter() : FastestRunReporter(kRealTime, kFunctionName, OO_Tabular) {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        Ratio("BM_GetArray", "BM_Baseline_LinkOnly_Complex");
        Ratio("BM_GetColorArray", "BM_Baseline_LinkOnly_Color");
    }

private:
    void Ratio(const std::string& command, const std::string& baseline) {
        if (!Has(command) || !Has(baseline)) return;
        std::printf("%s / %s = %.2f\n", command.c_str(), baseline.c_str(), Seconds(command) / Seconds(baseline));
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
