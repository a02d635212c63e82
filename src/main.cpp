// The agent: load the configuration once, then run one report cycle on
// every 30-second tick, for ever.
#include "lib/config/config.h"
#include "lib/scheduler.h"

int main() {
  quorvane::Config cfg = quorvane::New();
  (void)cfg;
  return 0;
}
