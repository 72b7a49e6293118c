#pragma once
// Whether the window can afford its effects (card glows, glass blur, shadows) on a rasteriser
// that runs on the CPU. A dozen cards may leave room in the frame; a thousand do not. So the
// effects start on and the measured frames decide: when the slow end of the last frames falls
// behind the display (a frame takes a quarter longer than the screen's refresh interval) the
// effects step down. After a wait, if frames without them keep up with the display, they are
// tried again; each step down doubles the wait, so a window on the edge does not flicker
// between the two looks. A frame's time includes the swap, which waits for the display, so
// "keeps up" is all it can tell, not how much room is left.
//
// Pure logic: times come in as numbers (ms), the caller owns the clock.

#include <cstdint>
#include <optional>
#include <vector>

namespace ph::shell {

class FrameBudget {
public:
    static constexpr int64_t kFirstWaitMs = 30'000;
    static constexpr int64_t kLongestWaitMs = 600'000;
    static constexpr std::size_t kMinFrames = 20; // fewer frames in a window decide nothing

    // `refreshMs`: the display's refresh interval (16.7 ms at 60 Hz).
    explicit FrameBudget(double refreshMs) : m_budgetMs(1.25 * refreshMs), m_comebackMs(1.1 * refreshMs) {}

    bool effects() const { return m_effects; }

    // One frame's work (synchronise, render, swap), in ms.
    void addFrame(double ms) { m_frames.push_back(ms); }

    // Judges the frames since the last call at time `now` (ms, any steady origin) and forgets
    // them. True when effects() changed.
    bool decide(int64_t now);
    // The 90th percentile of the frames decide() last judged (ms).
    double lastSlowEnd() const { return m_slowEnd; }

private:
    const double m_budgetMs;   // the slow end must stay under this with effects
    const double m_comebackMs; // and under this without, to try them again
    bool m_effects = true;
    std::vector<double> m_frames;
    int64_t m_wait = kFirstWaitMs;
    std::optional<int64_t> m_offSince;
    double m_slowEnd = 0; // when they last stepped down
};

} // namespace ph::shell
