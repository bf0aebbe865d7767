#pragma once

// Turns wheel deltas into whole steps of a factor (120 is a notch of most
// wheels). Deltas below a step add up, so that a touchpad or a
// high-resolution wheel, which report a notch in small parts, still steps;
// turning the other way drops what was gathered in the old direction.
class WheelSteps {
public:
    // The whole steps `delta` completes, with the sign of delta / factor; the
    // rest is kept for the next call. A factor of 0 never steps.
    int add(int delta, int factor);
    void reset() { rest = 0; }

private:
    long long rest = 0;
};
