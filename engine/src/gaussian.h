// The Gaussian's constants the engine's widths convert by.
#pragma once

namespace quorvel2 {

// A Gaussian's full width at half maximum over its sigma, 2 sqrt(2 ln 2).
inline constexpr double kFwhmPerSigma = 2.3548;

} // namespace quorvel2
