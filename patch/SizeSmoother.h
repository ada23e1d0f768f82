#pragma once
// The two Size smoothers of the root: a value (not a signal) followed per frame by a linear ramp,
// rising over riseFrames and falling over fallFrames. A value that changes again mid-way starts
// a new ramp from where the old one stands. The countdown is a real number of frames, so a
// fractional length (1102.5 frames at 22 050 Hz) takes its last, partial step as a whole one.

#include <algorithm>

namespace Patchkit {

class SizeSmoother {
public:
    void reset() { input = current = increment = lastInput = countdown = 0.0; }
    void setTimes(double rise, double fall) {
        riseFrames = rise;
        fallFrames = fall;
    }

    double input = 0.0;
    double riseFrames = 0.0;
    double fallFrames = 0.0;

    /** Last input back to 0, as preparation does. */
    void forgetLastInput() { lastInput = 0.0; }

    void render(double* out, unsigned long long frames) {
        if (frames == 0) return;
        // The input holds for the block, so only the first frame can start a ramp; then the ramp
        // steps while it lasts and the value stands at the input.
        const double x = input;
        if (x != lastInput) {
            if (x > current) start(x, riseFrames);
            else if (x < current) start(x, fallFrames);
        }
        lastInput = x;
        double value = current;
        double left = countdown;
        unsigned long long n = 0;
        for (; n < frames && left > 0.0; ++n) {
            value += increment;
            left -= 1.0;
            out[n] = value;
        }
        if (n < frames) {
            value = x;
            std::fill(out + n, out + frames, x);
        }
        current = value;
        countdown = left;
    }
    double value() const { return current; }

private:
    void start(double x, double lengthFrames) {
        const double length = lengthFrames > 1.0 ? lengthFrames : 1.0;
        increment = (x - current) / length;
        countdown = length;
    }

    double current = 0.0;
    double increment = 0.0;
    double lastInput = 0.0;
    double countdown = 0.0;
};

} // namespace Patchkit
