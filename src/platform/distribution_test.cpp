#include "platform/distribution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>

#include "testing/fake_command_runner.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

using testing::FakeCommandRunner;
using testing::TempDir;

// One machine to imitate. A nullptr script or raspi_config means that file is not created at all,
// which differs from creating it empty.
struct Case {
  const char* name;
  std::map<std::string, std::string> etc;  // file name -> content
  const char* lsb_release_script;          // body of /usr/bin/lsb_release, or none
  const char* raspi_config;                // content of /usr/bin/raspi-config, or none
  const char* want;
};

// The first present file decides, so a row holds only what its path through the lookup needs, plus
// a later file where precedence is the point. Size matters too: "12.4" is 4 bytes and counts as
// absent, while "12.4\n" is 5 and counts. In the row with a further '=', the last ID line splits
// into ID, ""second"" and x; the os-release branch takes off one pair of quotes and PlatformName
// strips the rest, leaving second.
const Case kCases[] = {
    {"ubuntu",
     {{"debian_version", "bookworm/sid\n"}, {"lsb-release", "DISTRIB_ID=Ubuntu\n"}},
     nullptr,
     nullptr,
     "ubuntu"},
    {"mint, quoted id",
     {{"debian_version", "bookworm/sid\n"},
      {"lsb-release", "DISTRIB_RELEASE=21\nDISTRIB_ID=\"LinuxMint\"\n"}},
     nullptr,
     nullptr,
     "linuxmint"},
    {"deepin keeps capitals",
     {{"debian_version", "10.0\n\n"}, {"lsb-release", "DISTRIB_ID=Deepin"}},
     nullptr,
     nullptr,
     "Deepin"},
    {"debian without lsb-release", {{"debian_version", "12.4\n"}}, nullptr, nullptr, "debian"},
    {"raspbian", {{"debian_version", "12.4\n"}}, nullptr, "#!/bin/sh\n", "raspbian"},
    {"raspi-config of 4 bytes is absent",
     {{"debian_version", "12.4\n"}},
     nullptr,
     "#!sh",
     "debian"},
    {"rocky via os-release",
     {{"os-release", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nVERSION_ID=\"9.3\"\n"}},
     nullptr,
     nullptr,
     "rocky"},
    {"4-byte debian_version is absent",
     {{"debian_version", "12.4"}, {"alpine-release", "3.19.1\n"}},
     nullptr,
     nullptr,
     "alpine"},
    {"redhat text",
     {{"redhat-release", "Red Hat Enterprise Linux release 9.3 (Plow)\n"}},
     nullptr,
     nullptr,
     "redhat"},
    {"centos text",
     {{"redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
     nullptr,
     nullptr,
     "centos"},
    {"lines joined",
     {{"system-release", "Alma\nLinux release 9\n"}},
     nullptr,
     nullptr,
     "almalinux"},
    {"oracle first",
     {{"oracle-release", "Oracle Linux Server release 8\n"},
      {"redhat-release", "Red Hat Enterprise Linux release 8\n"}},
     nullptr,
     nullptr,
     "oracle"},
    {"amzn",
     {{"os-release", "NAME=\"Amazon Linux\"\nID=\"amzn\"\nID_LIKE=\"fedora\"\n"}},
     nullptr,
     nullptr,
     "amazon"},
    {"os-release last ID wins, up to a further =",
     {{"os-release", "ID=first\nID=\"\"second\"\"=x\n"}},
     nullptr,
     nullptr,
     "second"},
    {"opensuse", {{"SuSE-release", "openSUSE 13.2 (x86_64)\n"}}, nullptr, nullptr, "opensuse"},
    {"suse", {{"SuSE-release", "SUSE Linux Enterprise Server 11\n"}}, nullptr, nullptr, "suse"},
    {"id alone", {{"lsb-release", "DISTRIB_ID=ScientificSL\n"}}, nullptr, nullptr, "scientific"},
    {"other id lower-cased", {{"lsb-release", "DISTRIB_ID=Fedora\n"}}, nullptr, nullptr, "fedora"},
    {"nothing", {}, nullptr, nullptr, ""},
    // Lower case is Unicode lower case of UTF-8 text; bytes that are not
    // UTF-8 stay as they are.
    {"unicode release text",
     {{"redhat-release", "\xC3\x80LMALINUX release 9\n"}},
     nullptr,
     nullptr,
     "\xC3\xA0lmalinux"},
    {"unicode id",
     {{"lsb-release", "DISTRIB_ID=\xCE\x91\xCE\x92\xCE\x93Linux\n"}},
     nullptr,
     nullptr,
     "\xCE\xB1\xCE\xB2\xCE\xB3linux"},
    {"bytes that are not UTF-8",
     {{"system-release",
       "\xFF\xC3"
       "Fedora\xC3\x80 release\n"}},
     nullptr,
     nullptr,
     "\xFF\xC3"
     "fedora\xC3\xA0"},
    // The program's two streams are read together.
    {"lsb_release program",
     {{"debian_version", "12.4\n"}},
     "echo 'No LSB modules are available.'; echo 'Distributor ID:Ubuntu' >&2",
     nullptr,
     "ubuntu"},
    // The tab after the colon stays part of the id.
    {"lsb_release tab", {}, "printf 'Distributor ID:\\tFedora\\n'", nullptr, "\tfedora"},
    {"lsb_release failing",
     {{"debian_version", "12.4\n"}},
     "echo 'Distributor ID:Ubuntu'; exit 1",
     nullptr,
     "debian"},
    // The 3-second limit covers the whole run; a run past it gives no id.
    {"lsb_release that closes its output and stays",
     {{"debian_version", "12.4\n"}},
     "echo 'Distributor ID:Ubuntu'; exec >&- 2>&-; exec sleep 30",
     nullptr,
     "debian"},
    {"lsb-release file before the program",
     {{"debian_version", "12.4\n"}, {"lsb-release", "x=y\n"}},
     "echo 'Distributor ID:Ubuntu'",
     nullptr,
     "debian"},
};

TEST(PlatformName, DistributionTable) {
  for (const Case& c : kCases) {
    // A fresh directory for each row, so that no file of an earlier row can decide a later one.
    TempDir dir;
    dir.MakeDir("etc");
    for (const auto& [name, content] : c.etc) dir.WriteFile("etc/" + name, content);
    if (c.lsb_release_script != nullptr) {
      // The body needs the interpreter line and the execute bit because the runner starts the file
      // as a program. Rows without a script leave the path missing, and the lookup then runs
      // nothing.
      dir.WriteFile("lsb_release", std::string("#!/bin/sh\n") + c.lsb_release_script + "\n");
      ::chmod(dir.Path("lsb_release").c_str(), 0755);
    }
    // This file is looked at but not run, so it needs no execute bit; only its type and size
    // count. "#!sh" has 4 bytes and is too short, "#!/bin/sh\n" has 10 and is enough.
    if (c.raspi_config != nullptr) dir.WriteFile("raspi-config", c.raspi_config);
    FakeCommandRunner runner;  // runs lsb_release for real, recording it
    // Filled by position: the first three fields are all strings, so reordering them in the struct
    // would still compile and quietly swap the paths.
    DistributionSources sources{dir.Path("etc"), dir.Path("lsb_release"), dir.Path("raspi-config"),
                                &runner};
    EXPECT_EQ(PlatformName(sources), c.want) << c.name;
    // Checks how the program was run, not whether it was: rows decided by files alone leave the
    // list empty and pass through.
    for (const Command& ran : runner.ran) {
      EXPECT_EQ(ran.program, dir.Path("lsb_release")) << c.name;
      EXPECT_TRUE(ran.args.empty()) << c.name;
      EXPECT_EQ(ran.capture, Capture::kOutputAndError) << c.name;
      // Written as a number rather than as kLsbReleaseLimit, so a change of the constant shows up
      // here.
      EXPECT_EQ(ran.time_limit, std::chrono::milliseconds(3000)) << c.name;
    }
  }
}

// A distribution file that is a FIFO, a device or larger than any real one
// counts as one that cannot be read: no hang, no unbounded read.
TEST(PlatformName, FilesThatAreNoRegularFilesCannotBeRead) {
  // 70 KiB, just past the 64 KiB that the reader accepts.
  const std::string big(70 * 1024, 'x');
  struct Special {
    const char* name;
    std::string file;  // the file under etc/ that is made special
    const char* kind;  // "fifo", "zero" (a link to /dev/zero) or "big"
    const char* want;
  } cases[] = {
      {"lsb-release a FIFO", "lsb-release", "fifo", "debian"},
      {"lsb-release the zero device", "lsb-release", "zero", "debian"},
      {"lsb-release too large", "lsb-release", "big", "debian"},
      {"redhat-release too large", "redhat-release", "big", ""},
      {"os-release too large", "os-release", "big", ""},
      {"SuSE-release too large", "SuSE-release", "big", ""},
  };
  for (const Special& c : cases) {
    TempDir dir;
    dir.MakeDir("etc");
    // debian_version sends the lookup to the distribution id. An unreadable lsb-release gives an
    // empty id, which matches none of the derivatives and leaves debian.
    if (c.file == "lsb-release") dir.WriteFile("etc/debian_version", "12.4\n");
    const std::string path = dir.Path("etc/" + c.file);
    if (std::string_view(c.kind) == "fifo") {
      // Nothing opens the other end, so a plain blocking open for reading would hang the test
      // here.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (std::string_view(c.kind) == "zero") {
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    } else {
      // The text would decide each row if it were read, even in part: Ubuntu for lsb-release,
      // rocky for os-release, suse for SuSE-release. The expected names therefore show that an
      // oversized file is refused whole, not cut off at the limit.
      dir.WriteFile("etc/" + c.file, "DISTRIB_ID=Ubuntu\nID=rocky\nCentOS " + big + "\n");
    }
    FakeCommandRunner runner;
    // "none" names nothing in the directory, so raspi-config is absent and debian cannot turn into
    // raspbian.
    EXPECT_EQ(PlatformName({dir.Path("etc"), dir.Path("none"), dir.Path("none"), &runner}), c.want)
        << c.name;
  }

  // A file of exactly 64 KiB is still read.
  TempDir dir;
  // "CentOS " is 7 bytes, so the file comes to 65,536 in all, and the limit itself is still
  // allowed. The temporary directory serves as the /etc directory directly here.
  dir.WriteFile("redhat-release", "CentOS " + std::string(64 * 1024 - 7, 'x'));
  EXPECT_EQ(PlatformName({dir.path(), dir.Path("none"), dir.Path("none"), nullptr}), "centos");
}

// A directory's own size is often above 4 bytes, so a check of size alone would take
// oracle-release as present and answer oracle. The type check has to reject it for the lookup to
// get as far as gentoo-release. No id is needed on that path, which is why a null runner will do.
TEST(PlatformName, DirectoryNamedLikeAFileIsAbsent) {
  TempDir dir;
  dir.MakeDir("etc/oracle-release/more-than-four-bytes");
  dir.WriteFile("etc/gentoo-release", "Gentoo Base System release 2.14\n");
  EXPECT_EQ(PlatformName({dir.Path("etc"), dir.Path("none"), dir.Path("none"), nullptr}), "gentoo");
}

}  // namespace
}  // namespace quorvane::platform
