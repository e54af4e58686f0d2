#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "interpolate/lagrange_weights.h"

namespace mivo {
namespace {

// coef(0:k, 1:n) column-major.
double weight(const std::vector<double>& coef, int k_rows, int row, int node) {
  return coef[static_cast<std::size_t>(node * k_rows + row)];
}

TEST(PlagCoeff, FiveEquidistantNodesAtTheMiddleNode) {
  const std::vector<double> nodes = {0, 1, 2, 3, 4};
  std::vector<double> coef(10, -7.0);
  plag_coeff(5, 1, 2.0, nodes, coef);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(weight(coef, 2, 0, i), i == 2 ? 1.0 : 0.0, 1e-15) << i;
  double derivative_of_square = 0.0;
  for (int i = 0; i < 5; ++i) derivative_of_square += weight(coef, 2, 1, i) * nodes[i] * nodes[i];
  EXPECT_NEAR(derivative_of_square, 4.0, 1e-13);
}

// Weights at a point between uneven nodes reproduce every polynomial of
// degree below the number of nodes, value and first derivative.
TEST(PlagCoeff, ReproducesPolynomialsOnUnevenNodes) {
  const std::vector<double> nodes = {0.001, 0.03, 0.07, 0.12, 0.2, 0.31};
  const double x = 0.09;
  std::vector<double> coef(12);
  plag_coeff(6, 1, x, nodes, coef);
  for (int degree = 0; degree <= 5; ++degree) {
    double value = 0.0, derivative = 0.0;
    for (int i = 0; i < 6; ++i) {
      value += weight(coef, 2, 0, i) * std::pow(nodes[i], degree);
      derivative += weight(coef, 2, 1, i) * std::pow(nodes[i], degree);
    }
    EXPECT_NEAR(value, std::pow(x, degree), 1e-13) << degree;
    EXPECT_NEAR(derivative, degree == 0 ? 0.0 : degree * std::pow(x, degree - 1), 1e-10) << degree;
  }
}

// Only the value row is written for k = 0, and only rows 0 and 1 for k = 2.
TEST(PlagCoeff, WritesOnlyValueAndFirstDerivativeRows) {
  const std::vector<double> nodes = {0, 1, 2};
  std::vector<double> values_only(3, -7.0);
  plag_coeff(3, 0, 0.5, nodes, values_only);
  double sum = 0.0;
  for (double w : values_only) sum += w;
  EXPECT_NEAR(sum, 1.0, 1e-15);

  std::vector<double> three_rows(9, -7.0);
  plag_coeff(3, 2, 0.5, nodes, three_rows);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(weight(three_rows, 3, 2, i), -7.0) << i;
  EXPECT_NE(weight(three_rows, 3, 1, 0), -7.0);

  std::vector<double> untouched(3, -7.0);
  plag_coeff(0, 1, 0.5, nodes, untouched);
  EXPECT_EQ(untouched, std::vector<double>(3, -7.0));
}

TEST(Binsrc, LocatesValuesInATable) {
  const std::vector<double> p = {1, 2, 3, 4};  // p(1 .. 4)
  struct search_case {
    double v;
    int expected;
  };
  for (const search_case& c : {search_case{2.5, 3}, {2.0, 3}, {0.5, 2}, {1.0, 2}, {9.0, 4}, {3.999, 4}}) {
    EXPECT_EQ(binsrc(p, 1, 4, c.v), c.expected) << c.v;
  }
}

// A table indexed from a negative lower bound, as the periodically extended
// Boozer angles are.
TEST(Binsrc, HonoursTheLowerIndexOfTheTable) {
  std::vector<double> p;
  for (int i = -3; i <= 6; ++i) p.push_back(0.5 * i);  // p(-3 .. 6)
  EXPECT_EQ(binsrc(p, -3, 6, 0.2), 1);   // p(0) = 0 <= 0.2 < p(1) = 0.5
  EXPECT_EQ(binsrc(p, -3, 6, -1.2), -2);  // p(-3) = -1.5 <= -1.2 < p(-2) = -1
}

TEST(Binsrc, SingleEntryTable) {
  const std::vector<double> p = {5.0};
  EXPECT_EQ(binsrc(p, 7, 7, 6.0), 7);  // p(lo) < v: hi
  EXPECT_EQ(binsrc(p, 7, 7, 4.0), 8);  // otherwise lo + 1
}

}  // namespace
}  // namespace mivo
