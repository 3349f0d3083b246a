"""The attract opening's run-up counter, written out again from its definition: the run speed
kept in single precision, each step taken in double precision and capped, the counter the speed
times 539.9568035 truncated toward zero (100 on the first tick).

Prints one counter value a line for the run-up's ticks 0 to 88."""
import math
import struct


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


speed = f32(0.1852)
print(100)
for tick in range(1, 89):
    speed = f32(min(speed + 0.0038892, 0.51))
    print(math.trunc(speed * 539.9568035))
