// Installing: cmake --install into a scratch prefix, and the Debian package
// that dpkg-buildpackage builds from a copy of the source, unpacked into a
// scratch root and installed and purged by dpkg over a scratch copy of this
// system. The programs from either place must pad a mail directory on their
// own, and the release must be the one debian/changelog names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/logrotate_example.h"
#include "support/programs.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kBuild = SBSPACER_BUILD_DIR;
const std::string kSource = SBSPACER_SOURCE_DIR;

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

// The newest entry of debian/changelog, read here on its own: the release
// that every program, page and package must carry, and its date.
struct Release {
  std::string version;
  std::string date;  // YYYY-MM-DD
};

Release changelog_release() {
  const std::string changelog = read_file(kSource + "/debian/changelog");
  std::smatch head;
  EXPECT_TRUE(std::regex_search(changelog, head, std::regex(R"(^sbspacer \(([0-9.]+)\) )")));
  std::smatch trailer;
  EXPECT_TRUE(std::regex_search(
      changelog, trailer, std::regex(R"(\n -- [^\n]*>  \w\w\w, (\d+) (\w\w\w) (\d\d\d\d) )")));
  if (head.empty() || trailer.empty()) return {};
  const std::array<std::string, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(months.begin(), months.end(), trailer[2].str()) - months.begin();
  char date[16];
  std::snprintf(date, sizeof date, "%s-%02d-%02d", trailer[3].str().c_str(),
                static_cast<int>(month + 1), std::stoi(trailer[1].str()));
  return {head[1].str(), date};
}

// The installed pages are the pages of the source tree with the release
// and its date filled in.
void expect_man_pages(const std::string& man1) {
  const Release release = changelog_release();
  for (const char* page : {"sbspacer.1", "sbspacer-areas.1", "sbspacer-cmd.1"}) {
    std::string source = read_file(kSource + "/man/" + page);
    for (const auto& [mark, value] :
         {std::pair{std::string("@PROJECT_VERSION@"), release.version},
          std::pair{std::string("@SBSPACER_RELEASE_DATE@"), release.date}}) {
      const std::size_t at = source.find(mark);
      ASSERT_NE(at, std::string::npos) << page << " has no " << mark;
      source.replace(at, mark.size(), value);
    }
    expect_installed_as(man1 + "/" + page, source);
  }
}

// What /usr/share/doc/sbspacer holds: the licence, the changelog, the README, the examples.
void expect_documentation(const std::string& doc) {
  EXPECT_NE(read_file(doc + "/copyright").find("License: Expat"), std::string::npos);
  expect_installed_as(doc + "/README.md", read_file(kSource + "/README.md"));
  expect_installed_as(doc + "/changelog", read_file(kSource + "/debian/changelog"));
  for (const char* example : {"logrotate.conf", "sbspacer-areas.conf"}) {
    EXPECT_EQ(read_file(doc + "/examples/" + example),
              read_file(kSource + "/packaging/" + example));
  }
}

// The lines of `text` that begin with `key`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) == 0) found.push_back(line);
  }
  return found;
}

// The service starts sbspacer-areas from `bindir`, with a line per area for the journal.
void expect_service_runs(const std::string& unit_dir, const std::string& bindir) {
  EXPECT_EQ(directory_names(unit_dir),
            (std::vector<std::string>{"sbspacer-areas@.service", "sbspacer-areas@.timer"}));
  EXPECT_EQ(lines_starting(read_file(unit_dir + "/sbspacer-areas@.service"), "ExecStart"),
            std::vector<std::string>{"ExecStart=" + bindir + "/sbspacer-areas --verbose $AREAS"});
  EXPECT_EQ(read_file(unit_dir + "/sbspacer-areas@.timer"),
            read_file(kSource + "/packaging/sbspacer-areas@.timer"));
}

TEST(Install, CmakeInstallGivesWorkingProgramsAndTheManPage) {
  TempDir prefix;
  TempDir work;

  ProcessResult install =
      run_in(work.path, {SBSPACER_CMAKE_COMMAND, "--install", kBuild, "--prefix", prefix.path});

  ASSERT_EQ(install.exit_status, 0) << install.output;
  EXPECT_EQ(directory_names(prefix.path), (std::vector<std::string>{"bin", "lib", "share"}));
  EXPECT_EQ(directory_names(prefix.file("bin")),
            (std::vector<std::string>{"sbspacer", "sbspacer-areas", "sbspacer-cmd"}));
  EXPECT_EQ(directory_names(prefix.file("share/man/man1")),
            (std::vector<std::string>{"sbspacer-areas.1", "sbspacer-cmd.1", "sbspacer.1"}));
  expect_man_pages(prefix.file("share/man/man1"));
  expect_documentation(prefix.file("share/doc/sbspacer"));
  // A lintian override belongs to a package only.
  EXPECT_EQ(directory_names(prefix.file("share")), (std::vector<std::string>{"doc", "man"}));
  expect_service_runs(prefix.file("lib/systemd/system"), prefix.file("bin"));
  expect_installed_programs_pad(prefix.file("bin"));
}

// The prefix given to the install, not the configured one, is where the
// service looks; DESTDIR only stages the files and is never named.
TEST(Install, CmakeInstallUnitsNameTheInstalledPrograms) {
  struct InstallCase {
    std::string prefix;
    std::string destdir;
  };
  TempDir stage;
  TempDir other;
  const std::vector<InstallCase> cases = {
      {"/usr/local", stage.file("local")},
      {"/opt/sbspacer", stage.file("opt")},
      {other.file("here"), ""},
  };
  for (const InstallCase& install : cases) {
    SCOPED_TRACE(install.prefix + " DESTDIR=" + install.destdir);
    RunOptions options;
    options.directory = other.path;
    if (!install.destdir.empty()) options.environment = {"DESTDIR=" + install.destdir};

    ProcessResult run = run_process(
        {SBSPACER_CMAKE_COMMAND, "--install", kBuild, "--prefix", install.prefix}, options);

    ASSERT_EQ(run.exit_status, 0) << run.output;
    const std::string root = install.destdir + install.prefix;
    expect_service_runs(root + "/lib/systemd/system", install.prefix + "/bin");
    ASSERT_TRUE(file_exists(root + "/bin/sbspacer-areas"));
  }
  // Each install wrote only under its own prefix.
  EXPECT_EQ(directory_names(stage.path), (std::vector<std::string>{"local", "opt"}));
  EXPECT_EQ(directory_names(stage.file("local")), std::vector<std::string>{"usr"});
}

std::string field(const std::string& package, const std::string& name) {
  ProcessResult result = run_process({program_on_path("dpkg-deb"), "-f", package, name}, {});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::string value = result.output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// What building the package takes; the test skips, naming them, without.
std::string missing_package_tools() {
  std::string missing;
  for (const char* tool : {"dpkg-buildpackage", "dh", "dpkg-deb", "file"}) {
    if (program_on_path(tool).empty()) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  return missing.empty() ? "" : missing + " not installed (debhelper, dpkg-dev, file)";
}

// The package built with dpkg-buildpackage from a copy of the source tree
// (its build trees left out). Built once for each state of the source and
// kept in this build tree: the tests that need it wait for the one that
// builds it. The path of the .deb, or "" after a failed expectation.
std::string debian_package() {
  static const char* const kBuildOnce = R"(set -eu
source=$1 store=$2
mkdir -p "$store"
exec 9> "$store/lock"
flock 9
files=$store/files
(cd "$source" && find . \( -path ./.git -o -path './build*' -o -path ./scratch -o \
    -path './obj-*' -o -path ./debian/sbspacer -o -path ./debian/.debhelper -o \
    -path ./debian/tmp \) -prune -o -type f -print | LC_ALL=C sort) > "$files"
key=$(cd "$source" && tr '\n' '\0' < "$files" | xargs -0 md5sum | md5sum | cut -c1-16)
if [ ! -e "$store/$key/built" ]; then
  find "$store" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
  tree=$store/$key/sbspacer
  mkdir -p "$tree"
  (cd "$source" && tar -cf - -T "$files") | tar -xf - -C "$tree"
  (cd "$tree" && DEB_BUILD_OPTIONS=parallel=8 dpkg-buildpackage -us -uc -b) > "$store/$key/log" 2>&1 ||
    { cat "$store/$key/log"; exit 1; }
  rm -rf "$tree"
  touch "$store/$key/built"
fi
ls "$store/$key"/sbspacer_*.deb
)";
  ProcessResult built = run_process(
      {"/bin/sh", "-c", kBuildOnce, "build-once", kSource, kBuild + "/debian-package"}, {});
  EXPECT_EQ(built.exit_status, 0) << built.output;
  if (built.exit_status != 0) return "";
  std::string path = built.output;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

TEST(Install, DebianPackageHasItsMetadataAndWorkingPrograms) {
  const std::string missing = missing_package_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;

  const std::string package = debian_package();

  ASSERT_NE(package, "");

  EXPECT_EQ(field(package, "Package"), "sbspacer");
  EXPECT_EQ(field(package, "Section"), "mail");
  EXPECT_EQ(field(package, "Priority"), "optional");
  EXPECT_NE(field(package, "Maintainer"), "");
  EXPECT_EQ(field(package, "Version"), changelog_release().version);
  EXPECT_EQ(field(package, "Version"), SBSPACER_VERSION);
  EXPECT_NE(field(package, "Architecture"), "");
  // Computed by dpkg-shlibdeps from the binaries: the C and C++ libraries at least.
  const std::string depends = field(package, "Depends");
  EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6 (>="), std::string::npos) << depends;
  // The static sbspacer-cmd carries the C library's code: its source is named.
  const std::string built_using = field(package, "Built-Using");
  EXPECT_NE(built_using.find("glibc (= "), std::string::npos) << built_using;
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
        "./usr/share/man/man1/sbspacer-cmd.1.gz", "./usr/share/doc/sbspacer/copyright",
        "./usr/share/doc/sbspacer/changelog.gz", "./usr/share/doc/sbspacer/README.md.gz",
        "./lib/systemd/system/sbspacer-areas@.service",
        "./lib/systemd/system/sbspacer-areas@.timer", "./usr/share/lintian/overrides/sbspacer"}) {
    EXPECT_NE(contents.output.find(std::string(" ") + path + "\n"), std::string::npos) << path;
  }
  ProcessResult control = run_process({program_on_path("dpkg-deb"), "-I", package}, {});
  for (const char* script : {" postinst ", " prerm ", " postrm "}) {
    EXPECT_NE(control.output.find(script), std::string::npos) << script << control.output;
  }

  TempDir root;
  ProcessResult unpack = run_process({program_on_path("dpkg-deb"), "-x", package, root.path}, {});
  ASSERT_EQ(unpack.exit_status, 0) << unpack.output;
  expect_man_pages(root.file("usr/share/man/man1"));
  expect_documentation(root.file("usr/share/doc/sbspacer"));
  expect_service_runs(root.file("lib/systemd/system"), "/usr/bin");
  expect_installed_programs_pad(root.file("usr/bin"));
}

// The man page of sbspacer-areas names the units where the package puts
// them (debian/rules), not where another distribution might.
TEST(Install, TheManPageNamesTheUnitsWhereThePackagePutsThem) {
  const std::string rules = read_file(kSource + "/debian/rules");
  const std::string key = "-DSBSPACER_SYSTEMD_UNIT_DIR=";
  const std::size_t at = rules.find(key);
  ASSERT_NE(at, std::string::npos) << rules;
  const std::string unit_dir =
      rules.substr(at + key.size(), rules.find_first_of(" \n", at) - at - key.size());
  std::string page = read_file(kSource + "/man/sbspacer-areas.1");
  for (std::size_t dash = page.find("\\-"); dash != std::string::npos;
       dash = page.find("\\-", dash)) {
    page.erase(dash, 1);
  }

  EXPECT_NE(page.find(".IR " + unit_dir + "/sbspacer-areas@.service"), std::string::npos)
      << unit_dir;
  EXPECT_EQ(page.find("/usr" + unit_dir), std::string::npos);
}

// Every tag lintian gives, overridden ones included ("O:"), one per line.
std::vector<std::string> lintian_tags(const std::string& changes) {
  RunOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};
  ProcessResult result = run_process(
      {program_on_path("lintian"), "--no-cfg", "--show-overrides", "--display-info", changes},
      options);
  std::vector<std::string> tags;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 3 && line[1] == ':' && line[2] == ' ' && line[0] != 'N') tags.push_back(line);
  }
  return tags;
}

TEST(Install, LintianFindsNothingButTheReasonedOverride) {
  const std::string missing = missing_package_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (program_on_path("lintian").empty()) GTEST_SKIP() << "lintian is not installed";
  const std::string package = debian_package();
  ASSERT_NE(package, "");
  // The .changes names both packages, sbspacer and its debug symbols.
  const std::string changes = std::regex_replace(package, std::regex(R"(\.deb$)"), ".changes");
  ASSERT_TRUE(file_exists(changes)) << changes;

  const std::vector<std::string> tags = lintian_tags(changes);

  // Informational tags ("I:", hardening notes) are allowed; no error or warning is.
  std::vector<std::string> complaints;
  for (const std::string& tag : tags) {
    if (tag[0] != 'I' && tag[0] != 'P' && tag[0] != 'X') complaints.push_back(tag);
  }
  std::sort(complaints.begin(), complaints.end());
  EXPECT_EQ(complaints, (std::vector<std::string>{
                            "O: sbspacer: statically-linked-binary [usr/bin/sbspacer-cmd]",
                            "O: sbspacer: statically-linked-binary [usr/bin/sbspacer]"}));
}

TEST(Install, SystemdAcceptsTheUnitsAsPackaged) {
  const std::string missing = missing_package_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string analyze = program_on_path("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd is not installed";
  const std::string package = debian_package();
  ASSERT_NE(package, "");
  TempDir root;
  ASSERT_EQ(run_process({program_on_path("dpkg-deb"), "-x", package, root.path}, {}).exit_status,
            0);
  // The units as the package has them, their /usr/bin taken from the
  // unpacked package, and its man pages for their Documentation lines.
  TempDir units;
  for (const char* unit : {"sbspacer-areas@.service", "sbspacer-areas@.timer"}) {
    std::string text = read_file(root.file(std::string("lib/systemd/system/") + unit));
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

// dpkg installs and purges the package on this system as it is, seen
// through an overlay whose upper layer takes every change, in a mount
// namespace of its own; maintainer scripts run chrooted in it. Between
// install and purge, `between` runs there. Prints "LEFT: path" for each
// file of the package still there after the purge, and for each entry that
// the purge left in the upper layer, dpkg's own records aside. Where the
// package is installed on this system too, the purge takes its files from
// the lower layer: the overlay marks each with a whiteout, a character
// device (which no package ships), and those are not left behind.
constexpr const char* kPackageLifecycle = R"(set -u
package=$1 scratch=$2 between=$3
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
  "$scratch/root" 2>/dev/null || exit 77
root=$scratch/root
mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
  mount -t tmpfs tmpfs "$root/tmp" && mount -t tmpfs tmpfs "$root/run" || exit 77
cp "$package" "$root/tmp/sbspacer.deb" || exit 1
chroot "$root" sh -euc "
  dpkg -i /tmp/sbspacer.deb
  dpkg -L sbspacer > /tmp/shipped
  $between
  dpkg -P sbspacer
  echo PURGED
" || exit 1
while read -r path; do
  if [ ! -d "$root$path" ] && { [ -e "$root$path" ] || [ -L "$root$path" ]; }; then
    echo "LEFT: $path"
  fi
done < "$root/tmp/shipped"
cd "$scratch/upper" && find . ! -type d ! -type c | grep -v -e '^./var/lib/dpkg/' \
  -e '^./var/log/' -e '^./var/cache/' -e '^./tmp/' -e '^./run/' | sed 's/^/LEFT: /'
)";

// Two instances enabled, as the administrator does, are both there before
// the purge; after it, no file of the package and no link of either.
TEST(Install, PurgeTakesAwayEveryEnabledInstance) {
  const std::string missing = missing_package_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (geteuid() != 0) GTEST_SKIP() << "installing with dpkg needs root";
  if (program_on_path("systemctl").empty()) GTEST_SKIP() << "systemd is not installed";
  const std::string unshare = program_on_path("unshare");
  if (unshare.empty()) GTEST_SKIP() << "unshare (util-linux) is not installed";
  const std::string package = debian_package();
  ASSERT_NE(package, "");
  TempDir scratch;
  const std::string wants = "/etc/systemd/system/timers.target.wants/";
  const std::string between =
      "systemctl enable sbspacer-areas@fido.timer; "
      "systemctl enable sbspacer-areas@news.timer; "
      "for unit in fido news; do readlink " +
      wants +
      "sbspacer-areas@$unit.timer; done; "
      "grep ^ExecStart= /lib/systemd/system/sbspacer-areas@.service; "
      "sbspacer-cmd --version";

  ProcessResult lifecycle =
      run_process({unshare, "-m", "--propagation", "private", "/bin/sh", "-c", kPackageLifecycle,
                   "lifecycle", package, scratch.path, between},
                  {});

  if (lifecycle.exit_status == 77) GTEST_SKIP() << "no overlay mount here: " << lifecycle.output;
  ASSERT_EQ(lifecycle.exit_status, 0) << lifecycle.output;
  const std::string& output = lifecycle.output;
  // Both were enabled, the service names the installed program.
  EXPECT_NE(output.find("\n/lib/systemd/system/sbspacer-areas@.timer\n"
                        "/lib/systemd/system/sbspacer-areas@.timer\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\nExecStart=/usr/bin/sbspacer-areas --verbose $AREAS\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\nsbspacer-cmd " SBSPACER_VERSION "\n"), std::string::npos) << output;
  ASSERT_NE(output.find("\nPURGED\n"), std::string::npos) << output;
  EXPECT_EQ(lines_starting(output.substr(output.find("\nPURGED\n")), "LEFT: "),
            std::vector<std::string>{})
      << output;
}

// The logrotate example, its paths and user set for a scratch directory,
// rotates the run logs while the program goes on creating new ones.
TEST(Install, LogrotateExampleRotatesTheRunLogs) {
  const std::string logrotate = logrotate_program();
  if (logrotate.empty()) GTEST_SKIP() << "logrotate is not installed";
  TempDir root;
  const std::string area = root.file("msg/sysop.chat");
  mkdir(root.file("msg").c_str(), 0755);
  mkdir(area.c_str(), 0755);
  write_file(area + "/1.msg", kNeedsPadding);
  ASSERT_TRUE(write_logrotate_example_for(root));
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
