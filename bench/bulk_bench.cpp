// Inserting the one-million-row benchmark table from a program's rows: the library's prepared
// statement in bulk beside the client library's two best ways, one multi-row INSERT text per
// batch and array binding (MariaDB's bulk execution). Every contender converts the same rows from
// the types a program keeps them in, sends them in batches of the same size and commits all of
// them in one transaction; each run's table is checked against the benchmark table afterwards.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bulk_rows.hpp"
#include "kestrin/kestrin.hpp"

namespace kestrin::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot disturb its figure;
// fractions of a millisecond are kept.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The client library's multi-row INSERT: each batch one statement of literals, texts escaped.
class TextInsert {
 public:
  // Only a reference to the connection is kept, so the connection has to outlive this object.
  explicit TextInsert(const RawConnection& connection) : connection_(connection) {}

  // Sends one statement per batch: 25,000 rows would go as 0 to 10,000, 10,000 to 20,000 and
  // 20,000 to 25,000, the upper end excluded. The explicit BEGIN stops autocommit from committing
  // each batch by itself.
  void Run(const std::vector<SourceRow>& rows) {
    connection_.Run("BEGIN");
    for (std::size_t first = 0; first < rows.size(); first += kBulkBatch) {
      // Assigning to the member replaces the previous batch's text but lets its capacity be used
      // again, so later batches hardly allocate.
      sql_.assign("INSERT INTO bulk_rows (id, name, born, amount, active, note) VALUES ");
      const std::size_t last = std::min(first + kBulkBatch, rows.size());
      for (std::size_t k = first; k < last; ++k) {
        if (k > first) sql_ += ',';
        Append(rows[k]);
      }
      connection_.Run(sql_);
    }
    connection_.Run("COMMIT");
  }

 private:
  // Writes one parenthesized row. The values have to come in the order of the column list in Run,
  // since position alone ties a literal to its column.
  void Append(const SourceRow& row) {
    char number[32];
    // The trailing pack lets one lambda serve both kinds of number: the id passes no format, the
    // amount passes fixed with two decimals, so 12.5 becomes 12.50.
    const auto append_number = [&](auto value, auto... format) {
      const auto [end, error] = std::to_chars(number, number + sizeof number, value, format...);
      sql_.append(number, end);
    };
    sql_ += '(';
    append_number(row.id);
    sql_ += ',';
    AppendText(row.name);
    sql_ += ',';
    if (row.born) {
      char day[16];
      // Year 1987, month 3, day 9 gives '1987-03-09' with its quotes: 12 characters and the
      // terminator, which fit the 16 bytes.
      std::snprintf(day, sizeof day, "'%04d-%02d-%02d'", row.born->year, row.born->month,
                    row.born->day);
      sql_ += day;
    } else {
      sql_ += "NULL";
    }
    sql_ += ',';
    if (row.amount) {
      append_number(*row.amount, std::chars_format::fixed, 2);
    } else {
      sql_ += "NULL";
    }
    sql_ += ',';
    sql_ += row.active ? (*row.active ? "1" : "0") : "NULL";
    sql_ += ',';
    AppendText(row.note);
    sql_ += ')';
  }
  void AppendText(const std::optional<std::string>& text) {
    if (!text) {
      sql_ += "NULL";
      return;
    }
    sql_ += '\'';
    const std::size_t at = sql_.size();
    // Escaping can double each byte and the C function adds a terminator, hence twice the length
    // plus one. The seven bytes of O'Brien reserve 15; 8 are written, and the second resize cuts
    // the rest away before the closing quote is added.
    sql_.resize(at + 2 * text->size() + 1);
    const unsigned long written =
        mysql_real_escape_string(connection_.get(), sql_.data() + at, text->data(), text->size());
    sql_.resize(at + written);
    sql_ += '\'';
  }

  const RawConnection& connection_;
  std::string sql_;
};

// The client library's array binding: each batch's values copied into one array per column, with
// an indicator per value for NULL, and sent in one bulk execution.
class ArrayInsert {
 public:
  explicit ArrayInsert(const RawConnection& connection)
      : connection_(connection), statement_(mysql_stmt_init(connection.get())) {
    // The null test comes first, so a failed mysql_stmt_init never reaches the prepare call. The
    // target table must exist by now, because the server resolves its columns while preparing.
    if (!statement_ ||
        mysql_stmt_prepare(statement_, kBulkInsert.data(), kBulkInsert.size()) != 0) {
      throw std::runtime_error("cannot prepare the bulk insert");
    }
  }
  ~ArrayInsert() { mysql_stmt_close(statement_); }
  // The destructor closes the handle, so a copy would close the same statement twice.
  ArrayInsert(const ArrayInsert&) = delete;
  ArrayInsert& operator=(const ArrayInsert&) = delete;

  // Each batch is filled, bound and executed in that order: filling may move the arrays, and the
  // library reads the bound addresses during the execution.
  void Run(const std::vector<SourceRow>& rows) {
    connection_.Run("BEGIN");
    for (std::size_t first = 0; first < rows.size(); first += kBulkBatch) {
      const std::size_t count = std::min(kBulkBatch, rows.size() - first);
      Fill(rows, first, count);
      Bind(count);
      if (mysql_stmt_execute(statement_) != 0)
        throw std::runtime_error(std::string("bulk execution failed: ") +
                                 mysql_stmt_error(statement_));
    }
    connection_.Run("COMMIT");
  }

 private:
  // One column's values of a batch.
  template <typename T>
  struct Column {
    std::vector<T> values;
    // Byte lengths, set for the text columns only. The other columns leave them at zero, as their
    // types have a fixed size.
    std::vector<unsigned long> lengths;
    // One byte per value, the layout in which the client library reads an indicator array.
    std::vector<char> indicators;

    void Resize(std::size_t count) {
      values.resize(count);
      lengths.resize(count);
      indicators.resize(count);
    }
    void Set(std::size_t k, bool present) {
      indicators[k] = present ? STMT_INDICATOR_NONE : STMT_INDICATOR_NULL;
    }
  };

  // Turns rows first to first + count into columns, all resized to count, so that index k means
  // the same row in each. Texts are not copied: the arrays hold pointers into the rows, which
  // therefore must stay unchanged until the batch has been executed.
  void Fill(const std::vector<SourceRow>& rows, std::size_t first, std::size_t count) {
    id_.Resize(count);
    name_.Resize(count);
    born_.Resize(count);
    born_addresses_.resize(count);
    amount_.Resize(count);
    active_.Resize(count);
    note_.Resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      const SourceRow& row = rows[first + k];
      id_.values[k] = row.id;
      id_.Set(k, true);
      const auto text = [&](Column<const char*>& column, const std::optional<std::string>& value) {
        column.Set(k, value.has_value());
        // A NULL still gets a valid pointer and length 0; the indicator, not the empty text, is
        // what makes it NULL.
        column.values[k] = value ? value->data() : "";
        column.lengths[k] = value ? static_cast<unsigned long>(value->size()) : 0;
      };
      text(name_, row.name);
      born_.Set(k, row.born.has_value());
      // Taken after born_ was resized, since a resize can move the values and leave older
      // addresses dangling. NULL rows get an address too.
      born_addresses_[k] = &born_.values[k];
      if (row.born) {
        MYSQL_TIME& day = born_.values[k];
        // The arrays are reused between batches, so the entry may still hold another row's date;
        // clearing it also zeroes the time fields.
        day = MYSQL_TIME{};
        day.year = static_cast<unsigned>(row.born->year);
        day.month = static_cast<unsigned>(row.born->month);
        day.day = static_cast<unsigned>(row.born->day);
        day.time_type = MYSQL_TIMESTAMP_DATE;
      }
      amount_.Set(k, row.amount.has_value());
      amount_.values[k] = row.amount.value_or(0);
      active_.Set(k, row.active.has_value());
      active_.values[k] = row.active.value_or(false) ? 1 : 0;
      text(note_, row.note);
    }
  }

  // Runs again for every batch because the arrays may have moved and the last batch can be
  // shorter.
  void Bind(std::size_t count) {
    // Zeroed as a whole, since the client library also looks at members that are not set below.
    MYSQL_BIND binds[6] = {};
    const auto bind = [&](MYSQL_BIND& b, enum_field_types type, void* buffer, auto& column) {
      b.buffer_type = type;
      b.buffer = buffer;
      b.length = column.lengths.data();
      b.u.indicator = column.indicators.data();
    };
    bind(binds[0], MYSQL_TYPE_LONG, id_.values.data(), id_);
    bind(binds[1], MYSQL_TYPE_STRING, name_.values.data(), name_);
    // The buffer is the address array, while lengths and indicators still come from born_ itself.
    bind(binds[2], MYSQL_TYPE_DATE, born_addresses_.data(), born_);
    bind(binds[3], MYSQL_TYPE_DOUBLE, amount_.values.data(), amount_);
    bind(binds[4], MYSQL_TYPE_TINY, active_.values.data(), active_);
    bind(binds[5], MYSQL_TYPE_STRING, note_.values.data(), note_);
    // Tells the library how many entries to read from each array. For 25,000 rows it would be
    // 10,000 twice and then 5,000.
    const auto size = static_cast<unsigned>(count);
    if (mysql_stmt_attr_set(statement_, STMT_ATTR_ARRAY_SIZE, &size) != 0 ||
        mysql_stmt_bind_param(statement_, binds) != 0) {
      throw std::runtime_error(std::string("cannot bind: ") + mysql_stmt_error(statement_));
    }
  }

  const RawConnection& connection_;
  MYSQL_STMT* statement_;
  Column<std::int32_t> id_;
  Column<const char*> name_;
  Column<MYSQL_TIME> born_;
  // The client library takes dates, like texts, through an array of their addresses.
  std::vector<MYSQL_TIME*> born_addresses_;
  Column<double> amount_;
  Column<signed char> active_;
  Column<const char*> note_;
};

// The library: each batch an array of rows of Values made from the program's row, sent by the
// prepared statement's ExecuteBulk.
void InsertPrepared(const std::shared_ptr<TKestrinSrv>& server, TKestrinStmt& insert,
                    const std::vector<SourceRow>& rows) {
  // Opened before the first batch and committed after the last, so an exception on the way leaves
  // this function without reaching Commit.
  Transaction transaction(server);
  for (std::size_t first = 0; first < rows.size(); first += kBulkBatch) {
    const std::size_t last = std::min(first + kBulkBatch, rows.size());
    Value batch = Value::MakeArray();
    // A reference into batch, so filling it builds the array in place. Both end with the
    // iteration, and the next batch starts from an empty array.
    Value::Array& elements = batch.Elements();
    elements.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) {
      const SourceRow& row = rows[k];
      const auto text = [](const std::optional<std::string>& value) {
        return value ? Value(*value) : Value::Null();
      };
      // The inner braces make one row, with its values in the order of the placeholders in
      // kBulkInsert.
      elements.push_back({row.id, text(row.name),
                          row.born
                              ? Value(Date::FromYmd(row.born->year, row.born->month, row.born->day))
                              : Value::Null(),
                          row.amount ? Value(*row.amount) : Value::Null(),
                          row.active ? Value(*row.active) : Value::Null(), text(row.note)});
    }
    // Anything but true ends the run, so a failed batch cannot pass for a fast one.
    if (insert.ExecuteBulk(batch) != Value(true)) throw std::runtime_error("bulk insert failed");
  }
  transaction.Commit();
}

// One of the C API's own ways (TextInsert, ArrayInsert) run on a table emptied before each round.
template <class Insert>
void RawBulkInsert(benchmark::State& state) {
  // An exception from the setup, a run or the check becomes this benchmark's error, and the other
  // benchmarks still run.
  try {
    const std::vector<SourceRow>& rows = SourceRows();
    const RawConnection connection;
    ResetBulkTable(connection);  // the statement is prepared on the table, which must exist
    Insert insert(connection);
    for (auto _ : state) {
      state.PauseTiming();
      // Dropping and creating the table happens with the timer stopped, so only the insert itself
      // is measured.
      ResetBulkTable(connection);
      state.ResumeTiming();
      insert.Run(rows);
    }
    // Sees the table of the last round, as each reset drops the one before.
    CheckBulkTable(connection);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void BM_BulkInsertText(benchmark::State& state) {
  RawBulkInsert<TextInsert>(state);
}

void BM_BulkInsertArray(benchmark::State& state) {
  RawBulkInsert<ArrayInsert>(state);
}

// Times the library and, within the same rounds, the array binding. The raw run falls into paused
// time, so the benchmark's own result covers InsertPrepared alone; the two best times are taken by
// hand with Clock.
void BM_BulkInsertPrepared(benchmark::State& state) {
  try {
    const std::vector<SourceRow>& rows = SourceRows();
    const RawConnection connection;
    ResetBulkTable(connection);  // as in RawBulkInsert
    ArrayInsert raw(connection);
    const auto server = ConnectBenchServer();
    const auto insert = server->Prepare(std::string(kBulkInsert));
    if (!insert) throw std::runtime_error("cannot prepare the bulk insert");
    // Starts above any real time, so the first round always replaces it.
    double best_library = 1e300;
    double best_raw = 1e300;
    for (auto _ : state) {
      // Each run follows one of the array binding, so that both meet the same machine.
      state.PauseTiming();
      ResetBulkTable(connection);
      Clock::time_point start = Clock::now();
      raw.Run(rows);
      best_raw = std::min(best_raw, MillisecondsSince(start));
      // Removes the rows of the raw run, whose ids the library is about to insert again.
      ResetBulkTable(connection);
      state.ResumeTiming();
      start = Clock::now();
      // The library writes over its own connection. Its transaction must be over before the next
      // round's DROP TABLE, which would otherwise wait for the table's metadata lock.
      InsertPrepared(server, *insert, rows);
      best_library = std::min(best_library, MillisecondsSince(start));
    }
    CheckBulkTable(connection);
    // These two labels are the ones the third Compare below names, so they have to change
    // together.
    RecordFigure("best bulk library", best_library);
    RecordFigure("best bulk array binding", best_raw);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// Three fixed rounds, since each one inserts the whole table. Real time is used because the client
// spends much of a run waiting for the server, which CPU time would not show.
BENCHMARK(BM_BulkInsertText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BulkInsertArray)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BulkInsertPrepared)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The constant exists for its initializer, which makes the Compare calls during static
// initialization, before main starts.
const bool kCompared = [] {
  Compare("bulk insert vs C API multi-row INSERT", "BM_BulkInsertPrepared", "BM_BulkInsertText",
          1.1, "ms");
  Compare("bulk insert vs C API array binding", "BM_BulkInsertPrepared", "BM_BulkInsertArray", 1.1,
          "ms");
  Compare("bulk insert vs array binding, best alternating", "best bulk library",
          "best bulk array binding", 1.1, "ms");
  return true;
}();

}  // namespace
}  // namespace kestrin::bench
