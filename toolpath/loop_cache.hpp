// Recorded contour cuts, kept for the life of the process: an identical cut
// with an identical job is written again from its recording instead of
// being planned again, so regenerating an edited sheet replans only the
// contours that changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/point.hpp"
#include "common/writer.hpp"
#include "toolpath/cut_loop.hpp"
#include "toolpath/job.hpp"
#include "toolpath/recording.hpp"

namespace brenmil::toolpath {

// Everything a contour cut depends on. Numbers compare by value (0, 0.0 and
// -0.0 are one value), none differs from an empty list. Besides the call's
// own arguments and the job's printable form it holds the configuration
// values the planner reads through the job (safe height, depth, tab height)
// and the curvature window, so that a host that changes its configuration
// never gets a cut planned for the old one.
class LoopKey {
public:
    struct Args {
        std::span<const Point> pts;
        std::string job_text;             // the job's printable form
        std::optional<std::string> mode;  // the mode's text; none for a value that is no text
        bool slow_end = false;
        std::optional<Point> lead;
        double z_top = 0.0;
        std::optional<std::vector<double>> levels;
        std::optional<double> base;
        std::optional<std::vector<double>> tabs;

        // The arguments of a cut with options `opt`: its mode keyed by the
        // caller's text and its base by value, the rest as the planner reads it.
        static Args of(std::span<const Point> pts, std::string job_text, std::optional<std::string> mode,
                       const CutOptions& opt, std::optional<double> base) {
            return {pts,     std::move(job_text), std::move(mode), opt.slow_end, opt.lead, opt.z_top, opt.levels, base,
                    opt.tabs};
        }
    };

    LoopKey(const Args& a, const Job& job);

    std::size_t hash() const { return hash_; }
    friend bool operator==(const LoopKey& a, const LoopKey& b);
    // Bytes held on the heap, the shared job text counted by its share.
    std::size_t heap_bytes() const;

private:
    enum Present : uint16_t { kMode = 1, kLead = 2, kLevels = 4, kBase = 8, kTabs = 16, kSlowEnd = 32 };
    static constexpr std::size_t kConfig = 4;  // safe height, depth, tab height, window

    // Numbers as bit patterns, -0.0 as 0.0 and every NaN as one NaN.
    std::vector<uint64_t> ring_;
    std::vector<uint64_t> nums_;  // lead, z_top, base, configuration, levels, tabs
    uint32_t n_levels_ = 0;
    uint16_t present_ = 0;
    uint16_t config_read_ = 0;  // the configuration values that could be read
    // The job's text is shared by the keys of every contour of that job: a
    // sheet's contours would otherwise each hold a copy of the same text.
    std::shared_ptr<const std::string> job_;
    std::string mode_;
    std::size_t hash_ = 0;
};

struct LoopKeyHash {
    std::size_t operator()(const LoopKey& k) const { return k.hash(); }
};

// Where recorded cuts are kept. It holds at most 5001 entries: a store into a
// cache of more than 5000 empties it first.
class LoopCache {
public:
    static constexpr std::size_t kLimit = 5000;
    virtual ~LoopCache() = default;
    virtual std::shared_ptr<const Recording> find(const LoopKey& key) = 0;
    virtual std::shared_ptr<const Recording> store(LoopKey key, Recording rec) = 0;
};

// A cache of the core's own, for callers without the module's dictionary.
class MemoryLoopCache final : public LoopCache {
public:
    std::shared_ptr<const Recording> find(const LoopKey& key) override;
    std::shared_ptr<const Recording> store(LoopKey key, Recording rec) override;
    std::size_t size() const { return map_.size(); }
    void clear() { map_.clear(); }

private:
    std::unordered_map<LoopKey, std::shared_ptr<const Recording>, LoopKeyHash> map_;
};

// The cut of one contour through the cache: planned into a recording on a
// miss (a failure stores nothing and writes nothing), then written from the
// recording into w, on a miss and on a hit alike.
void cut_loop(LoopCache& cache, Writer& w, std::span<const Point> pts, const Job& job, LoopKey key,
              const CutOptions& opt);

}  // namespace brenmil::toolpath
