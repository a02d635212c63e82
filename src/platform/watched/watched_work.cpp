#include "platform/watched/watched_work.h"

#include <utility>

#include "platform/filesystem.h"
#include "platform/format.h"
#include "platform/watched/child_end.h"
#include "platform/watched/forked.h"
#include "platform/watched/progress.h"

namespace quorvane::platform {
namespace {

// How long a probe of a place given up on may go without progress: it
// reads one directory's first names.
constexpr std::chrono::milliseconds kProbeLimit{5000};
constexpr int kProbeNames = 64;

std::string At(WallClock::time_point t) { return ClockTime(LocalTime(t)); }

// Lists path's first names and asks the status of each, where a mount that
// does not answer is met; run in the probe's child.
std::string ProbeDirectory(const std::string& path) {
  auto dir = OpenDirectory(path);
  if (!dir.err.ok()) return "answered";
  auto names = ReadSubdirectories(dir.value, path, kProbeNames);  // the first, in byte order
  for (const std::string& name : names.value.first)
    (void)StatAt(dir.value, name, path + "/" + name);
  return "answered";
}

// path without the slashes at its end ("/" stays).
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

// Whether path is dir or lies below it.
bool Within(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (path == dir || dir == "/") return true;
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The place that holds a hang met at where by a reading of root: the
// directory one level below root on the way to where, or root itself.
std::string PlaceOf(const std::string& root, const std::string& held_in) {
  if (root.empty()) return {};
  const std::string dir = Trimmed(root);
  const std::string where = Trimmed(held_in);
  if (where.empty() || !Within(where, dir) || where == dir) return dir;
  const size_t from = dir == "/" ? 1 : dir.size() + 1;
  return where.substr(0, where.find('/', from));
}

std::string In(const std::string& where) { return where.empty() ? "" : ", in " + where; }

// The key of a stall: its place, or its reading for a program's run.
std::string KeyOf(const Stall& stall) { return stall.place.empty() ? stall.reading : stall.place; }

// What a stall holds of a reading (its name, and its root trimmed): all of
// it, a place below its root (by its name there), or nothing.
struct Held {
  bool any = false;
  bool all = false;
  std::string name;
};

Held HeldOf(const Stall& stall, const std::string& reading, const std::string& root) {
  if (stall.place.empty()) return {stall.reading == reading, true, {}};
  if (root.empty()) return {};
  if (Within(root, stall.place)) return {true, true, {}};
  if (Within(stall.place, root)) {
    return {true, false, stall.place.substr(root == "/" ? 1 : root.size() + 1)};
  }
  // A root given up on whole: its mount does not answer, and this root is
  // on it (a home that holds both the sites and the logs).
  const bool on_its_mount = stall.place == Trimmed(stall.root) && stall.mount_point != "/" &&
                            Within(root, stall.mount_point);
  return {on_its_mount, true, {}};
}

}  // namespace

WatchedWork::WatchedWork(std::chrono::milliseconds stall_limit,
                         std::chrono::milliseconds probe_after)
    : stall_limit_(stall_limit), probe_after_(probe_after) {}

Avoid WatchedWork::Check(const Watch& watch, Logger& log) {
  Avoid out;
  const std::string root = Trimmed(watch.place);
  for (Stall stall : stalls_.All()) {
    const Held held = HeldOf(stall, watch.reading, root);
    if (!held.any) continue;
    const std::string key = KeyOf(stall);

    std::string why;
    if (stall.pid != 0 && StillLeft(stall.pid)) {
      why = stall.process + " (pid " + std::to_string(stall.pid) + ") has not ended" +
            In(stall.where);
    } else {
      if (stall.pid != 0) stalls_.SetPid(key, stall.pid = 0);
      if (stall.place.empty()) {  // a program's run: its child has ended
        stalls_.Erase(key);
        continue;
      }
      const bool young = WallClock::now() - stall.since < probe_after_;
      if (!young && Answers(key, stall, why)) {
        stalls_.Erase(key);
        log.Print("Reading the " + watch.reading + " again: " + stall.place +
                  " answers, given up on at " + At(stall.since));
        continue;
      }
      if (young) why = stall.place + " was given up on at " + At(stall.since);
    }
    if (held.all) {
      out.all = true;
      log.Print("Still waiting on the " + watch.reading + " since " + At(stall.since) + ": " + why +
                "; the reading is left out");
    } else {
      out.names.insert(held.name);
    }
  }
  return out;
}

bool WatchedWork::Answers(const std::string& key, const Stall& stall, std::string& why) {
  // The place, then the directory the child was in, where it met what did
  // not answer: a place that still hangs costs a short probe, not a wait.
  for (const std::string& path : {stall.place, stall.where}) {
    if (path.empty()) continue;
    const ProgressWatch probe{kProbeLimit};
    ChildEnd end;
    auto answer =
        RunForked([&path] { return ProbeDirectory(path); }, {.watch = &probe, .end = &end});
    if (answer.err.ok()) continue;
    if (end.left) stalls_.SetPid(key, end.pid);
    why = path + " does not answer (" + answer.err.message() + ")";
    return false;
  }
  return true;
}

ProgressWatch WatchedWork::WatchOf(const std::string& reading) {
  const WallClock::time_point since = WallClock::now();
  return {stall_limit_, [this, reading, since](bool lasting) {
            if (lasting) {
              stalls_.LongRun(reading, since);
            } else {
              stalls_.LongRunEnded(reading);
            }
          }};
}

WatchedRun WatchedWork::Run(CommandRunner& runner, Command command, const Watch& watch) {
  ChildEnd end;
  command.watch = WatchOf(watch.reading);
  command.end = &end;
  Result<std::string> run = runner.Run(command);
  return Ended(watch, command.program, std::move(run), end);
}

WatchedRun WatchedWork::RunApart(const Watch& watch, const Avoid& avoid,
                                 const std::function<std::string(const Apart&)>& work) {
  ChildEnd end;
  const ProgressWatch progress = WatchOf(watch.reading);
  const Apart apart(avoid);
  Result<std::string> run =
      RunForked([&] { return work(apart); }, {.watch = &progress, .end = &end});
  return Ended(watch, "its walk", std::move(run), end);
}

WatchedRun WatchedWork::Ended(const Watch& watch, const std::string& process,
                              Result<std::string> run, const ChildEnd& end) {
  stalls_.AddProcessorTime(end.cpu);
  if (!end.given_up) return {std::move(run), false};
  const Mount mount = end.where.empty() ? Mount{} : MountHolding(end.where);
  const std::string root = Trimmed(watch.place);
  const std::string line =
      "Gave up on the " + watch.reading + (watch.place.empty() ? "" : " in " + watch.place) +
      " after " + std::to_string(end.waited.count() / 1000) + " s without progress: " + process +
      " (pid " + std::to_string(end.pid) + ")" +
      (end.where.empty() ? std::string() : " waited in " + end.where) +
      (mount.point.empty() ? std::string() : " (mount: " + mount.Text() + ")") +
      (end.left ? "; it has not ended when killed" : "; it ended when killed");
  Stall stall{.reading = watch.reading,
              .root = root,
              .place = watch.one_place ? root : PlaceOf(root, end.where),
              .process = process,
              .where = end.where,
              .mount = mount.Text(),
              .mount_point = mount.point,
              .since = WallClock::now(),
              .pid = end.left ? end.pid : 0};
  const std::string key = KeyOf(stall);
  const bool below_root = !stall.place.empty() && stall.place != root;
  stalls_.Put(key, std::move(stall));
  return {{std::move(run.value), Error(line)}, true, below_root};
}

std::vector<Stall> WatchedWork::Waiting() {
  std::vector<Stall> out = stalls_.All();
  for (Stall& stall : out) {
    if (stall.pid != 0 && !StillLeft(stall.pid)) stall.pid = 0;
  }
  return out;
}

std::map<std::string, WallClock::time_point> WatchedWork::LongRuns() { return stalls_.LongRuns(); }

ProcessorTime WatchedWork::TakeProcessorTime() { return stalls_.TakeProcessorTime(); }

void WatchedWork::OnChange(std::function<void()> hook) { stalls_.OnChange(std::move(hook)); }

WatchedWork& RealWatchedWork() {
  static auto* work = new WatchedWork;  // never destroyed: children may outlive main
  return *work;
}

}  // namespace quorvane::platform
