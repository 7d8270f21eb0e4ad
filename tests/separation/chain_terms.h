// Terms that meet a chain of double additions where its rounding is least
// ordinary, for the tests that compare other ways of adding with the chain.
#pragma once

#include <cmath>
#include <random>

namespace chain_terms {

// The grid step of the binade holding x > 0.
inline double GridOf(double x) {
  int e = 0;
  std::frexp(x, &e);
  return std::ldexp(1.0, e - 53);
}

// How often a term is an exact half step of the sum's grid or an odd
// multiple of one (ties, which round by the parity of the running sum), or
// a quarter step.
struct TieShares {
  double half, oneAndHalf, twoAndHalf, quarter;
};

// A term for a sum whose grid step is u: one of those, or an ordinary one
// of up to 64 steps.
inline double TermNearTheGrid(double u, const TieShares& shares, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double pick = unit(random);
  const double ordinary = unit(random) * 64.0 * u;
  double below = shares.half;
  if (pick < below) return 0.5 * u;
  if (pick < (below += shares.oneAndHalf)) return 1.5 * u;
  if (pick < (below += shares.twoAndHalf)) return 2.5 * u;
  if (pick < (below += shares.quarter)) return 0.25 * u;
  return ordinary;
}

}  // namespace chain_terms
