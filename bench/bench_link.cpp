// Link throughput for the arrays that dominate Velmora's traffic: a 1024 x
// 1024 complex function (2 * 2^20 floats, 8 MiB).
//   HostToProgramLeafByLeaf: a packed array written with MLPutFloatArray from
//       floats, read leaf by leaf as the program's array reader does
//       (MLGetType / MLCheckFunction / MLGetFloat): the link alone;
//   HostToProgram_VelmoraHostPath: what velmora-host does for VNewFunction:
//       a packed list of doubles (as Table builds it) written by the host's
//       PutExpr (rounded to floats, one packed array), read by the same
//       leaf-by-leaf reader;
//   ProgramToHostBulk: MLPutFloatArray, read in bulk with MLGetReal32Array:
//       the link alone;
//   ProgramToHost_VelmoraHostPath: the same array read by the host's GetExpr
//       into a packed list, as VGetArray's answer is read.
// Each is reported in bytes per second (of the floats) and as a ratio to a
// plain copy of the same bytes through the same kind of socket (socketpair
// write/read), measured in this run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Expr.h"
#include "LinkExpr.h"
#include "mathlink.h"

namespace {

constexpr long kN = 1024;
constexpr size_t kFloats = 2 * kN * kN;
constexpr size_t kBytes = kFloats * sizeof(float);

// Rates compare medians of per-iteration times: on a busy machine single
// iterations scatter widely, in the baseline as much as in the link.
double gPlainCopyRate = 0;  // bytes per second of the baseline

double MedianRate(std::vector<double>& seconds) {
    if (seconds.empty()) return 0;
    std::sort(seconds.begin(), seconds.end());
    return static_cast<double>(kBytes) / seconds[seconds.size() / 2];
}

std::vector<float> MakeFunction() {
    std::vector<float> values(kFloats);
    for (size_t i = 0; i < kFloats; ++i) values[i] = static_cast<float>(i % 977) * 0.125f;
    return values;
}

double PlainCopyOnce(int writeFd, int readFd, const std::vector<float>& values, std::vector<float>& into) {
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        const char* p = reinterpret_cast<const char*>(values.data());
        size_t left = kBytes;
        while (left > 0) {
            ssize_t n = write(writeFd, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    });
    char* p = reinterpret_cast<char*>(into.data());
    size_t left = kBytes;
    while (left > 0) {
        ssize_t n = read(readFd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    writer.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlainSocketCopy(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::vector<float> values = MakeFunction();
    std::vector<float> into(kFloats);
    std::vector<double> times;
    for (auto _ : state) {
        double t = PlainCopyOnce(fds[0], fds[1], values, into);
        times.push_back(t);
        state.SetIterationTime(t);
    }
    close(fds[0]);
    close(fds[1]);
    gPlainCopyRate = MedianRate(times);
    state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
}

// The baseline, if the plain copy benchmark was filtered out of this run.
double PlainCopyRate() {
    if (gPlainCopyRate > 0) return gPlainCopyRate;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    std::vector<float> values = MakeFunction();
    std::vector<float> into(kFloats);
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) times.push_back(PlainCopyOnce(fds[0], fds[1], values, into));
    close(fds[0]);
    close(fds[1]);
    gPlainCopyRate = MedianRate(times);
    return gPlainCopyRate;
}

// The program's nested-list reader: the first path by MLGetType, then every
// later list by MLCheckFunction, every leaf by MLGetFloat.
bool ReadList(MLink* link, float*& at, const long* dims, long depth, long level, bool firstPath) {
    long n;
    if (!firstPath && (!MLCheckFunction(link, "List", &n) || n != dims[level])) return false;
    for (long i = 0; i < dims[level]; ++i) {
        if (level == depth - 1) MLGetFloat(link, at++);
        else if (!ReadList(link, at, dims, depth, level + 1, firstPath && i == 0)) return false;
    }
    return true;
}

bool ReadLeafByLeaf(MLink* link, float* data) {
    long dims[16];
    long depth = 0;
    long n;
    while (MLGetType(link) == MLTypeFunction) {
        if (!MLCheckFunction(link, "List", &n) || depth == 15) return false;
        dims[depth++] = n;
    }
    float* at = data;
    return depth > 0 && ReadList(link, at, dims, depth, 0, true) && MLError(link) == 0;
}

// One packet per iteration over a pair: `send` writes it on the sending end
// on a thread of its own, as a peer would; `receive` reads it on the other
// end; both are timed. `check` then looks at what arrived, untimed.
template <typename Send, typename Receive, typename Check>
void MeasureTransfer(benchmark::State& state, bool fromHost, Send send, Receive receive, Check check) {
    MLEnvironment environment = MLInitialize(nullptr);
    MLink* host;
    MLink* program;
    if (!MLOpenPair(environment, &host, &program)) {
        state.SkipWithError("no pair");
        return;
    }
    MLink* from = fromHost ? host : program;
    MLink* to = fromHost ? program : host;
    std::vector<double> times;
    bool same = true;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool sent = false;
        std::thread writer([&] { sent = send(from) && MLEndPacket(from); });
        bool ok = MLNextPacket(to) == MLPacketReturn && receive(to);
        writer.join();
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(t);
        state.SetIterationTime(t);
        if (ok) same = same && check();
        MLNewPacket(to);
        if (!ok || !sent) {
            state.SkipWithError("send or read failed");
            break;
        }
    }
    if (!same) state.SkipWithError("data differ");
    state.counters["ratio_to_plain_copy"] = MedianRate(times) / PlainCopyRate();
    state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
    MLClose(host);
    MLClose(program);
    MLDeinitialize(environment);
}

const long kDims[3] = {2, kN, kN};

bool PutFloats(MLink* link, const std::vector<float>& values) {
    return MLPutFloatArray(link, values.data(), kDims, nullptr, 3) != 0;
}

void BM_HostToProgramLeafByLeaf(benchmark::State& state) {
    const std::vector<float> values = MakeFunction();
    std::vector<float> into(kFloats);
    MeasureTransfer(
        state, true, [&](MLink* host) { return PutFloats(host, values); },
        [&](MLink* program) { return ReadLeafByLeaf(program, into.data()); }, [&] { return into == values; });
}

void BM_HostToProgram_VelmoraHostPath(benchmark::State& state) {
    const std::vector<float> values = MakeFunction();
    const Expr list = Expr::PackedReals({2, kN, kN}, std::vector<double>(values.begin(), values.end()), 64);
    std::vector<float> into(kFloats);
    MeasureTransfer(
        state, true,
        [&](MLink* host) {
            std::string error;
            return PutExpr(host, list, error);
        },
        [&](MLink* program) { return ReadLeafByLeaf(program, into.data()); }, [&] { return into == values; });
}

void BM_ProgramToHostBulk(benchmark::State& state) {
    const std::vector<float> values = MakeFunction();
    float* data = nullptr;
    long* dimensions = nullptr;
    char** heads = nullptr;
    long depth = 0;
    MLink* reader = nullptr;
    MeasureTransfer(
        state, false, [&](MLink* program) { return PutFloats(program, values); },
        [&](MLink* host) {
            reader = host;
            return MLGetReal32Array(host, &data, &dimensions, &heads, &depth) != 0;
        },
        [&] {
            // Released after the comparison, to the link, which reuses the block.
            bool same = depth == 3 && memcmp(data, values.data(), kBytes) == 0;
            MLReleaseReal32Array(reader, data, dimensions, heads, depth);
            return same;
        });
}

void BM_ProgramToHost_VelmoraHostPath(benchmark::State& state) {
    const std::vector<float> values = MakeFunction();
    Expr result;
    MeasureTransfer(
        state, false, [&](MLink* program) { return PutFloats(program, values); },
        [&](MLink* host) {
            std::string error;
            return GetExpr(host, result, error) && result.packedFloats() != nullptr &&
                   result.packedCount() == kFloats;
        },
        [&] { return memcmp(result.packedFloats(), values.data(), kBytes) == 0; });
}

}  // namespace

BENCHMARK(BM_PlainSocketCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostToProgramLeafByLeaf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostToProgram_VelmoraHostPath)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramToHostBulk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramToHost_VelmoraHostPath)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
