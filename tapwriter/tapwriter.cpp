#include "tapwriter/tapwriter.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace brenmil {

namespace {

constexpr size_t kNumBuf = 400;  // room for the fixed form of any double

// Writes the text of v into buf (kNumBuf bytes); returns its length.
size_t format_num(char* buf, double v) {
    if (!std::isfinite(v)) throw std::invalid_argument("координата или подача не является конечным числом");
    if (std::fabs(v) < 1e15) {
        // v is m * 2**-shift exactly, and m * 1000 fits in 64 bits, so v * 1000
        // is rounded here in integers: the exact binary value, an exact tie to
        // even. (No long double: its conversion to an integer switches the x87
        // rounding mode twice per number, which made whole moves twice as slow.)
        const uint64_t b = std::bit_cast<uint64_t>(v);
        const int biased = static_cast<int>((b >> 52) & 0x7ff);
        uint64_t m = b & ((uint64_t{1} << 52) - 1);
        int shift = 1074;  // subnormal
        if (biased) {
            m |= uint64_t{1} << 52;
            shift = 1075 - biased;
        }
        // Below 1e15 the shift is at least 3.
        const uint64_t p1000 = m * 1000;
        uint64_t u = 0;  // |v * 1000| rounded
        if (shift < 64) {
            u = p1000 >> shift;
            const uint64_t rem = p1000 & ((uint64_t{1} << shift) - 1), half = uint64_t{1} << (shift - 1);
            if (rem > half || (rem == half && (u & 1))) ++u;
        }  // else |v * 1000| < 2**63 * 2**-64: rounds to 0
        char tmp[32];
        char* p = tmp + sizeof tmp;
        unsigned frac3 = static_cast<unsigned>(u % 1000);
        uint64_t whole = u / 1000;
        if (frac3) {
            int digits = 3;
            while (frac3 % 10 == 0) {
                frac3 /= 10;
                --digits;
            }
            for (int i = 0; i < digits; ++i) {
                *--p = static_cast<char>('0' + frac3 % 10);
                frac3 /= 10;
            }
            *--p = '.';
        }
        do {
            *--p = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole);
        if ((b >> 63) && u) *--p = '-';  // never "-0"
        size_t n = static_cast<size_t>(tmp + sizeof tmp - p);
        std::memcpy(buf, p, n);
        return n;
    }
    // to_chars with a precision rounds the exact value, ties to even.
    char* end = std::to_chars(buf, buf + kNumBuf, v, std::chars_format::fixed, 3).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    if (end - buf == 2 && buf[0] == '-' && buf[1] == '0') {
        buf[0] = '0';
        return 1;
    }
    return static_cast<size_t>(end - buf);
}

}  // namespace

std::string num(double v) {
    char buf[kNumBuf];
    return std::string(buf, format_num(buf, v));
}

double num_value(double v) {
    char buf[kNumBuf];
    double out = 0.0;
    std::from_chars(buf, buf + format_num(buf, v), out);
    return out;
}

void TapWriter::move(std::string_view code, Opt x, Opt y, Opt z, OptFeed f) {
    // The text of a feed is the same for a whole and a fractional kind.
    Opt fv = f ? Opt(f->value) : std::nullopt;
    static constexpr char kLetters[4] = {'X', 'Y', 'Z', 'F'};
    const Opt* words[4] = {&x, &y, &z, &fv};
    // Format everything first so that a refused number leaves no trace.
    char text[4][kNumBuf];
    size_t len[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        if (*words[i]) len[i] = format_num(text[i], **words[i]);
    line_.assign(code);
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        if (!*words[i]) continue;
        std::string_view t(text[i], len[i]);
        if (t == last_[i]) continue;
        line_.push_back(kLetters[i]);
        line_ += t;
        last_[i].assign(t);
        changed = true;
    }
    if (x) x_ = x;
    if (y) y_ = y;
    if (z) z_ = z;
    if (changed) lines_->push_back(line_);
}

void TapWriter::raw(std::string_view text) { lines_->emplace_back(text); }

void TapWriter::reset_modal() {
    for (auto& s : last_) s.clear();
}

void TapWriter::reset_modal(double z_now) {
    std::string zt = num(z_now);
    reset_modal();
    last_[2] = std::move(zt);
    z_ = z_now;
}

void TapWriter::set_z(Opt z) {
    z_ = z;
    last_[2].clear();
}

std::string TapWriter::text() const {
    size_t n = 0;
    for (const auto& l : *lines_) n += l.size() + 1;
    std::string out;
    out.reserve(n);
    for (const auto& l : *lines_) {
        out += l;
        out.push_back('\n');
    }
    return out;
}

}  // namespace brenmil
