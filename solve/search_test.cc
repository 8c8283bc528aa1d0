#include "solve/search.h"

#include <gtest/gtest.h>

#include <cmath>

#include "solve/full_answers.h"

namespace zq {
namespace {

struct Row {
  const char* what;
  Case c;
  int want;
};

TEST(FullAnswerTest, Table) {
  const Row rows[] = {
      {"passes outside, nearest point near (1, 1)", {0, 0, 1, 2, 0, 0, 2}, 1},
      {"one end inside", {0, 0, 5, 1, 1, 10, 10}, 0},
      {"other end inside", {0, 0, 5, 10, 10, 1, 1}, 0},
      {"both ends inside", {0, 0, 5, 1, 1, 2, 2}, 1},
      {"ends outside, crosses", {0, 0, 1, -2, 0.5, 2, 0.5}, 0},
      {"both ends on the circle, chord inside", {0, 0, 1, 1, 0, 0, 1}, 0},
      {"a point outside", {0, 0, 1, 3, 3, 3, 3}, 1},
      {"a point inside", {0, 0, 1, 0.5, 0.5, 0.5, 0.5}, 1},
      {"negative radius", {0, 0, -1, 0, 0, 0, 0}, 1},
      {"negative radius, long segment", {4, 4, -3, -9, 1, 9, 2}, 1},
      {"radius 0, through the centre", {0, 0, 0, -1, 0, 1, 0}, 1},
      {"far away", {1e6, -1e6, 1, 0, 0, 1, 1}, 1},
      {"one end on the circle, out along the radius", {0, 0, 5, 3, 4, 6, 8}, 0},
      {"one end on the circle, inside the other", {0, 0, 5, 3, 4, 0, 0}, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(full_answer(r.c), r.want) << r.what;
}

// Segments that touch the circle of radius 5 at (3, 4) from outside, along
// the tangent there. Their nearest distance is exactly 5, so the answer is
// what the rounding of the 200 steps makes of it: these pin that arithmetic.
TEST(SearchTest, TangentsAnswerAsTheStepsRound) {
  const Row rows[] = {
      {"t1=1 t2=1", {0, 0, 5, -1, 7, 7, 1}, 0},
      {"t1=1 t2=4", {0, 0, 5, -1, 7, 19, -8}, 1},
      {"t1=2 t2=3", {0, 0, 5, -5, 10, 15, -5}, 1},
      {"t1=2 t2=4", {0, 0, 5, -5, 10, 19, -8}, 0},
      {"t1=3 t2=1", {0, 0, 5, -9, 13, 7, 1}, 1},
      {"t1=3 t2=3", {0, 0, 5, -9, 13, 15, -5}, 0},
      {"t1=4 t2=2", {0, 0, 5, -13, 16, 11, -2}, 0},
      {"t1=4 t2=3", {0, 0, 5, -13, 16, 15, -5}, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(search_index(r.c), r.want) << r.what;
}

// Along the tangent y = 1 the two thirds points lie at distances that become
// equal once |x| is below about 1e-8, long before the 200 steps end. A tie
// moves A, which settles at distance exactly 1: "NO". Were a tie to move B,
// A would stop short of the touching point and the answer would be "YES".
TEST(SearchTest, ATieMovesA) {
  for (int x1 = -40; x1 <= -1; ++x1) {
    EXPECT_EQ(search_index({0, 0, 1, double(x1), 1, 1, 1}), 0) << x1;
  }
}

// A segment through the centre (X), whose A closes in on it for all 200
// steps and passes r = 2^-115 only at the last: "NO" after 200 steps,
// "YES" after 199. W's first step moves B from (6, 0) to (3, 0), leaving A
// and B as X has them, so W's 200 steps are X's first 199: the pair fails
// a search of 199 steps and one of 201.
TEST(SearchTest, TakesExactly200Steps) {
  const Case x = {0, 0, 0x1p-115, -3, 0, 3, 0};
  const Case w = {0, 0, 0x1p-115, -3, 0, 6, 0};
  EXPECT_EQ(search_index(x), 0);
  EXPECT_EQ(search_index(w), 1);
}

// Where the search ends: A on the segment, beside the point nearest the
// centre; for X of the test above, within 2^-115 of the centre after 200
// steps and not within it after 199.
TEST(SearchTest, EndsBesideTheNearestPoint) {
  struct End {
    const char* what;
    Case c;
    double x, y, within;
  };
  const End ends[] = {
      {"tangent at (3, 4)", {0, 0, 5, -1, 7, 7, 1}, 3, 4, 1e-7},
      {"a chord's midpoint", {0, 0, 1, -2, 0.5, 2, 0.5}, 0, 0.5, 1e-7},
      {"a point", {0, 0, 1, 2, 2, 2, 2}, 2, 2, 0},
      {"X after 200 steps", {0, 0, 0x1p-115, -3, 0, 3, 0}, 0, 0, 0x1p-115},
  };
  for (const End& e : ends) {
    double ax = 0, ay = 0;
    search_end_point(e.c, &ax, &ay);
    EXPECT_LE(std::fabs(ax - e.x), e.within) << e.what;
    EXPECT_LE(std::fabs(ay - e.y), e.within) << e.what;
  }
  double ax = 0, ay = 0;
  search_end_point({0, 0, 0x1p-115, -3, 0, 6, 0}, &ax, &ay);
  EXPECT_GT(std::fabs(ax), 0x1p-115) << "W, or X after 199 steps";
}

}  // namespace
}  // namespace zq
