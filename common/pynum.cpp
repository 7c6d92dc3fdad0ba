#include "common/pynum.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace brenmil::pynum {

double floor_mod(double a, double b) {
    double mod = std::fmod(a, b);
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) mod += b;
    } else {
        mod = std::copysign(0.0, b);
    }
    return mod;
}

double floor_div(double a, double b) {
    double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) div -= 1.0;
    }
    if (div != 0.0) {
        double fl = std::floor(div);
        if (div - fl > 0.5) fl += 1.0;
        return fl;
    }
    return std::copysign(0.0, a / b);
}

double round_half_even(double x) {
    if (!std::isfinite(x)) return x;
    double r = std::round(x);  // halves away from zero
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

namespace {

// Number text is written and read with to_chars/from_chars, never printf or
// strtod: those follow the C locale, which a desktop host sets from the
// user's environment (a decimal comma would turn "1.5" into 1). In the "C"
// locale both give the same digits: the exact binary value rounded, ties to
// even, and the correctly rounded value of a text.
double read_number(std::string_view s) {
    double v = 0.0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

constexpr int kNdigitsMax = 323;  // beyond these Python returns x or a zero
constexpr int kNdigitsMin = -308;

// Round the decimal digits of a whole number (given exactly) at 10**k,
// halves to even, and read the result back.
double round_integer_text(double x, int k) {
    char buf[400];
    std::string d(buf, std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, 0).ptr);
    if (static_cast<int>(d.size()) <= k) {
        // |x| < 10**k: only a value of at least half of 10**k rounds up.
        bool up = static_cast<int>(d.size()) == k &&
                  (d[0] > '5' || (d[0] == '5' && d.find_first_not_of('0', 1) != std::string::npos));
        if (!up) return std::copysign(0.0, x);
        std::string one(static_cast<size_t>(k) + 1, '0');
        one[0] = '1';
        return std::copysign(read_number(one), x);
    }
    size_t cut = d.size() - static_cast<size_t>(k);
    std::string head = d.substr(0, cut), tail = d.substr(cut);
    bool up = false;
    if (!tail.empty()) {
        if (tail[0] > '5') up = true;
        else if (tail[0] == '5') {
            bool rest = tail.find_first_not_of('0', 1) != std::string::npos;
            up = rest || ((head.back() - '0') % 2 == 1);
        }
    }
    if (up) {
        int i = static_cast<int>(head.size()) - 1;
        while (i >= 0 && head[static_cast<size_t>(i)] == '9') head[static_cast<size_t>(i--)] = '0';
        if (i < 0) head.insert(head.begin(), '1');
        else head[static_cast<size_t>(i)]++;
    }
    std::string out = head + std::string(static_cast<size_t>(k), '0');
    return std::copysign(read_number(out), x);
}

}  // namespace

double round_to(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits > kNdigitsMax) return x;
    if (ndigits < kNdigitsMin) return 0.0 * x;
    if (ndigits >= 0) {
        // to_chars rounds the exact binary value, an exact tie to even.
        std::vector<char> buf(static_cast<size_t>(ndigits) + 330);
        char* end = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, ndigits).ptr;
        return read_number(std::string_view(buf.data(), static_cast<size_t>(end - buf.data())));
    }
    int k = -ndigits;
    if (std::fabs(x) >= 4503599627370496.0 || k > 15) {
        return std::fabs(x) >= 4503599627370496.0 ? round_integer_text(x, k) : std::copysign(0.0, x);
    }
    // Here |x| < 2**52 and p <= 1e15: every step below is exact.
    double p = std::pow(10.0, k);
    double r = std::fmod(x, p);
    double base = x - r;
    double twice = 2.0 * std::fabs(r);
    double step = std::copysign(p, x);
    double out = base;
    if (twice > p) out = base + step;
    else if (twice == p && std::fmod(base / p, 2.0) != 0.0) out = base + step;
    if (out == 0.0) return std::copysign(0.0, x);
    return out;
}

double fsum(std::span<const double> xs) {
    std::vector<double> p;
    double special_sum = 0.0, inf_sum = 0.0;
    for (double x : xs) {
        double xsave = x;
        size_t i = 0;
        for (size_t j = 0; j < p.size(); ++j) {
            double y = p[j];
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            double hi = x + y;
            double yr = hi - x;
            double lo = y - yr;
            if (lo != 0.0) p[i++] = lo;
            x = hi;
        }
        p.resize(i);
        if (x != 0.0) {
            if (!std::isfinite(x)) {
                if (std::isfinite(xsave)) return std::copysign(HUGE_VAL, x);  // overflow
                if (std::isinf(xsave)) inf_sum += xsave;
                special_sum += xsave;
                p.clear();
            } else {
                p.push_back(x);
            }
        }
    }
    if (special_sum != 0.0) return std::isnan(inf_sum) ? std::nan("") : special_sum;
    double hi = 0.0, lo = 0.0;
    size_t n = p.size();
    if (n > 0) {
        hi = p[--n];
        while (n > 0) {
            double x = hi;
            double y = p[--n];
            hi = x + y;
            double yr = hi - x;
            lo = y - yr;
            if (lo != 0.0) break;
        }
        // Half-even rounding across partials (keeps the sum commutative).
        if (n > 0 && ((lo < 0.0 && p[n - 1] < 0.0) || (lo > 0.0 && p[n - 1] > 0.0))) {
            double y = lo * 2.0;
            double x = hi + y;
            double yr = x - hi;
            if (y == yr) hi = x;
        }
    }
    return hi;
}

double py_sum(std::span<const double> xs) {
    double s = 0.0, c = 0.0;
    for (double x : xs) {
        double t = s + x;
        if (std::fabs(s) >= std::fabs(x)) c += (s - t) + x;
        else c += (x - t) + s;
        s = t;
    }
    if (c != 0.0 && std::isfinite(c)) s += c;
    return s;
}

namespace {

// A double-length value: hi + lo exactly.
struct Double2 {
    double hi, lo;
};

Double2 fast_sum(double a, double b) {  // |a| >= |b|
    double x = a + b;
    return {x, (a - x) + b};
}

Double2 exact_mul(double x, double y) {
    double z = x * y;
    return {z, std::fma(x, y, -z)};
}

// The norm of non-negative finite values whose greatest is `max`.
double vector_norm(double* v, int n, double max) {
    if (max == 0.0 || n <= 1) return max;
    int max_e = 0;
    std::frexp(max, &max_e);
    if (max_e < -1023) {
        // ldexp(1.0, -max_e) would overflow: lift subnormals first.
        for (int i = 0; i < n; ++i) v[i] /= DBL_MIN;
        return DBL_MIN * vector_norm(v, n, max / DBL_MIN);
    }
    double scale = std::ldexp(1.0, -max_e);
    double csum = 1.0, frac1 = 0.0, frac2 = 0.0;
    for (int i = 0; i < n; ++i) {
        double x = v[i] * scale;
        Double2 pr = exact_mul(x, x);
        Double2 sm = fast_sum(csum, pr.hi);
        csum = sm.hi;
        frac1 += pr.lo;
        frac2 += sm.lo;
    }
    double h = std::sqrt(csum - 1.0 + (frac1 + frac2));
    Double2 pr = exact_mul(-h, h);
    Double2 sm = fast_sum(csum, pr.hi);
    csum = sm.hi;
    frac1 += pr.lo;
    frac2 += sm.lo;
    double x = csum - 1.0 + (frac1 + frac2);
    h += x / (2.0 * h);
    return h / scale;
}

// Called through a pointer the optimiser cannot see through.
double (*volatile c_pow)(double, double) = static_cast<double (*)(double, double)>(std::pow);

}  // namespace

double hypot(double x, double y) {
    double v[2] = {std::fabs(x), std::fabs(y)};
    double max = 0.0;
    bool nan = false;
    for (double c : v) {
        nan |= std::isnan(c);
        if (c > max) max = c;
    }
    if (std::isinf(max)) return max;
    if (nan) return std::nan("");
    return vector_norm(v, 2, max);
}

double pow(double x, double y) { return c_pow(x, y); }

std::string fmt_fixed(double x, int decimals) {
    if (std::isnan(x)) return "nan";
    std::vector<char> buf(static_cast<size_t>(decimals) + 330);
    char* end = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals).ptr;
    return std::string(buf.data(), end);
}

std::string fmt_g(double x) {
    if (std::isnan(x)) return "nan";
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6).ptr);
}

std::string repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    std::string sign;
    if (s[0] == '-') {
        sign = "-";
        s.erase(0, 1);
    }
    size_t e = s.find('e');
    const char* ep = s.c_str() + e + 1;
    if (*ep == '+') ++ep;  // from_chars takes a minus sign only
    int exp10 = 0;
    std::from_chars(ep, s.c_str() + s.size(), exp10);
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    int decpt = exp10 + 1;  // value = 0.digits * 10**decpt
    int nd = static_cast<int>(digits.size());
    std::string out;
    if (decpt <= -4 || decpt > 16) {
        out = digits.substr(0, 1);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        int ex = decpt - 1;
        const int mag = ex < 0 ? -ex : ex;
        out += ex < 0 ? "e-" : "e+";
        if (mag < 10) out.push_back('0');
        out += std::to_string(mag);
    } else if (decpt <= 0) {
        out.assign("0.");
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (decpt < nd) {
        out.assign(digits, 0, static_cast<size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(decpt));
    } else {
        out = digits + std::string(static_cast<size_t>(decpt - nd), '0') + ".0";
    }
    return sign + out;
}

}  // namespace brenmil::pynum
