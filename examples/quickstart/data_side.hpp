// The quickstart's data side: the facade `Vesmer` at work on the sample warehouse. Each function
// is one step: it prints what it asked and what came back (small tables as grids) and returns
// true when the answer is the one the sample data gives.
#pragma once

#include <filesystem>
#include <vesmer.hpp>

// warehouse_reads.cpp: backward-adjusted daily k-lines of two instruments around an ex-date.
bool show_klines(vesmer::Vesmer& vesmer);
// warehouse_reads.cpp: one bar's factor matrix, with the NaN of a value the warehouse lacks.
bool show_factor_matrix(vesmer::Vesmer& vesmer);
// warehouse_reads.cpp: trading-date arithmetic on the facade's calendar.
bool show_calendar(vesmer::Vesmer& vesmer);
// matrix_channel.cpp: a factor matrix published to a Redis stream and read back.
bool show_matrix_channel(vesmer::Vesmer& vesmer);
// factor_cache.cpp: a FactorDataCache under `dir` filling its gaps through the facade, then
// answering from disk.
bool show_factor_cache(vesmer::Vesmer& vesmer, const std::filesystem::path& dir);
