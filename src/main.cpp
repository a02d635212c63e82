// The agent: load the configuration once, then run one report cycle on
// every 30-second tick, for ever. There is no command line, no signal
// handling and no way out of the loop; the first report goes out one full
// period after start-up.
#include <chrono>

#include "lib/config/config.h"
#include "lib/scheduler.h"
#include "platform/http_client.h"
#include "platform/ticker.h"

int main() {
  // libcurl's process-wide set-up, while the process has a single thread.
  (void)quorvane::platform::RealHttpClient();

  const quorvane::Config cfg = quorvane::New();
  quorvane::platform::Ticker ticker(std::chrono::seconds(30), quorvane::platform::RealClock());
  for (;;) {
    ticker.Wait();
    quorvane::Start(cfg);
  }
}
