#include "lib/core/database.h"

#include <map>
#include <string>
#include <utility>

namespace quorvane {

void databasesSize(const Config& cfg, const platform::Platform& p,
                   const platform::MySqlEndpoint& server,
                   const std::function<void(Database)>& deliver) {
  if (cfg.GetBool(kSkipDatabases)) {
    deliver(Database(std::in_place));
    return;
  }
  if (cfg.GetBool(kDebug)) p.log->Print("Running database check...");

  // Makes no contact yet: connecting and logging in happen in Query.
  std::unique_ptr<platform::MySqlConnection> conn =
      p.mysql->Open({server, cfg.GetString(kDbUsername), cfg.GetString(kDbPassword)}, *p.log);
  auto query = conn->Query(kSchemaSizesQuery);
  if (!query.err.ok()) {
    // The error may echo the user name or server details; it stays out of
    // the log, as does everything about the credentials.
    p.log->Print("Failed to query the MYSQL server! skipping Databases task");
    deliver(Database(std::in_place));
    conn->Close();
    return;
  }

  platform::MySqlRows& rows = *query.value;
  std::map<std::string, Size> sizes;
  // Next() also ends on a broken connection: the rows read so far stand.
  while (rows.Next()) {
    std::string name, size;
    if (!rows.Scan(&name, &size).ok()) {
      p.log->Print("Failed to retrieve database results.");
      continue;
    }
    sizes[std::move(name)] = Size{std::move(size)};
  }
  deliver(Database(std::move(sizes)));
  rows.Close();
  conn->Close();
}

void GetDatabasesSize(const Config& cfg, Channel<Database>& out, WaitGroup& wg) {
  databasesSize(cfg, platform::Real(), platform::MySqlEndpoint{},
                [&](Database record) { Deliver(out, wg, std::move(record)); });
}

}  // namespace quorvane
