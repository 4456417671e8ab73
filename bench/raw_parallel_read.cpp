/*
 * Times a plain client-library read of whole tables over several connections at once. Each thread
 * opens its own connection and takes id ranges from a shared atomic counter until none are left,
 * so a thread that finishes early takes on more. Cell lengths are summed to prove that rows
 * arrived.
 */
#include "raw_parallel_read.hpp"

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_table.hpp"

namespace kestrin::bench {
namespace {

// Reads the rows of `select` unbuffered; the sum of their cells' lengths.
std::uint64_t ReadAll(const RawConnection& connection, const std::string& select) {
  connection.Run(select);
  const StoredResult result(mysql_use_result(connection.get()), mysql_free_result);
  if (!result) throw std::runtime_error(mysql_error(connection.get()));
  const unsigned columns = mysql_num_fields(result.get());
  std::uint64_t bytes = 0;
  while (mysql_fetch_row(result.get()) != nullptr) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    for (unsigned i = 0; i < columns; ++i) bytes += lengths[i];
  }
  // With an unbuffered result, a null row means either the end or an error midway, and only the
  // error number tells them apart.
  if (mysql_errno(connection.get()) != 0) throw std::runtime_error(mysql_error(connection.get()));
  return bytes;
}

}  // namespace

double RawParallelRead(const std::string& database, int tables, std::int64_t rows,
                       int connections) {
  // Rounded up so that the ranges reach the last id: 10 rows over 4 connections give width 3, and
  // range 5 reads ids 4 to 6 of t2.
  const std::int64_t width = (rows + connections - 1) / connections;
  const int ranges = tables * connections;
  std::atomic<int> next = 0;
  std::atomic<std::uint64_t> bytes = 0;
  std::mutex failure_mutex;
  std::exception_ptr failure;
  // Taken before the threads start, so connecting counts in the time.
  const auto start = std::chrono::steady_clock::now();
  const auto read = [&] {
    try {
      const RawConnection connection;
      connection.Run("START TRANSACTION WITH CONSISTENT SNAPSHOT");
      for (int range = next++; range < ranges; range = next++) {
        const std::int64_t low = static_cast<std::int64_t>(range % connections) * width;
        bytes += ReadAll(connection, "SELECT * FROM " + database + ".t" +
                                         std::to_string(range / connections + 1) + " WHERE id > " +
                                         std::to_string(low) +
                                         " AND id <= " + std::to_string(low + width));
      }
    } catch (...) {
      // Exceptions must not leave a thread; the last one stored is rethrown after the joins.
      const std::lock_guard lock(failure_mutex);
      failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) threads.emplace_back(read);
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  if (bytes.load() == 0) throw std::runtime_error("the raw reading read nothing");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kestrin::bench
