// The calls a user makes through velmora-host on a 2048 x 2048 complex
// function, timed whole, as the user waits for them: the host's evaluation,
// the link both ways and the program's share, with the result assigned
// (x = ...;). The program is the one built with this tree.
//   f = VNewFunction[re, im];  sends 2 * 2048^2 reals
//   x = VGetArray[f];          reads 2 * 2048^2 reals back
//   c = VGetColorArray[f];     reads 2048^2 RGBColor[r, g, b]
// Each reports its median seconds and, as ratio_to_plain_copy, the rate of a
// plain copy of the same number of 32-bit floats through a socketpair
// (write/read), measured in this run, divided into the call's: 1 would be a
// call as fast as moving its floats once. ProgramOnly_GetColorArray2048 is
// the program's and the link's share of that call, its answer left unread.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Allocator.h"
#include "HostInterpreter.h"
#include "InstalledProgram.h"

namespace {

constexpr long kN = 2048;

double Median(std::vector<double> seconds) {
    if (seconds.empty()) return 0;
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// Median seconds to copy that many floats through a socketpair.
double PlainCopySeconds(size_t floats) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    const size_t bytes = floats * sizeof(float);
    std::vector<char> from(bytes, 1);
    std::vector<char> into(bytes);
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            size_t done = 0;
            while (done < bytes) {
                ssize_t n = write(fds[0], from.data() + done, bytes - done);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
        });
        size_t done = 0;
        while (done < bytes) {
            ssize_t n = read(fds[1], into.data() + done, bytes - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        writer.join();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    close(fds[0]);
    close(fds[1]);
    return Median(times);
}

// One velmora-host session with the program installed and the two parts of
// the function built, kept for the whole run.
class Session {
public:
    Session() : interpreter_([this](const std::string& line) { output_.push_back(line); }) {
        Run("link = Install[\"" VELMORA_PROGRAM "\"];");
        Run("re = Table[Range[0.5, 1024., 0.5], {" + std::to_string(kN) + "}];");
        Run("im = Table[Range[-1024., -0.5, 0.5], {" + std::to_string(kN) + "}];");
        Run("f = VNewFunction[re, im];");
        ready_ = output_.empty();
    }
    bool ready() const { return ready_; }
    // Seconds to evaluate the input; false when it showed anything (a message).
    bool Time(const std::string& input, double& seconds) {
        auto start = std::chrono::steady_clock::now();
        Run(input);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return output_.empty();
    }
    void Run(const std::string& input) {
        output_.clear();
        bool incomplete = false;
        interpreter_.EvaluateInput(input, incomplete);
    }

private:
    std::vector<std::string> output_;
    HostInterpreter interpreter_;
    bool ready_ = false;
};

Session* TheSession() {
    static bool tuned = (KeepFreedMemoryForLargeArrays(), true);  // as velmora-host does
    (void)tuned;
    static std::unique_ptr<Session> session(new Session);
    return session.get();
}

void TimeCall(benchmark::State& state, const std::string& call, const std::string& after, size_t floats) {
    Session* session = TheSession();
    if (!session->ready()) {
        state.SkipWithError("the program could not be installed or the function built");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        double seconds = 0;
        if (!session->Time(call, seconds)) {
            state.SkipWithError("the call showed a message");
            break;
        }
        times.push_back(seconds);
        state.SetIterationTime(seconds);
        if (!after.empty()) {
            state.PauseTiming();
            session->Run(after);
            state.ResumeTiming();
        }
    }
    state.counters["median_s"] = Median(times);
    const double copy = PlainCopySeconds(floats);
    if (!times.empty() && Median(times) > 0) state.counters["ratio_to_plain_copy"] = copy / Median(times);
}

void BM_VelmoraHost_NewFunction2048(benchmark::State& state) {
    TimeCall(state, "g = VNewFunction[re, im];", "VDisposeFunction[g];", 2 * kN * kN);
}

void BM_VelmoraHost_GetArray2048(benchmark::State& state) {
    TimeCall(state, "x = VGetArray[f];", "", 2 * kN * kN);
}

void BM_VelmoraHost_GetColorArray2048(benchmark::State& state) {
    TimeCall(state, "c = VGetColorArray[f];", "", 3 * kN * kN);
}

// The program's and the link's share of VGetColorArray alone: the same call
// packet, its answer discarded unread. What the host adds is the difference.
void BM_ProgramOnly_GetColorArray2048(benchmark::State& state) {
    InstalledProgram program;
    std::string error;
    Expr f;
    std::vector<double> values(kN * kN, 0.25);
    const Expr part = Expr::PackedReals({kN, kN}, values, 64);
    if (!program.Install(VELMORA_PROGRAM, error) ||
        program.Call("VNewFunction", {part, part}, f, error) != InstalledProgram::CallResult::Answered) {
        state.SkipWithError("the program could not be installed or the function built");
        return;
    }
    int index = -1;
    for (const ExternalDefinition& d : program.definitions()) {
        if (d.name() == "VGetColorArray") index = d.index();
    }
    const Expr packet = Expr::Function("CallPacket", {Expr::Integer(index), Expr::Function("List", {f})});
    std::vector<double> times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const bool ok = program.WritePacket(packet, error) && program.WaitReadable(60000) &&
                        MLNextPacket(program.link()) == MLPacketReturn && MLNewPacket(program.link());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("the call failed");
            break;
        }
        times.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["median_s"] = Median(times);
    program.Uninstall(error);
}

}  // namespace

BENCHMARK(BM_VelmoraHost_NewFunction2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VelmoraHost_GetArray2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VelmoraHost_GetColorArray2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProgramOnly_GetColorArray2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
