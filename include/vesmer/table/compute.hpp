// Whole-column arithmetic and mask logic, so callers transform tables without row loops.
//
// Arithmetic works on numeric or bool columns of equal length and gives float64: each side is
// read as float64, a null on either side gives null, and IEEE rules hold (x / 0 is ±inf, 0 / 0
// NaN). Mask logic works on bool columns; a null mask entry counts as false, so results carry no
// nulls. Length or type mismatches throw std::invalid_argument.
//
// Example:
//   const Column f = t.column("ex_cum_factor").fill_null(1.0);
//   t = t.with_column("close_price", multiply(t.column("close_price"), f));
#pragma once

#include "vesmer/table/column.hpp"

namespace vesmer {

Column add(const Column& a, const Column& b);
Column subtract(const Column& a, const Column& b);
Column multiply(const Column& a, const Column& b);
Column divide(const Column& a, const Column& b);
Column multiply(const Column& a, double b);
Column divide(const Column& a, double b);

Column mask_and(const Column& a, const Column& b);
Column mask_or(const Column& a, const Column& b);
Column mask_not(const Column& a);

}  // namespace vesmer
