// How a restore over several connections cuts the rows of a large table into pieces and orders
// the loads of pieces and whole tables, alike for every dump format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin::backup {

// The bytes of INSERTs a piece holds in a file of `file_bytes` loaded over `connections`: at
// most 16 MB, as many pieces in the whole file as a multiple of the connections, so that the
// connections end together, and at least 4 MB, below which a piece gains less from another
// connection than its transaction costs.
std::uint64_t PieceBytes(std::uint64_t file_bytes, std::size_t connections);

// Cuts one table's INSERTs, given one at a time, into pieces of about a target size.
class PieceCutter {
 public:
  explicit PieceCutter(std::uint64_t target) : target_(target) {}

  // Takes an INSERT of `bytes`; true when the piece ends with it (the next one starts the next
  // piece): at the statement end nearest to the target.
  bool Take(std::uint64_t bytes);
  // After the last INSERT: whether the INSERTs since the last cut are a piece of their own
  // (else, when there are any, they join the piece before: a rest of less than half a piece).
  bool RestIsPiece() const { return rest_ >= target_ / 2; }
  // Whether INSERTs came since the last cut.
  bool HasRest() const { return rest_ > 0; }

 private:
  std::uint64_t target_;
  std::uint64_t rest_ = 0;
};

// Ends the pieces of one table's rows, cut by `cutter`, once its last INSERT is taken; `end` is
// the first statement (or line) after that INSERT. The INSERTs since the last cut, from `rest`
// on, become a piece of their own or join the piece before (see PieceCutter::RestIsPiece); fewer
// than two pieces leave none: the rows load whole. `Run` is a format's run of statements or
// lines, with `first` and `count`.
template <typename Run>
void EndPieces(std::vector<Run>& pieces, const PieceCutter& cutter, Run rest, std::size_t end) {
  if (!pieces.empty() && cutter.HasRest()) {
    if (cutter.RestIsPiece()) {
      rest.count = end - rest.first;
      pieces.push_back(rest);
    } else {
      pieces.back().count = end - pieces.back().first;
    }
  }
  if (pieces.size() < 2) pieces.clear();
}

// A table's rows as the loads see them: `pieces` of them (0: loaded whole) of `bytes` in all.
struct TableRows {
  std::size_t pieces = 0;
  std::uint64_t bytes = 0;
};

// One load: piece `piece` of table `table`, or its rows whole when `piece` is kWhole.
struct RowsLoad {
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  std::size_t table = 0;
  std::size_t piece = kWhole;
};

enum class LoadOrder {
  // In rounds, each one piece of every table loaded in pieces, so that the connections load
  // different tables at the same time rather than meet in one table's index; then the tables
  // loaded whole, the largest first, so that the last loads are the shortest.
  kSpread,
  // The tables in their order, each one's pieces in turn: a connection then takes tables only
  // further on, as a script's session settings before each table must be run on it in order.
  kDump,
};

// The order in which the connections take the loads of `tables`.
std::vector<RowsLoad> OrderLoads(const std::vector<TableRows>& tables, LoadOrder order);

}  // namespace kestrin::backup
