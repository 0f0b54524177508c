// A dense row-major matrix of float64, the form in which factor cross-sections travel.
//
// Cell (i, j) is `values[i * cols + j]`. A plain value type; the caller owns it.
#pragma once

#include <cstddef>
#include <vector>

namespace vesmer {

struct Float64Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;  // rows * cols, row-major

  Float64Matrix() = default;
  Float64Matrix(std::size_t r, std::size_t c, std::vector<double> v)
      : rows(r), cols(c), values(std::move(v)) {}
  double at(std::size_t i, std::size_t j) const { return values[i * cols + j]; }
  double& at(std::size_t i, std::size_t j) { return values[i * cols + j]; }
  friend bool operator==(const Float64Matrix&, const Float64Matrix&) = default;
};

}  // namespace vesmer
