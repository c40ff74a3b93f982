// Installing: cmake --install into a scratch prefix, and the Debian package
// that cpack builds from this build, unpacked into a scratch root. The
// programs from either place must pad a mail directory on their own.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/programs.h"

namespace sbspacer::testing {
namespace {

const std::string kBuild = SBSPACER_BUILD_DIR;
const std::string kSource = SBSPACER_SOURCE_DIR;

const std::string kNeedsPadding =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32\r");
const std::string kPadded =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32 \r");

ProcessResult run_in(const std::string& directory, const std::vector<std::string>& argv) {
  RunOptions options;
  options.directory = directory;
  return run_process(argv, options);
}

// Runs an installed sbspacer on a fresh mail directory, with its built-in
// interpreter and with the installed sbspacer-cmd as COMSPEC.
void expect_installed_programs_pad(const std::string& bin) {
  for (bool comspec : {false, true}) {
    SCOPED_TRACE(comspec ? "COMSPEC=sbspacer-cmd" : "built-in interpreter");
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    RunOptions options;
    options.directory = mail.path;
    if (comspec) options.environment = {"COMSPEC=" + bin + "/sbspacer-cmd"};

    ProcessResult run = run_process({bin + "/sbspacer"}, options);

    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
    EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  }
  // sbspacer-areas runs the sbspacer installed beside it.
  TempDir area;
  write_file(area.file("1.msg"), kNeedsPadding);
  RunOptions options;
  options.environment = {"PATH=/usr/bin:/bin"};
  options.inherit_environment = false;
  ProcessResult areas = run_process({bin + "/sbspacer-areas", area.path}, options);
  EXPECT_EQ(areas.exit_status, 0) << areas.output;
  EXPECT_EQ(areas.output, "");
  EXPECT_EQ(read_file(area.file("1.msg")), kPadded);
}

// An installed file, compressed or not, must hold the bytes of `source`.
void expect_installed_as(const std::string& installed, const std::string& source) {
  if (file_exists(installed + ".gz")) {
    ProcessResult unpacked =
        run_process({"/bin/sh", "-c", "gzip -dc \"$0\"", installed + ".gz"}, {});
    EXPECT_EQ(unpacked.exit_status, 0);
    EXPECT_EQ(unpacked.output, source) << installed;
  } else {
    EXPECT_EQ(read_file(installed), source) << installed;
  }
}

// The installed pages must be the pages in the source tree.
void expect_man_page(const std::string& man1) {
  for (const char* page : {"sbspacer.1", "sbspacer-areas.1"}) {
    expect_installed_as(man1 + "/" + page, read_file(kSource + "/man/" + page));
  }
  if (file_exists(man1 + "/sbspacer.1.gz")) {
    char target[64] = {};
    EXPECT_GT(readlink((man1 + "/sbspacer-cmd.1.gz").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "sbspacer.1.gz");
  }
}

// What /usr/share/doc/sbspacer holds: the licence, the changelog, the README, the examples.
void expect_documentation(const std::string& doc) {
  EXPECT_NE(read_file(doc + "/copyright").find("License: Expat"), std::string::npos);
  expect_installed_as(doc + "/README.md", read_file(kSource + "/README.md"));
  for (const char* example : {"logrotate.conf", "sbspacer-areas.conf"}) {
    EXPECT_EQ(read_file(doc + "/examples/" + example),
              read_file(kSource + "/packaging/" + example));
  }
}

TEST(Install, CmakeInstallGivesWorkingProgramsAndTheManPage) {
  TempDir prefix;
  TempDir work;

  ProcessResult install =
      run_in(work.path, {SBSPACER_CMAKE_COMMAND, "--install", kBuild, "--prefix", prefix.path});

  ASSERT_EQ(install.exit_status, 0) << install.output;
  EXPECT_EQ(directory_names(prefix.file("bin")),
            (std::vector<std::string>{"sbspacer", "sbspacer-areas", "sbspacer-cmd"}));
  expect_man_page(prefix.file("share/man/man1"));
  expect_documentation(prefix.file("share/doc/sbspacer"));
  EXPECT_EQ(directory_names(prefix.file("lib/systemd/system")),
            (std::vector<std::string>{"sbspacer-areas@.service", "sbspacer-areas@.timer"}));
  expect_installed_programs_pad(prefix.file("bin"));
}

std::string field(const std::string& package, const std::string& name) {
  ProcessResult result = run_process({program_on_path("dpkg-deb"), "-f", package, name}, {});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::string value = result.output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

bool package_tools_installed() {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
    if (program_on_path(tool).empty()) return false;
  }
  return true;
}

// Builds the Debian package of this build into `out` and returns its path,
// "" (after a failed expectation) when cpack made none.
std::string build_package(const TempDir& out) {
  // cpack packages what this build holds; its make step finds the build up to date.
  ProcessResult pack = run_in(out.path, {SBSPACER_CPACK_COMMAND, "-G", "DEB", "--config",
                                         kBuild + "/CPackConfig.cmake", "-B", out.path});
  EXPECT_EQ(pack.exit_status, 0) << pack.output;
  for (const std::string& name : directory_names(out.path)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") return out.file(name);
  }
  ADD_FAILURE() << "no package: " << pack.output;
  return "";
}

TEST(Install, DebianPackageHasItsMetadataAndWorkingPrograms) {
  if (!package_tools_installed()) GTEST_SKIP() << "dpkg-dev or file is not installed";
  TempDir out;

  const std::string package = build_package(out);

  ASSERT_NE(package, "");

  EXPECT_EQ(field(package, "Package"), "sbspacer");
  EXPECT_EQ(field(package, "Section"), "mail");
  EXPECT_EQ(field(package, "Priority"), "optional");
  EXPECT_NE(field(package, "Maintainer"), "");
  EXPECT_EQ(field(package, "Version").rfind(SBSPACER_VERSION, 0), 0u);
  EXPECT_NE(field(package, "Architecture"), "");
  // Computed by dpkg-shlibdeps from the binaries: the C and C++ libraries at least.
  const std::string depends = field(package, "Depends");
  EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6 (>="), std::string::npos) << depends;
  // A synopsis line, then a long description.
  const std::string description = field(package, "Description");
  EXPECT_EQ(description.substr(0, description.find('\n')),
            "pad the SEEN-BY lines of stored FidoNet echomail");
  EXPECT_GT(std::count(description.begin(), description.end(), '\n'), 3) << description;

  ProcessResult contents = run_process({program_on_path("dpkg-deb"), "-c", package}, {});
  ASSERT_EQ(contents.exit_status, 0) << contents.output;
  std::istringstream listing(contents.output);
  for (std::string line; std::getline(listing, line);) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
  }
  for (const char* path :
       {"./usr/bin/sbspacer", "./usr/bin/sbspacer-cmd", "./usr/bin/sbspacer-areas",
        "./usr/share/man/man1/sbspacer.1.gz", "./usr/share/man/man1/sbspacer-areas.1.gz",
        "./usr/share/man/man1/sbspacer-cmd.1.gz -> sbspacer.1.gz",
        "./usr/share/doc/sbspacer/copyright", "./usr/share/doc/sbspacer/changelog.gz",
        "./usr/share/doc/sbspacer/README.md.gz", "./usr/lib/systemd/system/sbspacer-areas@.service",
        "./usr/lib/systemd/system/sbspacer-areas@.timer",
        "./usr/share/lintian/overrides/sbspacer"}) {
    EXPECT_NE(contents.output.find(std::string(" ") + path), std::string::npos) << path;
  }

  TempDir root;
  ProcessResult unpack = run_process({program_on_path("dpkg-deb"), "-x", package, root.path}, {});
  ASSERT_EQ(unpack.exit_status, 0) << unpack.output;
  expect_man_page(root.file("usr/share/man/man1"));
  expect_documentation(root.file("usr/share/doc/sbspacer"));
  expect_installed_programs_pad(root.file("usr/bin"));
}

// Every tag lintian gives, overridden ones included ("O:"), one per line.
std::vector<std::string> lintian_tags(const std::string& package) {
  RunOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};
  ProcessResult result =
      run_process({program_on_path("lintian"), "--no-cfg", "--show-overrides", package}, options);
  std::vector<std::string> tags;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 3 && line[1] == ':' && line[2] == ' ' && line[0] != 'N') tags.push_back(line);
  }
  return tags;
}

TEST(Install, LintianFindsNothingButTheReasonedOverride) {
  if (!package_tools_installed()) GTEST_SKIP() << "dpkg-dev or file is not installed";
  if (program_on_path("lintian").empty()) GTEST_SKIP() << "lintian is not installed";
  TempDir out;
  const std::string package = build_package(out);
  ASSERT_NE(package, "");

  const std::vector<std::string> tags = lintian_tags(package);

  // Informational tags ("I:", hardening notes) are allowed; no error or warning is.
  std::vector<std::string> complaints;
  for (const std::string& tag : tags) {
    if (tag[0] != 'I' && tag[0] != 'P' && tag[0] != 'X') complaints.push_back(tag);
  }
  // The sanitizer runtimes need sbspacer-cmd linked dynamically; the override then goes unused.
  std::vector<std::string> expected;
  if (SBSPACER_STATIC_INTERPRETER) {
    expected.push_back("O: sbspacer: statically-linked-binary [usr/bin/sbspacer-cmd]");
  }
  EXPECT_EQ(complaints, expected);
}

TEST(Install, SystemdAcceptsTheUnitsAsPackaged) {
  if (!package_tools_installed()) GTEST_SKIP() << "dpkg-dev or file is not installed";
  const std::string analyze = program_on_path("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd is not installed";
  TempDir out;
  const std::string package = build_package(out);
  ASSERT_NE(package, "");
  TempDir root;
  ASSERT_EQ(run_process({program_on_path("dpkg-deb"), "-x", package, root.path}, {}).exit_status,
            0);
  // The units as the package has them, their /usr/bin taken from the
  // unpacked package, and its man pages for their Documentation lines.
  TempDir units;
  for (const char* unit : {"sbspacer-areas@.service", "sbspacer-areas@.timer"}) {
    std::string text = read_file(root.file(std::string("usr/lib/systemd/system/") + unit));
    for (std::size_t at = text.find("/usr/bin/"); at != std::string::npos;
         at = text.find("/usr/bin/", at + root.path.size() + 9)) {
      text.replace(at, 9, root.path + "/usr/bin/");
    }
    write_file(units.file(unit), text);
  }
  RunOptions options;
  options.environment = {"LC_ALL=C.UTF-8", "MANPATH=" + root.file("usr/share/man"),
                         "PATH=/usr/bin:/bin"};
  options.inherit_environment = false;

  ProcessResult verify = run_process({analyze, "verify", units.file("sbspacer-areas@.service"),
                                      units.file("sbspacer-areas@.timer")},
                                     options);

  EXPECT_EQ(verify.exit_status, 0) << verify.output;
  EXPECT_EQ(verify.output, "");
}

// The logrotate example, its paths and user set for a scratch directory,
// rotates the run logs while the program goes on creating new ones.
TEST(Install, LogrotateExampleRotatesTheRunLogs) {
  // Debian has it in /usr/sbin, which a user's PATH may not hold.
  const std::string logrotate =
      file_exists("/usr/sbin/logrotate") ? "/usr/sbin/logrotate" : program_on_path("logrotate");
  if (logrotate.empty()) GTEST_SKIP() << "logrotate is not installed";
  TempDir root;
  const std::string area = root.file("msg/sysop.chat");
  mkdir(root.file("msg").c_str(), 0755);
  mkdir(area.c_str(), 0755);
  write_file(area + "/1.msg", kNeedsPadding);
  std::string config = read_file(kSource + "/packaging/logrotate.conf");
  const std::string example_root = "/var/spool/ftn/msg/";
  const std::string example_user = "su fido fido";
  ASSERT_NE(config.find(example_root), std::string::npos);
  ASSERT_NE(config.find(example_user), std::string::npos);
  config.replace(config.find(example_root), example_root.size(), root.file("msg/"));
  config.replace(
      config.find(example_user), example_user.size(),
      std::string("su ") + getpwuid(geteuid())->pw_name + " " + getgrgid(getegid())->gr_name);
  write_file(root.file("logrotate.conf"), config);
  chmod(root.file("logrotate.conf").c_str(), 0644);
  auto rotate = [&] {
    return run_process({logrotate, "-f", "-s", root.file("state"), root.file("logrotate.conf")},
                       {});
  };

  ASSERT_EQ(run_sbspacer(area).exit_status, 0);
  ProcessResult first = rotate();
  ASSERT_EQ(run_sbspacer(area).exit_status, 0);
  ProcessResult second = rotate();
  ASSERT_EQ(run_sbspacer(area).exit_status, 0);

  EXPECT_EQ(first.exit_status, 0) << first.output;
  EXPECT_EQ(second.exit_status, 0) << second.output;
  // The newest rotated log stays uncompressed: a run may still be ending its block there.
  EXPECT_EQ(
      directory_names(area),
      (std::vector<std::string>{"1.msg", "sbspacer.log", "sbspacer.log.1", "sbspacer.log.2.gz"}));
  EXPECT_NE(read_file(area + "/sbspacer.log.1").find("Rewrote 0 messages."), std::string::npos);
  const std::string log = read_file(area + "/sbspacer.log");
  const std::size_t header = log.find("* Running SBSPACER");
  EXPECT_EQ(header, 0u) << log;
  EXPECT_EQ(log.find("* Running SBSPACER", header + 1), std::string::npos) << log;  // one run
}

}  // namespace
}  // namespace sbspacer::testing
