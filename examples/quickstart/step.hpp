// How the quickstart shows its work: each step prints a title, a few lines of what it did and
// found, and how long it took. A step that throws is shown with its error and counts as failed.
#pragma once

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

// Runs `body` as one titled step; true when it returned true.
inline bool run_step(const std::string& title, const std::function<bool()>& body) {
  std::printf("\n== %s\n", title.c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  try {
    ok = body();
  } catch (const std::exception& e) {
    std::printf("  error: %s\n", e.what());
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("  %s in %.1f ms\n", ok ? "done" : "FAILED", took.count());
  std::fflush(stdout);
  return ok;
}

// Prints a multi-line text (a table's grid) indented under its step.
inline void print_indented(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) std::printf("    %s\n", line.c_str());
}
