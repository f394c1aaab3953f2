// The arithmetic of the time-scale dialog: the slider's position for a factor, the factor a position
// proposes, and the texts of a factor.
#pragma once

#include <string>

namespace props {

constexpr int kTimeScaleMin = -100, kTimeScaleMax = 100;

// round(log10 f × 50), clamped to the slider; real time (f <= 0) stands at the centre.
int TimeScalePosition(double factor);
// 10^(position / 50), rounded to a readable value: whole at 10 and above, one decimal from 1, a
// slowdown by a factor with one decimal from 0.1, by a whole factor below. Ties round to even.
double ProposedTimeScale(int position);
// "Естественное время", "Норма", "Ускорение в N раз" or "Замедление в N раз".
std::string TimeScaleText(double factor);
// Three significant digits in fixed point with three decimals and ".", trailing zeros and a bare point
// stripped: 2.5, 10, 12.3.
std::string FactorNumberText(double x);

}  // namespace props
