#include "common/tapwriter.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace brenmil {

void append_num(std::string& out, double v) {
    if (!std::isfinite(v))
        throw std::invalid_argument("координата или подача не является конечным числом");
    char buf[400];
    // to_chars with a precision rounds the exact value, ties to even.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    char* end = res.ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    if (end - buf == 2 && buf[0] == '-' && buf[1] == '0') {
        out.push_back('0');
        return;
    }
    out.append(buf, end);
}

std::string num(double v) {
    std::string s;
    append_num(s, v);
    return s;
}

void TapWriter::move(std::string_view code, Opt x, Opt y, Opt z, Opt f) {
    static constexpr char kLetters[4] = {'X', 'Y', 'Z', 'F'};
    const Opt* words[4] = {&x, &y, &z, &f};
    // Format everything first so that a refused number leaves no trace.
    std::string text[4];
    for (int i = 0; i < 4; ++i)
        if (*words[i]) append_num(text[i], **words[i]);
    line_.assign(code);
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        if (!*words[i] || text[i] == last_[i]) continue;
        line_.push_back(kLetters[i]);
        line_ += text[i];
        last_[i] = std::move(text[i]);
        changed = true;
    }
    if (x) x_ = x;
    if (y) y_ = y;
    if (z) z_ = z;
    if (changed) lines_.push_back(line_);
}

void TapWriter::raw(std::string_view text) { lines_.emplace_back(text); }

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
    for (const auto& l : lines_) n += l.size() + 1;
    std::string out;
    out.reserve(n);
    for (const auto& l : lines_) {
        out += l;
        out.push_back('\n');
    }
    return out;
}

}  // namespace brenmil
