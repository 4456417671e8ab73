// Tested by tests/server/parallel_dump_test.cpp.
#include "server/helper_connections.hpp"

#include <utility>

#include "kestrin/server.hpp"
#include "server/backup_session.hpp"

namespace kestrin {

// Opens the helper connections with the main object's settings, gathers their failures and ends
// them. Each helper gets an error handler that turns its failure into text for RecordFailure, from
// whichever thread it runs on; ReportFailure later passes the first text to the main object. The
// constructor stops at the first helper that cannot connect, so ok() must be checked before the
// helpers are used. mutex_ guards the kept text and reported_, while failed_ is atomic and can be
// polled without the lock.
HelperConnections::HelperConnections(TKestrinSrv& main, std::size_t count) : main_(main) {
  for (std::size_t i = 0; i < count && ok_; ++i) {
    auto helper = std::make_shared<TKestrinSrv>();
    helper->nConnectTimeout = main.nConnectTimeout;
    helper->nReadTimeout = main.nReadTimeout;
    helper->nWriteTimeout = main.nWriteTimeout;
    helper->SetSessionInit(Value::MakeArray(main.session_init_));
    TKestrinSrv* const raw = helper.get();
    const std::size_t index = i;
    // The handler holds a plain pointer to its helper: a shared_ptr kept by the helper's own
    // handler would keep the helper alive for ever.
    const Value on_error = Value::Callback([this, raw, index](const std::vector<Value>& args) {
      const bool internal = args.size() > 2 && args[2].AsBool();
      // Numbers start at 2 for index 0, which leaves 1 for the main connection.
      std::string what = "connection " + std::to_string(index + 2) + ": error " +
                         (args.size() > 1 ? std::to_string(args[1].AsInt()) : std::string()) + ": ";
      if (internal) {
        what += InternalErrorText(static_cast<InternalError>(args[1].AsInt()));
      } else {
        what += raw->ErrorTxt().Text();
      }
      if (args.size() > 3 && !args[3].IsEmpty()) what.append(" ").append(args[3].Text());
      RecordFailure(what);
      return Value();
    });
    helpers_.push_back(helper);
    helper->New(main.cHost, main.cUser, main.cPassword, main.nPort, main.nFlags, main.cDBName,
                on_error);
    helper->lReConnect = false;
    if (helper->hMysql.AsInt() == 0 || helper->lError.AsBool()) {
      ok_ = false;
      std::string what;
      {
        const std::lock_guard lock(mutex_);
        what = first_failure_;
        // Marked as reported here, so a later ReportFailure does not repeat it. The lock is
        // released before FailInternal, so code reached from there can take mutex_ again.
        reported_ = true;
      }
      main.FailInternal(InternalError::kHelperConnectFailed, false, Value(what));
    }
  }
}

HelperConnections::~HelperConnections() {
  for (const std::shared_ptr<TKestrinSrv>& helper : helpers_) {
    // Caught for each helper, so one that throws does not keep the rest from being ended, and
    // nothing leaves the destructor.
    try {
      helper->End();
    } catch (...) {
    }
  }
}

void HelperConnections::RecordFailure(const std::string& what) {
  const std::lock_guard lock(mutex_);
  if (first_failure_.empty()) first_failure_ = what;
  // Set after the text is stored and under the same lock, so whoever sees the flag and then takes
  // the lock finds the text.
  failed_ = true;
}

void HelperConnections::ReportFailure(std::uint64_t failures_before) {
  std::string what;
  {
    const std::lock_guard lock(mutex_);
    if (!failed_ || reported_) return;
    reported_ = true;
    what = first_failure_;
  }
  // A helper's lost connection may be the server's going away: the main connection is tried
  // first, so that its own loss, which the operation reports in its own way, is reported alone.
  const Value connection = main_.hMysql;
  backup::RunStatement(main_, "DO 0");
  // The result of DO 0 is not needed: a new failure shows in the count, and a replaced connection
  // in a handle that differs from the one saved before. In both cases the helper's failure stays
  // unreported, since reported_ is already set.
  if (main_.failures_found_ != failures_before || !(main_.hMysql == connection)) return;
  main_.FailInternal(InternalError::kHelperFailed, false, Value(what));
}

std::uint64_t HelperConnections::FailuresFound(const TKestrinSrv& server) {
  return server.failures_found_;
}

Value HelperConnections::FailInternal(TKestrinSrv& server, InternalError code, const Value& extra) {
  return server.FailInternal(code, false, extra);
}

}  // namespace kestrin
