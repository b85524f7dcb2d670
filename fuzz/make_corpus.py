#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs into fuzz/corpus: a strategy byte, then
wire data as docs/wire-format.md describes it."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")
os.makedirs(corpus, exist_ok=True)


def integer(v): return b"I" + struct.pack("<q", v)
def real32(v): return b"F" + struct.pack("<f", v)
def real64(v): return b"D" + struct.pack("<d", v)
def string(s): s = s.encode(); return b"S" + struct.pack("<Q", len(s)) + s
def symbol(s): s = s.encode(); return b"Y" + struct.pack("<I", len(s)) + s
def function(head, n): h = head.encode(); return b"C" + struct.pack("<QI", n, len(h)) + h
def text_packet(head): return function(head, 1) + string("x") + END
END = b"E"


def array(dims, heads, values):
    out = b"A" + bytes([len(dims)])
    for d, h in zip(dims, heads):
        out += struct.pack("<QI", d, len(h)) + h.encode()
    return out + struct.pack("<%df" % len(values), *values)


seeds = {
    "call_new_function": function("CallPacket", 2) + integer(0) + function("List", 1) +
        array([2, 2, 3], ["List"] * 3, [float(i) for i in range(12)]) + END,
    "call_time_evolution": function("CallPacket", 2) + integer(19) + function("List", 5) +
        function("VOperatorObject", 1) + integer(1) + function("VFunctionObject", 1) + integer(2) +
        real64(0.01) + integer(4) + integer(10) + END,
    "installation": string('Print["Velmora 1.2 Linux x86_64"];') + function("DefineExternal", 3) +
        string("VInfo[ ]") + string("{ }") + integer(9) + symbol("End"),
    "image_answer": array([2, 2, 3], ["List", "List", "RGBColor"], [0.5] * 12) + END,
    "resume": function("ResumePacket", 1) + function("LinkObject", 3) + string("name") + integer(1) +
        integer(2) + END + function("SuspendPacket", 0) + END,
    "reals": function("List", 4) + real32(float("nan")) + real32(-0.0) + real64(float("inf")) + integer(2**40) + END,
    "nul_names": function("CallPacket", 2) + integer(2) + function("List", 3) + symbol("None\0X") +
        function("VFunctionObject\0X", 1) + integer(1) + array([1], ["Li\0st"], [1.0]) + END,
    "packet_heads": text_packet("TextPacket") + text_packet("MessagePacket") + text_packet("InputNamePacket") +
        function("ReturnPacket", 1) + symbol("Null") + END,
    "nested_lists": function("List", 2) + function("List", 2) + integer(1) + integer(2) +
        function("List", 2) + real32(3.0) + real64(4.0) + END,
}
for name, data in seeds.items():
    for strategy in (0, 1, 4, 8 | 16):
        with open(os.path.join(corpus, "%s_%d" % (name, strategy)), "wb") as f:
            f.write(bytes([strategy]) + data)
