#include "view/WheelSteps.h"

#include <climits>

int WheelSteps::add(int delta, int factor) {
    if (factor == 0) {
        rest = 0;
        return 0;
    }
    if ((delta > 0 && rest < 0) || (delta < 0 && rest > 0)) {
        rest = 0;
    }
    rest += delta;
    // Truncation toward zero leaves a rest with the sign of the sum and
    // smaller than one step, for either sign of the factor.
    long long steps = rest / factor;
    rest -= steps * factor;
    if (steps > INT_MAX) {
        steps = INT_MAX;
    } else if (steps < INT_MIN) {
        steps = INT_MIN;
    }
    return int(steps);
}
