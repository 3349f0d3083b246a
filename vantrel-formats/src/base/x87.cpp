#include "vantrel/base/x87.hpp"

#include <cmath>

namespace vantrel::x87 {

namespace portable {

double sin(double x) { return static_cast<double>(std::sin(static_cast<long double>(x))); }
double cos(double x) { return static_cast<double>(std::cos(static_cast<long double>(x))); }
SinCos sincos(double x) {
    const long double l = static_cast<long double>(x);
    return {static_cast<double>(std::sin(l)), static_cast<double>(std::cos(l))};
}
double atan2(double y, double x) {
    return static_cast<double>(std::atan2(static_cast<long double>(y), static_cast<long double>(x)));
}
double atan(double x) { return static_cast<double>(std::atan(static_cast<long double>(x))); }

}  // namespace portable

#if VANTREL_X87_NATIVE

// Each sequence loads the double, runs the instruction and stores st(0) as a double, so the
// one rounding from extended precision is the FSTP's. The register stack is left as found.
//
// When the instruction reports C2 (bit 10 of the status word: |x| >= 2^63), the operand is
// still in st(0). It is reduced by repeated FPREM1 against 2π, with π from FLDPI and the
// doubling exact, until C2 clears (each pass lowers the exponent by at most 63), and the
// instruction is run again on the remainder.
#define VANTREL_X87_UNARY(insn)            \
    "fldl %[x]\n\t"                       \
    insn "\n\t"                            \
    "fnstsw %%ax\n\t"                      \
    "testw $0x400, %%ax\n\t"               \
    "jz 2f\n\t"                            \
    "fldpi\n\t"                            \
    "fadd %%st(0), %%st\n\t"               \
    "fxch %%st(1)\n"                       \
    "1:\n\t"                               \
    "fprem1\n\t"                           \
    "fnstsw %%ax\n\t"                      \
    "testw $0x400, %%ax\n\t"               \
    "jnz 1b\n\t"                           \
    "fstp %%st(1)\n\t"                     \
    insn "\n"                              \
    "2:\n\t"

double sin(double x) {
    double r;
    __asm__(VANTREL_X87_UNARY("fsin") "fstpl %[r]"
            : [r] "=m"(r)
            : [x] "m"(x)
            : "ax", "cc", "st", "st(1)");
    return r;
}

double cos(double x) {
    double r;
    __asm__(VANTREL_X87_UNARY("fcos") "fstpl %[r]"
            : [r] "=m"(r)
            : [x] "m"(x)
            : "ax", "cc", "st", "st(1)");
    return r;
}

// FSINCOS leaves the cosine in st(0) and the sine in st(1).
SinCos sincos(double x) {
    double s, c;
    __asm__(VANTREL_X87_UNARY("fsincos") "fstpl %[c]\n\tfstpl %[s]"
            : [s] "=m"(s), [c] "=m"(c)
            : [x] "m"(x)
            : "ax", "cc", "st", "st(1)");
    return {s, c};
}

#undef VANTREL_X87_UNARY

// FPATAN takes y in st(1) and x in st(0) and leaves atan(y / x), in the quadrant of (x, y),
// in place of both. It has no argument range limit.
double atan2(double y, double x) {
    double r;
    __asm__("fldl %1\n\t"
            "fldl %2\n\t"
            "fpatan\n\t"
            "fstpl %0"
            : "=m"(r)
            : "m"(y), "m"(x)
            : "st", "st(1)");
    return r;
}

double atan(double x) {
    double r;
    __asm__("fldl %1\n\t"
            "fld1\n\t"
            "fpatan\n\t"
            "fstpl %0"
            : "=m"(r)
            : "m"(x)
            : "st", "st(1)");
    return r;
}

#else

double sin(double x) { return portable::sin(x); }
double cos(double x) { return portable::cos(x); }
SinCos sincos(double x) { return portable::sincos(x); }
double atan2(double y, double x) { return portable::atan2(y, x); }
double atan(double x) { return portable::atan(x); }

#endif

}  // namespace vantrel::x87
