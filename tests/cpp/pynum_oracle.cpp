// Answers one numeric question per input line, so that Python can compare
// the C++ helpers with its own arithmetic. Numbers travel in hexadecimal
// float notation (exact both ways). Lines:
//   mod A B | div A B | round X N | rint X | fsum X... | sum X... |
//   f1 X | f3 X | f4 X | g X | repr X | num X | hypot X Y | pow X Y |
//   sort X... (answered with the positions in sorted order) |
//   cap C... (a text as hexadecimal code points; answered in UTF-8)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/pynum.hpp"
#include "common/text.hpp"
#include "tapwriter/tapwriter.hpp"

namespace pn = brenmil::pynum;

static std::string hex(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%a", v);
    return b;
}

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "cap") {
            std::string utf8, tok;
            while (in >> tok) {
                unsigned long c = std::strtoul(tok.c_str(), nullptr, 16);
                // Encoded by hand: the oracle must not lean on the code it checks.
                if (c < 0x80) utf8 += static_cast<char>(c);
                else if (c < 0x800) {
                    utf8 += static_cast<char>(0xC0 | (c >> 6));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    utf8 += static_cast<char>(0xE0 | (c >> 12));
                    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    utf8 += static_cast<char>(0xF0 | (c >> 18));
                    utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            std::cout << brenmil::text::capitalize(utf8) << '\n';
            continue;
        }
        std::vector<double> a;
        std::string tok;
        while (in >> tok) a.push_back(std::strtod(tok.c_str(), nullptr));
        std::string out;
        if (op == "mod") out = hex(pn::floor_mod(a[0], a[1]));
        else if (op == "div") out = hex(pn::floor_div(a[0], a[1]));
        else if (op == "round") out = hex(pn::round_to(a[0], static_cast<int>(a[1])));
        else if (op == "rint") out = hex(pn::round_half_even(a[0]));
        else if (op == "fsum") out = hex(pn::fsum(a));
        else if (op == "sum") out = hex(pn::py_sum(a));
        else if (op == "f1") out = pn::fmt_fixed(a[0], 1);
        else if (op == "f3") out = pn::fmt_fixed(a[0], 3);
        else if (op == "f4") out = pn::fmt_fixed(a[0], 4);
        else if (op == "g") out = pn::fmt_g(a[0]);
        else if (op == "repr") out = pn::repr(a[0]);
        else if (op == "num") out = brenmil::num(a[0]);
        else if (op == "hypot") out = hex(pn::hypot(a[0], a[1]));
        else if (op == "pow") out = hex(pn::pow(a[0], a[1]));
        else if (op == "sort")
            for (std::size_t i : pn::sorted_order(a)) out += (out.empty() ? "" : " ") + std::to_string(i);
        else out = "?";
        std::cout << out << '\n';
    }
    return 0;
}
