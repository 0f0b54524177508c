// The quickstart's trading side: a strategy's order through a trading node and back.
#pragma once

#include <filesystem>

// Places one order from a strategy through a stand-in gateway and manager to a node with a
// simulated broker, and prints the order's path with the time of each step: placed, forwarded,
// stored, confirmed, filled, order events, trade confirmed. The node's SQLite store is written
// under `dir`. True when the trade confirmation came back.
bool run_order_path(const std::filesystem::path& dir);
