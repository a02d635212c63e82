// Size of every schema as the MySQL server counts it (data plus index
// bytes of its tables), passed on as the server's own digits. One short
// connection per run to the local server over TCP, as DB_USERNAME with
// DB_PASSWORD; the password is never logged. Failures are logged and yield
// an empty map, never an absent one.
#pragma once

#include <functional>

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The one statement sent to the server.
inline constexpr const char* kSchemaSizesQuery =
    "SELECT table_schema AS name, SUM(data_length + index_length) AS size "
    "FROM information_schema.TABLES GROUP BY table_schema";

// The collector the agent runs: databasesSize on the real machine and
// localhost:3306 with the default limits of platform::MySqlEndpoint, handed
// on by Deliver.
void GetDatabasesSize(const Config& cfg, Channel<Database>& out, WaitGroup& wg);

// The reading on the given server. Calls deliver exactly once with the
// record, before the cursor and the connection are closed.
void databasesSize(const Config& cfg, const platform::Platform& p,
                   const platform::MySqlEndpoint& server,
                   const std::function<void(Database)>& deliver);

}  // namespace quorvane
