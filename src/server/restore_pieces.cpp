// Tested by tests/server/parallel_dump_test.cpp and tests/server/parallel_script_test.cpp.
#include "server/restore_pieces.hpp"

#include <algorithm>

namespace kestrin::backup {
namespace {

// Sizes the pieces of a large file's rows, decides at which INSERT a piece ends, and lists the
// loads of pieces and whole tables in the order they are to be taken.
constexpr std::uint64_t kMaxPieceBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kMinPieceBytes = std::uint64_t{4} << 20;

}  // namespace

std::uint64_t PieceBytes(std::uint64_t file_bytes, std::size_t connections) {
  const std::uint64_t round = kMaxPieceBytes * std::max<std::size_t>(connections, 1);
  // Rounds up to whole rounds of one 16 MB piece per connection: 100 MB over 4 connections gives 4
  // * 2 = 8 pieces of 12.5 MB; 10 MB gives 4 of 2.5 MB, raised to 4 MB.
  const std::uint64_t pieces = connections * ((file_bytes + round - 1) / round);
  return std::max(kMinPieceBytes, file_bytes / std::max<std::uint64_t>(pieces, 1));
}

bool PieceCutter::Take(std::uint64_t bytes) {
  // With a target of 10 and INSERTs of 4, the second gives 8 + 2, so the piece ends at 8.
  rest_ += bytes;
  // The piece ends at the statement end nearest to its size, taking the next one for this one's.
  if (rest_ + bytes / 2 < target_) return false;
  rest_ = 0;
  return true;
}

std::vector<RowsLoad> OrderLoads(const std::vector<TableRows>& tables, LoadOrder order) {
  std::vector<RowsLoad> loads;
  if (order == LoadOrder::kDump) {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (tables[i].pieces == 0) loads.push_back({i, RowsLoad::kWhole});
      for (std::size_t piece = 0; piece < tables[i].pieces; ++piece) loads.push_back({i, piece});
    }
    return loads;
  }
  std::size_t rounds = 0;
  std::vector<std::size_t> whole;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    rounds = std::max(rounds, tables[i].pieces);
    if (tables[i].pieces == 0) whole.push_back(i);
  }
  // Tables A, B and C with 3, 0 and 2 pieces give A0, C0, A1, C1, A2, then B whole.
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (round < tables[i].pieces) loads.push_back({i, round});
    }
  }
  std::stable_sort(whole.begin(), whole.end(),
                   [&](std::size_t a, std::size_t b) { return tables[a].bytes > tables[b].bytes; });
  for (const std::size_t i : whole) loads.push_back({i, RowsLoad::kWhole});
  return loads;
}

}  // namespace kestrin::backup
