// Size of the backup tool's cache at /root/.cache/kopia/, as the total of
// one `du -s` run, in du's default unit (1024-byte blocks unless du's
// environment says otherwise), not in bytes. Failures are logged and yield
// a total of 0.
#pragma once

#include "lib/channels/create.h"
#include "lib/config/config.h"
#include "platform/platform.h"

namespace quorvane {

// The collector the agent runs: backupsInfo on the real machine, through Deliver.
void GetBackupsInfo(const Config& cfg, Channel<BackupsCache>& out, WaitGroup& wg);

BackupsCache backupsInfo(const Config& cfg, const platform::Platform& p);

}  // namespace quorvane
