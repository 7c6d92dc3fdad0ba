#include "common/tapwriter.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace brenmil {

namespace {

constexpr size_t kNumBuf = 400;  // room for the fixed form of any double

// Writes the text of v into buf (kNumBuf bytes); returns its length.
size_t format_num(char* buf, double v) {
    if (!std::isfinite(v))
        throw std::invalid_argument("координата или подача не является конечным числом");
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        if (std::fabs(v) < 1e15) {
            // With a 64-bit significand v * 1000 and its fraction are exact,
            // so this rounds the exact binary value, an exact tie to even.
            long double scaled = static_cast<long double>(v) * 1000.0L;
            long long q = static_cast<long long>(scaled);
            long double frac = scaled - static_cast<long double>(q);
            long double mag = frac < 0 ? -frac : frac;
            if (mag > 0.5L || (mag == 0.5L && (q & 1))) q += frac < 0 ? -1 : 1;
            char tmp[32];
            char* p = tmp + sizeof tmp;
            unsigned long long u = q < 0 ? 0ULL - static_cast<unsigned long long>(q)
                                         : static_cast<unsigned long long>(q);
            unsigned frac3 = static_cast<unsigned>(u % 1000);
            unsigned long long whole = u / 1000;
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
            if (q < 0) *--p = '-';
            size_t n = static_cast<size_t>(tmp + sizeof tmp - p);
            std::memcpy(buf, p, n);
            return n;
        }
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
