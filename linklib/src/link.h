// The link object shared by the library's source files. Nothing here is part
// of the public interface: mathlink.h is.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>

#include "channel.h"
#include "errors.h"
#include "mathlink.h"
#include "wire.h"

// A compound element as the reader sees it before consuming it.
struct ElementHeader {
    uint8_t tag = 0;          // wire::Tag, or 0 for a leaf inside a packed array
    size_t headerSize = 0;    // bytes of the header in the input buffer
    uint64_t count = 0;       // function argument count / string length / array dim 0
    const char* name = nullptr;  // symbol name or head (in the input buffer, not terminated)
    uint32_t nameLength = 0;
    bool isVirtual = false;   // a list level inside a packed array being walked
};

// The state of a packed array being read element by element: frame t holds
// the elements still to come in the open list of level t.
struct ArrayWalk {
    bool active = false;
    int depth = 0;
    int top = -1;
    uint64_t dims[wire::kMaxArrayDepth];
    uint64_t remaining[wire::kMaxArrayDepth];
    uint64_t leavesPer[wire::kMaxArrayDepth + 1];  // leaves under one element of level k
    uint32_t headOffset[wire::kMaxArrayDepth];
    uint32_t headLength[wire::kMaxArrayDepth];
    char* heads = nullptr;  // all head names, back to back
    uint32_t headsCapacity = 0;
};

enum class LinkMode { kPair, kConnect, kListen, kLaunch, kMemory };
enum class LinkProtocol { kLocal, kTcp };

struct MLinkRecord {
    MLEnvironment environment = nullptr;
    LinkMode mode = LinkMode::kPair;
    LinkProtocol protocol = LinkProtocol::kLocal;

    // Transport. The data path is used by the caller's thread only.
    Channel* data = nullptr;
    int listenFd = -1;          // listen and launch links until MLConnect accepts
    int messageFd = -1;         // out-of-band messages
    bool connected = false;
    char name[256] = {0};       // what a peer connects to
    char socketPath[256] = {0}; // local socket to unlink at close
    char privateDirectory[256] = {0};  // directory to remove at close (launch)
    pid_t child = 0;
    char connectHost[256] = {0};
    int connectPort = 0;

    // Input.
    unsigned char* in = nullptr;
    size_t inCapacity = 0;
    size_t inBegin = 0;
    size_t inEnd = 0;
    bool inPacket = false;
    uint64_t owed = 0;          // elements still to come in open compounds
    ArrayWalk array;
    // A run of leaves of the innermost list that MLGetFloat may read without
    // bookkeeping: [leafStart, leafLimit) in the input buffer; the list's
    // remaining count is brought up to date by ReaderSettleLeaves.
    size_t leafStart = 0;
    size_t leafLimit = 0;
    float* spareArray = nullptr;  // the last array block released, kept for the next bulk read

    // Output.
    unsigned char* out = nullptr;
    size_t outCapacity = 0;
    size_t outLength = 0;
    uint64_t outOwed = 0;
    bool stringAnnounced = false;  // MLPutNext(34) seen, no piece yet
    uint64_t stringLeft = 0;       // bytes still owed by MLPut8BitCharacters
    bool stringOpen = false;

    // Errors: code 0 is none; a dead link stays in error.
    int error = 0;
    bool dead = false;
    char errorText[320] = {0};

    // Messages and yield.
    std::atomic<MLMessageHandlerType> handler{nullptr};
    std::atomic<MLYieldFunctionType> yield{nullptr};
    std::mutex messageSendLock;
    pthread_t messageThread;
    bool messageThreadRunning = false;
    std::atomic<bool> messageLoopEnded{false};
    int wakePipe[2] = {-1, -1};
    // Set by the message thread when the message connection ends; MLError
    // turns it into a dead link on the caller's thread once what the peer
    // sent before it went has been read.
    std::atomic<bool> peerGone{false};
    // Written once by the message thread after a terminate has been handed to
    // the handler, and never drained: from then on a wait for the next packet
    // fails instead (see ReaderFill).
    int stopPipe[2] = {-1, -1};
    std::atomic<bool> stopSignalled{false};
};

// How long each handshake step waits for the peer (open.cpp); 10 s, tests
// shorten it.
extern int gHandshakeTimeoutMs;

// Link internals used across files.
bool LinkAllocateBuffers(MLink* link);
void LinkSetError(MLink* link, int code, const char* detail = nullptr);
void LinkSetDead(MLink* link, int code, const char* detail = nullptr);
// Whether bytes the peer sent are still unread: buffered or waiting on the
// data connection, ends of packets aside.
bool LinkInputPending(MLink* link);
bool LinkEnsureConnected(MLink* link);
bool LinkFlushOutput(MLink* link);
// Creates a link over bytes in memory (decoder fuzzing and tests); writes are
// kept and can be looked at with LinkMemoryOutput.
MLink* LinkOpenMemory(const unsigned char* data, size_t size);
const unsigned char* LinkMemoryOutput(MLink* link, size_t* size);
void LinkDestroy(MLink* link);

// Storage of arrays handed out by MLGetReal32Array (transfer.cpp).
float* ArrayBlockGrow(float* data, size_t capacity);
size_t ArrayBlockCapacity(const float* data);
void ArrayBlockFree(float* data);

// Message thread (messages.cpp).
bool MessagesStart(MLink* link);
void MessagesStop(MLink* link);
// Called when the data connection has ended: gives the message thread a
// moment to deliver what the peer sent before it went.
void MessagesSettle(MLink* link);
