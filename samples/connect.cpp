/*
 * Turns the settings file into a connected server object. CONNECTTO reads the file, LookUpSettings
 * collects one section's entries into a ConnectionSettings, and the connection is then made inside
 * kestrin::RunProtected. The lookup runs before that protected call, so a missing entry is raised
 * to the error handler, while an error during connecting only gives null.
 */
#include "connect.hpp"

#include <optional>
#include <string_view>

#include "embedded.hpp"
#include "kestrin/error.hpp"
#include "settings.hpp"

namespace demo {

using kestrin::Value;

namespace {

constexpr std::string_view kSettingsFile = "connect.ini";
constexpr std::string_view kSection = "mysql";

// The error of an index that does not exist, as the runtime reports it.
void RaiseBoundError() {
  kestrin::ErrorRecord record;
  record.SUBSYSTEM = "BASE";
  record.GENCODE = 2;
  record.SUBCODE = 1132;
  record.DESCRIPTION = "Bound error";
  record.OPERATION = "array access";
  kestrin::RaiseError(record);
}

// The entry under `key`, or nothing after raising the bound error (when the handler returns).
std::optional<Value> Entry(const Value& map, std::string_view key) {
  if (const Value* entry = map.Map().Find(key)) return *entry;
  RaiseBoundError();
  return std::nullopt;
}

struct ConnectionSettings {
  Value host, user, password, port, database, flags;
  std::string embedded_data_directory;
};

std::optional<ConnectionSettings> LookUpSettings(const Value& settings) {
  const std::optional<Value> section = Entry(settings, kSection);
  if (!section) return std::nullopt;
  ConnectionSettings result;
  // Each pair points into `result`, so the loop fills the fields in place. The first missing key
  // ends the lookup: without "psw", host and user are already stored, but the whole result is
  // dropped.
  for (auto [key, target] : {std::pair{"host", &result.host},
                             {"user", &result.user},
                             {"psw", &result.password},
                             {"port", &result.port},
                             {"dbname", &result.database},
                             {"flags", &result.flags}}) {
    std::optional<Value> value = Entry(*section, key);
    if (!value) return std::nullopt;
    *target = *value;
  }
  // Both entries arrive as text; "3306" becomes the number 3306, and an empty entry becomes 0.
  result.port = SettingNumber(result.port.View());
  result.flags = SettingNumber(result.flags.View());
  // Find is used here instead of Entry because a missing "embedded" is no error. The six keys
  // above must exist even when this one is set, since they are looked up first.
  if (const Value* embedded = section->Map().Find("embedded"))
    result.embedded_data_directory = embedded->Text();
  return result;
}

}  // namespace

std::shared_ptr<kestrin::TKestrinSrv> CONNECTTO() {
  const std::optional<ConnectionSettings> settings = LookUpSettings(READSETTINGS(kSettingsFile));
  if (!settings) return nullptr;

  std::shared_ptr<kestrin::TKestrinSrv> server;
  const bool connected = kestrin::RunProtected([&] {
    auto fresh = std::make_shared<kestrin::TKestrinSrv>();
    // An empty directory selects the ordinary connection.
    server = settings->embedded_data_directory.empty()
                 ? fresh->New(settings->host, settings->user, settings->password, settings->port,
                              settings->flags, settings->database)
                 : fresh->Embedded(settings->database,
                                   EmbeddedServerOptions(settings->embedded_data_directory));
  });
  return connected ? server : nullptr;
}

}  // namespace demo
