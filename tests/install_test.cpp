// Installing: cmake --install into a scratch prefix, and the Debian package
// that cpack builds from this build, unpacked into a scratch root. The
// programs from either place must pad a mail directory on their own.
#include <gtest/gtest.h>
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
}

// The installed page must be the page in the source tree.
void expect_man_page(const std::string& man1) {
  const std::string source = read_file(kSource + "/man/sbspacer.1");
  if (file_exists(man1 + "/sbspacer.1.gz")) {
    ProcessResult unpacked =
        run_process({"/bin/sh", "-c", "gzip -dc \"$0\"", man1 + "/sbspacer.1.gz"}, {});
    EXPECT_EQ(unpacked.exit_status, 0);
    EXPECT_EQ(unpacked.output, source);
    char target[64] = {};
    EXPECT_GT(readlink((man1 + "/sbspacer-cmd.1.gz").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "sbspacer.1.gz");
  } else {
    EXPECT_EQ(read_file(man1 + "/sbspacer.1"), source);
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
  expect_installed_programs_pad(prefix.file("bin"));
}

std::string field(const std::string& package, const std::string& name) {
  ProcessResult result = run_process({program_on_path("dpkg-deb"), "-f", package, name}, {});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::string value = result.output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST(Install, DebianPackageHasItsMetadataAndWorkingPrograms) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
    if (program_on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir out;

  // cpack packages what this build holds; its make step finds the build up to date.
  ProcessResult pack =
      run_in(out.path, {SBSPACER_CPACK_COMMAND, "-G", "DEB", "--config",
                        kBuild + "/CPackConfig.cmake", "-B", out.path});

  ASSERT_EQ(pack.exit_status, 0) << pack.output;
  std::string package;
  for (const std::string& name : directory_names(out.path)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") package = out.file(name);
  }
  ASSERT_NE(package, "") << pack.output;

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
       {"./usr/bin/sbspacer", "./usr/bin/sbspacer-cmd", "./usr/share/man/man1/sbspacer.1.gz",
        "./usr/share/man/man1/sbspacer-cmd.1.gz -> sbspacer.1.gz"}) {
    EXPECT_NE(contents.output.find(std::string(" ") + path), std::string::npos) << path;
  }

  TempDir root;
  ProcessResult unpack = run_process({program_on_path("dpkg-deb"), "-x", package, root.path}, {});
  ASSERT_EQ(unpack.exit_status, 0) << unpack.output;
  expect_man_page(root.file("usr/share/man/man1"));
  expect_installed_programs_pad(root.file("usr/bin"));
}

}  // namespace
}  // namespace sbspacer::testing
