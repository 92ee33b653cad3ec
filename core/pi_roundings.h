// Single-precision forms of pi's multiples that some lights' formulas use in place of the
// nearest float: each lies one or two units in the last place from the correctly rounded
// value (which is static_cast<float> of the hev_constant::pi expression). The lights'
// densities, weights and angles are computed with exactly these numbers, so they keep them.
#pragma once

namespace hevl {

constexpr float kInvPiAboveF = 0.3183099f;          // 1/pi, one unit above 0.31830987f
constexpr float kInvTwoPiAboveF = 0.15915495f;      // 1/(2 pi), one unit above 0.15915494f
constexpr float kInvFourPiAboveF = 0.079577476f;    // 1/(4 pi), one unit above 0.07957747f
constexpr float kInvFourPiTwoAboveF = 0.07957748f;  // 1/(4 pi), two units above 0.07957747f
constexpr float kTwoPiBelowF = 6.283185f;           // 2 pi, one unit below 6.2831855f
constexpr float kDegreeAboveF = 0.017453294f;       // pi/180 rad, one unit above 0.017453292f

}  // namespace hevl
