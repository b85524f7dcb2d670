// The byte layout shared by both ends of a link: element tags, fixed-width
// little-endian encoding, the handshake record and the message record.
// docs/wire-format.md describes the same layout for writers of other peers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the wire codec copies raw little-endian words; add byte swapping for this target"
#endif

namespace wire {

// Element tags: the first byte of every element on the data connection.
enum Tag : uint8_t {
    kInteger = 0x49,   // 'I' int64
    kReal32 = 0x46,    // 'F' 4-byte IEEE single
    kReal64 = 0x44,    // 'D' 8-byte IEEE double
    kString = 0x53,    // 'S' uint64 length, bytes
    kSymbol = 0x59,    // 'Y' uint32 length, bytes
    kFunction = 0x43,  // 'C' uint64 argument count, uint32 head length, head bytes
    kArray32 = 0x41,   // 'A' uint8 depth, depth x (uint64 dim, uint32 head length, head), floats
    kEndPacket = 0x45  // 'E' nothing follows
};

// Limits that keep a hostile peer from making the reader allocate or loop
// beyond what it actually sent.
constexpr uint32_t kMaxNameLength = 1u << 20;   // symbol and head names
constexpr int kMaxArrayDepth = 64;
constexpr uint64_t kMaxCount = uint64_t(1) << 62;  // argument counts, array sizes

// Handshake: each end sends one record on each connection it opens or accepts.
constexpr uint32_t kMagic = 0x4B4E4C56;  // "VLNK" as little-endian bytes
constexpr uint16_t kVersion = 1;
enum ConnectionKind : uint8_t { kDataConnection = 0, kMessageConnection = 1 };
constexpr size_t kHelloSize = 16;
struct Hello {
    uint32_t magic;
    uint16_t version;
    uint8_t kind;
    uint8_t reserved;
    uint64_t token;  // pairs the message connection with its data connection
};
void EncodeHello(const Hello& hello, unsigned char out[kHelloSize]);
Hello DecodeHello(const unsigned char in[kHelloSize]);

// Out-of-band message: uint32 code, int32 argument.
constexpr size_t kMessageSize = 8;

inline void Store32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
inline void Store64(unsigned char* p, uint64_t v) { memcpy(p, &v, 8); }
inline uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Rounds a double to the nearest float; finite values beyond the float range
// become infinities (or the largest float when they round to it); NaN keeps
// its sign and payload bits as far as a float can hold them.
float DoubleToFloat(double value);

}  // namespace wire
