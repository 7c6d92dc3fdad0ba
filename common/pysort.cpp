// Python's list sort for float keys, step for step: natural runs found from
// the left (strictly descending ones reversed), short runs extended by
// binary insertion to the minimum run length, and runs merged by the
// powersort rule with galloping. Only "<" is asked, in the very order
// CPython 3.12 asks it, so keys that compare false both ways (NaN) end up
// where Python puts them too.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/pynum.hpp"

namespace brenmil::pynum {

namespace {

using Index = std::ptrdiff_t;

struct Item {
    double key;
    std::size_t pos;
};
static_assert(std::is_trivially_copyable_v<Item>, "items are moved as bytes");

bool lt(const Item& a, const Item& b) { return a.key < b.key; }

// Overlapping ranges move as memmove moves them.
void move_items(Item* dst, const Item* src, Index n) {
    if (n > 0) std::memmove(static_cast<void*>(dst), src, static_cast<std::size_t>(n) * sizeof(Item));
}

// Galloping pays off only after this many wins in a row.
constexpr Index kMinGallop = 7;

// Where key belongs in the sorted a[0, n), left of any equal element:
// a[k-1] < key <= a[k]. The search starts from a[hint].
Index gallop_left(const Item key, const Item* a, Index n, Index hint) {
    Index ofs = 1, lastofs = 0;
    if (lt(a[hint], key)) {
        // a[hint] < key: gallop right until a[hint + lastofs] < key <= a[hint + ofs].
        const Index maxofs = n - hint;
        while (ofs < maxofs) {
            if (!lt(a[hint + ofs], key)) break;
            lastofs = ofs;
            ofs = (ofs << 1) + 1;
        }
        if (ofs > maxofs) ofs = maxofs;
        lastofs += hint;
        ofs += hint;
    } else {
        // key <= a[hint]: gallop left until a[hint - ofs] < key <= a[hint - lastofs].
        const Index maxofs = hint + 1;
        while (ofs < maxofs) {
            if (lt(a[hint - ofs], key)) break;
            lastofs = ofs;
            ofs = (ofs << 1) + 1;
        }
        if (ofs > maxofs) ofs = maxofs;
        const Index k = lastofs;
        lastofs = hint - ofs;
        ofs = hint - k;
    }
    // a[lastofs] < key <= a[ofs]: a binary search in between.
    ++lastofs;
    while (lastofs < ofs) {
        const Index m = lastofs + ((ofs - lastofs) >> 1);
        if (lt(a[m], key)) lastofs = m + 1;
        else ofs = m;
    }
    return ofs;
}

// The same, right of any equal element: a[k-1] <= key < a[k].
Index gallop_right(const Item key, const Item* a, Index n, Index hint) {
    Index ofs = 1, lastofs = 0;
    if (lt(key, a[hint])) {
        // key < a[hint]: gallop left until a[hint - ofs] <= key < a[hint - lastofs].
        const Index maxofs = hint + 1;
        while (ofs < maxofs) {
            if (!lt(key, a[hint - ofs])) break;
            lastofs = ofs;
            ofs = (ofs << 1) + 1;
        }
        if (ofs > maxofs) ofs = maxofs;
        const Index k = lastofs;
        lastofs = hint - ofs;
        ofs = hint - k;
    } else {
        // a[hint] <= key: gallop right until a[hint + lastofs] <= key < a[hint + ofs].
        const Index maxofs = n - hint;
        while (ofs < maxofs) {
            if (lt(key, a[hint + ofs])) break;
            lastofs = ofs;
            ofs = (ofs << 1) + 1;
        }
        if (ofs > maxofs) ofs = maxofs;
        lastofs += hint;
        ofs += hint;
    }
    ++lastofs;
    while (lastofs < ofs) {
        const Index m = lastofs + ((ofs - lastofs) >> 1);
        if (lt(key, a[m])) ofs = m;
        else lastofs = m + 1;
    }
    return ofs;
}

// The length of the run that starts at lo: ascending (each item not less
// than the one before) or strictly descending.
Index count_run(const Item* lo, const Item* hi, bool& descending) {
    descending = false;
    ++lo;
    if (lo == hi) return 1;
    Index n = 2;
    if (lt(*lo, *(lo - 1))) {
        descending = true;
        for (lo = lo + 1; lo < hi; ++lo, ++n)
            if (!lt(*lo, *(lo - 1))) break;
    } else {
        for (lo = lo + 1; lo < hi; ++lo, ++n)
            if (lt(*lo, *(lo - 1))) break;
    }
    return n;
}

// Sorts [lo, hi) by binary insertion, [lo, start) being sorted already. An
// item goes right of the equal ones before it: the sort stays stable.
void binary_insertion(Item* lo, Item* hi, Item* start) {
    if (lo == start) ++start;
    for (; start < hi; ++start) {
        Item* l = lo;
        Item* r = start;
        const Item pivot = *r;
        do {
            Item* p = l + ((r - l) >> 1);
            if (lt(pivot, *p)) r = p;
            else l = p + 1;
        } while (l < r);
        move_items(l + 1, l, start - l);
        *l = pivot;
    }
}

// The shortest run worth merging: n below 64, else a length between 32 and
// 64 that divides n into close to, but less than, a power of two runs.
Index min_run(Index n) {
    Index r = 0;
    while (n >= 64) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

// The depth in the powersort merge tree of the boundary between two runs
// next to each other: s1 the start of the first, n1 and n2 their lengths,
// n the length of the whole list.
int power_of(Index s1, Index n1, Index n2, Index n) {
    int result = 0;
    Index a = 2 * s1 + n1;  // twice the first run's midpoint
    Index b = a + n1 + n2;  // twice the second's
    for (;;) {
        ++result;
        if (a >= n) {
            a -= n;
            b -= n;
        } else if (b >= n) {
            break;
        }
        a <<= 1;
        b <<= 1;
    }
    return result;
}

class ListSort {
public:
    explicit ListSort(std::vector<Item>& items) : a_(items), n_(static_cast<Index>(items.size())) {}

    void sort() {
        Index rest = n_, lo = 0;
        const Index minrun = min_run(rest);
        do {
            bool descending = false;
            Index n = count_run(at(lo), at(lo + rest), descending);
            if (descending) std::reverse(at(lo), at(lo + n));
            if (n < minrun) {
                const Index force = rest <= minrun ? rest : minrun;
                binary_insertion(at(lo), at(lo + force), at(lo + n));
                n = force;
            }
            found_new_run(n);
            runs_.push_back({lo, n, 0});
            lo += n;
            rest -= n;
        } while (rest);
        while (runs_.size() > 1) {
            Index i = static_cast<Index>(runs_.size()) - 2;
            if (i > 0 && run(i - 1).len < run(i + 1).len) --i;
            merge_at(i);
        }
    }

private:
    struct Run {
        Index base, len;
        int power;
    };

    Item* at(Index i) { return a_.data() + i; }
    Run& run(Index i) { return runs_[static_cast<std::size_t>(i)]; }

    // Merges the runs on the stack whose boundary lies deeper in the merge
    // tree than the one before the new run of length n2.
    void found_new_run(Index n2) {
        if (runs_.empty()) return;
        const int power = power_of(runs_.back().base, runs_.back().len, n2, n_);
        while (runs_.size() > 1 && runs_[runs_.size() - 2].power > power)
            merge_at(static_cast<Index>(runs_.size()) - 2);
        runs_.back().power = power;
    }

    // Merges runs i and i + 1 (i is the second or third run from the top).
    void merge_at(Index i) {
        Index sa = run(i).base, na = run(i).len;
        const Index sb = run(i + 1).base;
        Index nb = run(i + 1).len;
        run(i).len = na + nb;
        if (i == static_cast<Index>(runs_.size()) - 3) run(i + 1) = run(i + 2);
        runs_.pop_back();

        // Items of a before b's first one, and of b after a's last one, are
        // in place already.
        const Index k = gallop_right(*at(sb), at(sa), na, 0);
        sa += k;
        na -= k;
        if (na == 0) return;
        nb = gallop_left(*at(sa + na - 1), at(sb), nb, nb - 1);
        if (nb <= 0) return;
        if (na <= nb) merge_lo(sa, na, sb, nb);
        else merge_hi(sa, na, sb, nb);
    }

    // Merges a[sa, sa + na) with the b that follows it, from the left, with
    // a copied aside; na <= nb, and a's last item belongs at the very end.
    void merge_lo(Index sa, Index na, Index sb, Index nb) {
        tmp_.assign(at(sa), at(sa + na));
        Item* dest = at(sa);
        Item* pa = tmp_.data();
        Item* pb = at(sb);
        Index min_gallop = 0, acount = 0, bcount = 0, k = 0;

        *dest++ = *pb++;
        --nb;
        if (nb == 0) goto succeed;
        if (na == 1) goto copy_b;

        min_gallop = min_gallop_;
        for (;;) {
            acount = 0;  // times a won in a row
            bcount = 0;  // times b won in a row
            // One item at a time until one run wins often enough.
            for (;;) {
                if (lt(*pb, *pa)) {
                    *dest++ = *pb++;
                    ++bcount;
                    acount = 0;
                    --nb;
                    if (nb == 0) goto succeed;
                    if (bcount >= min_gallop) break;
                } else {
                    *dest++ = *pa++;
                    ++acount;
                    bcount = 0;
                    --na;
                    if (na == 1) goto copy_b;
                    if (acount >= min_gallop) break;
                }
            }
            // Gallop while either run keeps winning by whole stretches.
            ++min_gallop;
            do {
                min_gallop -= min_gallop > 1;
                min_gallop_ = min_gallop;
                k = gallop_right(*pb, pa, na, 0);
                acount = k;
                if (k) {
                    move_items(dest, pa, k);
                    dest += k;
                    pa += k;
                    na -= k;
                    if (na == 1) goto copy_b;
                    // Impossible for a consistent "<", not for NaN.
                    if (na == 0) goto succeed;
                }
                *dest++ = *pb++;
                --nb;
                if (nb == 0) goto succeed;

                k = gallop_left(*pa, pb, nb, 0);
                bcount = k;
                if (k) {
                    move_items(dest, pb, k);
                    dest += k;
                    pb += k;
                    nb -= k;
                    if (nb == 0) goto succeed;
                }
                *dest++ = *pa++;
                --na;
                if (na == 1) goto copy_b;
            } while (acount >= kMinGallop || bcount >= kMinGallop);
            ++min_gallop;  // leaving the galloping mode costs
            min_gallop_ = min_gallop;
        }
    succeed:
        move_items(dest, pa, na);
        return;
    copy_b:
        // a's last item belongs after the rest of b.
        move_items(dest, pb, nb);
        dest[nb] = *pa;
    }

    // The same from the right, with b copied aside; na >= nb. Positions are
    // kept as indices: a position left of the first item is no pointer.
    void merge_hi(Index sa, Index na, Index sb, Index nb) {
        tmp_.assign(at(sb), at(sb + nb));
        Item* a = a_.data();
        Item* b = tmp_.data();
        Index dest = sb + nb - 1;  // in a_
        Index pa = sa + na - 1;    // in a_
        Index pb = nb - 1;         // in tmp_
        Index min_gallop = 0, acount = 0, bcount = 0, k = 0;

        a[dest--] = a[pa--];
        --na;
        if (na == 0) goto succeed;
        if (nb == 1) goto copy_a;

        min_gallop = min_gallop_;
        for (;;) {
            acount = 0;
            bcount = 0;
            for (;;) {
                if (lt(b[pb], a[pa])) {
                    a[dest--] = a[pa--];
                    ++acount;
                    bcount = 0;
                    --na;
                    if (na == 0) goto succeed;
                    if (acount >= min_gallop) break;
                } else {
                    a[dest--] = b[pb--];
                    ++bcount;
                    acount = 0;
                    --nb;
                    if (nb == 1) goto copy_a;
                    if (bcount >= min_gallop) break;
                }
            }
            ++min_gallop;
            do {
                min_gallop -= min_gallop > 1;
                min_gallop_ = min_gallop;
                k = na - gallop_right(b[pb], a + sa, na, na - 1);
                acount = k;
                if (k) {
                    dest -= k;
                    pa -= k;
                    move_items(a + dest + 1, a + pa + 1, k);
                    na -= k;
                    if (na == 0) goto succeed;
                }
                a[dest--] = b[pb--];
                --nb;
                if (nb == 1) goto copy_a;

                k = nb - gallop_left(a[pa], b, nb, nb - 1);
                bcount = k;
                if (k) {
                    dest -= k;
                    pb -= k;
                    move_items(a + dest + 1, b + pb + 1, k);
                    nb -= k;
                    if (nb == 1) goto copy_a;
                    // Impossible for a consistent "<", not for NaN.
                    if (nb == 0) goto succeed;
                }
                a[dest--] = a[pa--];
                --na;
                if (na == 0) goto succeed;
            } while (acount >= kMinGallop || bcount >= kMinGallop);
            ++min_gallop;
            min_gallop_ = min_gallop;
        }
    succeed:
        if (nb) move_items(a + dest - (nb - 1), b, nb);
        return;
    copy_a:
        // b's first item belongs before the rest of a.
        move_items(a + dest + 1 - na, a + pa + 1 - na, na);
        dest -= na;
        a[dest] = b[pb];
    }

    std::vector<Item>& a_;
    const Index n_;
    std::vector<Item> tmp_;
    std::vector<Run> runs_;
    Index min_gallop_ = kMinGallop;
};

}  // namespace

std::vector<std::size_t> sorted_order(std::span<const double> keys) {
    std::vector<Item> items(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) items[i] = {keys[i], i};
    if (items.size() >= 2) ListSort(items).sort();
    std::vector<std::size_t> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = items[i].pos;
    return out;
}

}  // namespace brenmil::pynum
