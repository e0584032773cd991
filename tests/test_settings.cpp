// The settings file and the profile-file layer under it: the boolean reading rule, the path rule,
// the exact bytes written, what is kept of other sections, and the failures of a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "app/settings/profile.h"
#include "tests/support/disk.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;
using test_support::folder_names;
using test_support::FullDisk;
using test_support::gone_pid;
using test_support::in_child;
using test_support::LockHolder;
using test_support::read_all;
using test_support::TempDir;
namespace fs = std::filesystem;

// Runs the action, which must raise "Unable to write to <place>"; the errno value it gave.
int write_error_of(const std::function<void()>& action, const std::string& place) {
  // Only IniFileError is caught. An exception of another type passes through to the caller, and
  // gtest then reports it as a failure of the test.
  try {
    action();
  } catch (const IniFileError& error) {
    // The EXPECT form lets the function go on and still return the errno value; the ASSERT forms
    // cannot be used here, since they need a function returning void.
    EXPECT_STREQ(error.what(), ("Unable to write to " + place).c_str());
    return error.error();
  }
  // Reached only when the action returned normally. The failure is recorded without stopping the
  // test, and 0 is no errno value, so a caller's own comparison with an expected error fails too.
  ADD_FAILURE() << "no error";
  return 0;
}

// ---- The reading rule ----

struct BoolCase {
  const char* text;
  // nullopt: the text is no integer and so gives the default.
  std::optional<std::int32_t> integer;
};

// Hexadecimal text is read as a 32-bit pattern, decimal text as a number with a range. So
// "$80000000" is accepted and gives INT32_MIN, while "2147483648", the same value in decimal, is
// one past the largest int32 and counts as no integer.
const BoolCase bool_cases[] = {
    {"0x10", 16},
    {"0X10", 16},
    {"0x0", 0},
    {"0x00000000", 0},
    {"0", 0},
    {"00", 0},
    {"1", 1},
    {"-1", -1},
    {"+0", 0},
    {"+7", 7},
    {"-0", 0},
    {"yes", std::nullopt},
    {"true", std::nullopt},
    {"", std::nullopt},
    {"1.5", std::nullopt},
    {"0x", std::nullopt},        // two characters: not taken as hexadecimal
    {"0X", std::nullopt},
    {"0x-1", std::nullopt},      // "$-1"
    {" 1", 1},                   // leading blanks are skipped
    {"   0", 0},
    {" $10", 16},
    {" 0x10", std::nullopt},     // the "0x" is only seen at the very start
    {"\t1", std::nullopt},       // a tab is no blank
    {"1 ", std::nullopt},        // nothing may follow the digits
    {"1x", std::nullopt},
    {"$FFFFFFFF", -1},           // 32 bits, top bit set: negative
    {"$ffffffff", -1},
    {"$80000000", INT32_MIN},
    {"$7fffffff", INT32_MAX},
    {"$100000000", std::nullopt},  // more than 32 bits
    {"$0000000000001", 1},         // leading zeros add no bits
    {"$", std::nullopt},
    {"$g", std::nullopt},
    {"-$1", std::nullopt},         // a sign goes with decimal digits only
    {"2147483647", INT32_MAX},
    {"2147483648", std::nullopt},
    {"-2147483648", INT32_MIN},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"+-1", std::nullopt},
    {"1\r", std::nullopt},
};

// One default alone could not tell a parsed value from a fallback. "yes" follows the default,
// giving false and then true, while "0x10" is 16 and gives true under both.
TEST(ReadingRule, EveryCaseAgainstBothDefaults) {
  for (const BoolCase& c : bool_cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(ProfileInteger(c.text), c.integer);
    for (const bool default_value : {false, true}) {
      // The first test asks whether there is an integer, the second what it is. "0" therefore
      // gives false even where the default is true, and a negative number such as -1 counts as
      // true.
      const bool expected = c.integer ? *c.integer != 0 : default_value;
      EXPECT_EQ(ProfileBool(c.text, default_value), expected) << "default " << default_value;
    }
  }
}

// ---- The path rule ----

TEST(SettingsPath, ExtensionReplacedOrAppended) {
  // The part from the last "." of the last path component is replaced, so "quorvel.tar.gz" loses
  // only ".gz". With no "." in that component, ".INI" is appended, which is also how the empty
  // path becomes ".INI".
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/quorvel", "/usr/bin/quorvel.INI"},
      {"/opt/quorvel.bin", "/opt/quorvel.INI"},
      {"/opt/quorvel.tar.gz", "/opt/quorvel.tar.INI"},
      {"/opt/app.d/quorvel", "/opt/app.d/quorvel.INI"},  // a "." in a folder is no extension
      {"/opt/app.d/quorvel.x", "/opt/app.d/quorvel.INI"},
      {"/opt/quorvel.", "/opt/quorvel.INI"},
      {"/opt/.quorvel", "/opt/.INI"},  // the rule knows no hidden files
      {"quorvel", "quorvel.INI"},
      {"quorvel.exe", "quorvel.INI"},
      {"", ".INI"},
  };
  for (const auto& [executable, settings] : cases) EXPECT_EQ(SettingsPathFor(executable), settings) << executable;
}

TEST(SettingsPath, BesideThisExecutable) {
  const std::string executable = ExecutablePath();
  ASSERT_FALSE(executable.empty());
  EXPECT_EQ(executable.front(), '/');
  // Ties the test to the name of its own binary: a renamed test target fails here.
  EXPECT_EQ(fs::path(executable).filename(), "test_settings");
  // The name test_settings has no ".", so the rule appends instead of replacing. A binary name
  // with an extension would break this line although the rule still held.
  EXPECT_EQ(SettingsPathFor(executable), executable + ".INI");
}

// ---- The profile-file layer ----

class ProfileTest : public ::testing::Test {
 protected:
  // Must stay declared before path: members are initialised in the order of their declaration, and
  // path is built from the folder's name.
  TempDir dir;
  // Only a name at first. The file does not exist until a test writes it, which several tests rely
  // on to check the case of no file.
  std::string path = (dir.path() / "q.INI").string();
  std::string write(std::string_view content) { return dir.write("q.INI", content); }
};

// One IniFile object is used before and after the file appears, so its reads have to reflect the
// file's present content and not a copy taken when the object was made.
TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheDefault) {
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Options", "CRC16", "dflt"), "dflt");
  write("[Other]\nCRC16=0\n[Options]\nMD5=0\n");
  // "Other" does hold a CRC16 key at this point. The default shows that a key is looked up only
  // within the section asked for.
  EXPECT_EQ(ini.ReadString("Options", "CRC16", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Nothing", "MD5", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Options", "MD5", "dflt"), "0");
  EXPECT_EQ(ini.ReadString("Other", "CRC16", "dflt"), "0");
  // Asked with both defaults, since a single call could not show that the answer is the default
  // and not a value that was read.
  EXPECT_FALSE(ini.ReadBool("Options", "CRC16", false));
  EXPECT_TRUE(ini.ReadBool("Options", "CRC16", true));
}

TEST_F(ProfileTest, NamesMatchWithoutCaseAndBlanksAroundAreIgnored) {
  write("[ options ]\n  crc32 =  0x10  \n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Options", "CRC32", ""), "0x10");
  EXPECT_EQ(ini.ReadString("OPTIONS", "Crc32", ""), "0x10");
  ini.WriteString("OPTIONS", "CRC32", "0");
  // The header line stays as it was, blanks and spelling included. The key line is written anew
  // with the caller's spelling of the name and without the blanks.
  EXPECT_EQ(read_all(path), "[ options ]\nCRC32=0\n");
}

TEST_F(ProfileTest, LineEndsAndByteOrderMarkAreReadAndKept) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once key "y" is written to section "A"
  };
  // A new line takes the line end of the first line in the file. In "[A]\r\nx=1\n" the first end
  // is CR LF, so "y=2" gets CR LF while "x=1" keeps its LF. A last line without an end gets one
  // first, or the new key would run on behind its value.
  const Case cases[] = {
      {"LF", "[A]\nx=1\n", "[A]\nx=1\ny=2\n"},
      {"CR LF", "[A]\r\nx=1\r\n", "[A]\r\nx=1\r\ny=2\r\n"},
      {"BOM and CR LF", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "\xEF\xBB\xBF[A]\r\nx=1\r\ny=2\r\n"},
      {"BOM and LF", "\xEF\xBB\xBF[A]\nx=1\n", "\xEF\xBB\xBF[A]\nx=1\ny=2\n"},
      {"no last line end", "[A]\r\nx=1", "[A]\r\nx=1\r\ny=2\r\n"},
      {"mixed, first one wins", "[A]\r\nx=1\n", "[A]\r\nx=1\ny=2\r\n"},
      {"CR", "[A]\rx=1\r", "[A]\rx=1\ry=2\r"},
      {"CR, no last line end", "[A]\rx=1", "[A]\rx=1\ry=2\r"},
      {"CR then LF", "[A]\rx=1\n", "[A]\rx=1\ny=2\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    IniFile ini(path);
    // Also shows that the CR of a CR LF is taken as part of the line end: left in the value, it
    // would give "1\r".
    EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
    ini.WriteString("A", "y", "2");
    EXPECT_EQ(read_all(path), c.after);
    EXPECT_EQ(ini.ReadString("A", "y", ""), "2");
  }
}

TEST_F(ProfileTest, WriteCreatesFileAndSectionAndReplacesAKeyInPlace) {
  IniFile ini(path);
  ini.WriteString("Options", "CRC16", "1");
  EXPECT_EQ(read_all(path), "[Options]\nCRC16=1\n");
  // A section added to a file that has content is set off by a blank line; the very first section
  // above got none.
  ini.WriteString("Second", "k", "v");
  EXPECT_EQ(read_all(path), "[Options]\nCRC16=1\n\n[Second]\nk=v\n");
  // A new key goes behind the section's last filled line, before the blank line.
  ini.WriteString("Options", "MD5", "0");
  EXPECT_EQ(read_all(path), "[Options]\nCRC16=1\nMD5=0\n\n[Second]\nk=v\n");
  // The key is found without regard to case and replaced on its own line, so no second copy
  // arises. The new line has the caller's "crc16", while the header keeps its old spelling.
  ini.WriteString("options", "crc16", "0");
  EXPECT_EQ(read_all(path), "[Options]\ncrc16=0\nMD5=0\n\n[Second]\nk=v\n");
}

TEST_F(ProfileTest, OtherLinesAreKeptByteForByte) {
  // Holds what a parser might tidy away: a comment, a line that is neither header nor key, blanks
  // around a key and its value, and a commented-out key.
  const std::string other = "; written by hand\r\nloose line\r\n[Other]\r\n a = 1 \r\n;x=2\r\n\r\n";
  const std::string last = "[Last]\r\nb=2";
  write(other + "[Options]\r\nCRC16=0\r\nExtra=5\r\n\r\n" + last);
  IniFile ini(path);
  ini.EraseSection("OPTIONS");
  // The blank line behind "Extra=5" goes with the erased section, and "b=2" at the end does not
  // gain a line end.
  EXPECT_EQ(read_all(path), other + last);
  EXPECT_EQ(ini.ReadString("Other", "a", ""), "1");
  EXPECT_EQ(ini.ReadString("Other", "x", "none"), "none");  // a comment, not a key
}

// The two copies differ in case and stand apart, so stopping at the first match, or comparing the
// names exactly, would leave "MD5=0" behind.
TEST_F(ProfileTest, EraseRemovesEveryCopyOfTheSection) {
  write("[Options]\nCRC16=0\n[Keep]\nk=1\n[options]\nMD5=0\n");
  IniFile ini(path);
  ini.EraseSection("Options");
  EXPECT_EQ(read_all(path), "[Keep]\nk=1\n");
}

TEST_F(ProfileTest, EraseOfNothingChangesNothing) {
  IniFile ini(path);
  ini.EraseSection("Options");
  EXPECT_FALSE(fs::exists(path));  // no file is created for it
  write("[Other]\nk=1");
  ini.EraseSection("Options");
  // The content has no last line end. Getting it back unchanged shows that an erase with nothing
  // to remove does not add one.
  EXPECT_EQ(read_all(path), "[Other]\nk=1");
}

TEST_F(ProfileTest, ReplacementLeavesNoTemporaryFileAndKeepsTheMode) {
  write("[A]\nx=1\n");
  // A replacement is a new file with a mode of its own, so the old mode survives only if the save
  // carries it over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  IniFile ini(path);
  for (int i = 0; i < 5; ++i) ini.WriteString("A", "x", std::to_string(i));
  ini.EraseSection("A");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits together with
  // set-user-ID, set-group-ID and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Renaming a new file onto the link's own name would put a plain file in place of the link. The
// link survives only because the write goes to the file it points at.
TEST_F(ProfileTest, ALinkStaysALinkToTheRewrittenFile) {
  const std::string target = dir.write("real.INI", "[A]\nx=1\n");
  fs::create_symlink(target, path);
  IniFile(path).WriteString("A", "x", "2");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_all(target), "[A]\nx=2\n");
}

TEST_F(ProfileTest, TextThatWouldBreakALineIsRefused) {
  IniFile ini(path);
  // Written as it stands, this value would end its line early and open a section "[B]" of its own.
  EXPECT_THROW(ini.WriteString("A", "x", "1\n[B]"), IniFileError);
  // The resulting line "x=y=1" would no longer show where the key ends and the value begins.
  EXPECT_THROW(ini.WriteString("A", "x=y", "1"), IniFileError);
  EXPECT_THROW(ini.WriteString("A\r", "x", "1"), IniFileError);
  // The three refusals come before the disk is touched, so no empty or partial file is left.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ProfileTest, UnwritablePlacesRaiseTheErrorAndKeepTheOldFile) {
  const std::string blocker = dir.write("plain-file", "not a folder");
  // The first path lacks its folder, the second has a plain file where a folder should be. The
  // system reports these with different errno values, so the check below asks only that there is
  // one.
  const std::string cases[] = {
      (dir.path() / "no-such-folder" / "q.INI").string(),
      blocker + "/q.INI",
  };
  for (const std::string& place : cases) {
    SCOPED_TRACE(place);
    IniFile ini(place);
    EXPECT_NE(write_error_of([&] { ini.WriteString("Options", "CRC16", "1"); }, place), 0);
  }
  // Erasing from a file that merely does not exist is no error, as the test above shows. A path
  // that runs through a plain file is one.
  EXPECT_THROW(IniFile(blocker + "/q.INI").EraseSection("Options"), IniFileError);
}

// ---- The window's settings ----

const char* const default_file =
    "[Options]\n"
    "Adler32=1\n"
    "CRC16=1\n"
    "CRC32=1\n"
    "CRC64=1\n"
    "MD5=1\n"
    "SHA1=1\n"
    "SHA224=1\n"
    "SHA256=1\n"
    "SHA384=1\n"
    "SHA512=1\n"
    "Whirlpool=1\n"
    "Upcase=0\n"
    "Base64=0\n";

TEST_F(ProfileTest, NoFileLoadsTheDefaults) {
  const WindowChoices choices = LoadChoices(path);
  EXPECT_TRUE(choices == DefaultChoices());
  // With every algorithm ticked and both switches off, the defaults match the eleven ones and two
  // zeros of default_file.
  EXPECT_EQ(choices.ticked.count(), AlgorithmCount);
  EXPECT_FALSE(choices.upcase);
  EXPECT_FALSE(choices.base64);
}

TEST_F(ProfileTest, SaveWithNoFileBeforeWritesTheThirteenKeysInOrder) {
  SaveChoices(path, DefaultChoices());
  // An exact comparison: it fixes the order of the keys, the LF line ends of a new file and the
  // absence of anything before the header.
  EXPECT_EQ(read_all(path), default_file);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
}

TEST_F(ProfileTest, SaveAndLoadGiveTheChoicesBack) {
  WindowChoices choices = DefaultChoices();
  // Two values are turned off and two turned on against the defaults, so a load that fell back to
  // the defaults for some key would not compare equal.
  choices.ticked.set(Algorithm::CRC16, false);
  choices.ticked.set(Algorithm::Whirlpool, false);
  choices.upcase = true;
  choices.base64 = true;
  SaveChoices(path, choices);
  EXPECT_EQ(read_all(path),
            "[Options]\nAdler32=1\nCRC16=0\nCRC32=1\nCRC64=1\nMD5=1\nSHA1=1\nSHA224=1\nSHA256=1\nSHA384=1\n"
            "SHA512=1\nWhirlpool=0\nUpcase=1\nBase64=1\n");
  EXPECT_TRUE(LoadChoices(path) == choices);
}

TEST_F(ProfileTest, SaveKeepsOtherSectionsAndDropsAnExtraKey) {
  write("[Before]\r\nx=1\r\n\r\n[Options]\r\nCRC16=0\r\nExtra=5\r\n\r\n[After]\r\ny=2\r\n");
  SaveChoices(path, DefaultChoices());
  // The old [Options] section is cut from the middle and the new one goes to the end behind a
  // blank line. It takes CR LF from the file's first line.
  std::string expected = "[Before]\r\nx=1\r\n\r\n[After]\r\ny=2\r\n\r\n";
  // Turns the LF of each line into CR LF. This needs default_file to end with a line feed: if none
  // were found, feed + 1 would wrap to 0 and the loop would not move on.
  for (std::string_view rest = default_file; !rest.empty();) {
    const std::size_t feed = rest.find('\n');
    expected += std::string(rest.substr(0, feed)) + "\r\n";
    rest.remove_prefix(feed + 1);
  }
  EXPECT_EQ(read_all(path), expected);
  EXPECT_EQ(IniFile(path).ReadString("Options", "Extra", "gone"), "gone");
}

TEST_F(ProfileTest, LoadReadsEachKeyByTheRule) {
  // The algorithms default to ticked, so a value such as "yes", "1.5" or an empty one leaves its
  // algorithm ticked, while "0x0", "$0", "-0", " 0" and "00" are all zero and clear it.
  write("[options]\nadler32=0\nCRC16=yes\nCRC32=0x0\nCRC64=$0\nMD5=-0\nSHA1=\nSHA224=1.5\nSHA256= 0\n"
        "SHA384=0x\nSHA512=$100000000\nWhirlpool=00\nUpcase=0x10\nBase64=-1\n");
  const WindowChoices choices = LoadChoices(path);
  auto ticked = [&](Algorithm a) { return choices.ticked.has(a); };
  EXPECT_FALSE(ticked(Algorithm::Adler32));
  EXPECT_TRUE(ticked(Algorithm::CRC16));  // not a number: the default
  EXPECT_FALSE(ticked(Algorithm::CRC32));
  EXPECT_FALSE(ticked(Algorithm::CRC64));
  EXPECT_FALSE(ticked(Algorithm::MD5));
  EXPECT_TRUE(ticked(Algorithm::SHA1));
  EXPECT_TRUE(ticked(Algorithm::SHA224));
  EXPECT_FALSE(ticked(Algorithm::SHA256));
  EXPECT_TRUE(ticked(Algorithm::SHA384));
  EXPECT_TRUE(ticked(Algorithm::SHA512));
  EXPECT_FALSE(ticked(Algorithm::Whirlpool));
  // The two switches default to off, so only values that really parse can turn them on: 0x10 is 16
  // and -1 is not zero.
  EXPECT_TRUE(choices.upcase);
  EXPECT_TRUE(choices.base64);
}

TEST_F(ProfileTest, GarbageLoadsTheDefaults) {
  // The bytes differ from run to run. The seed goes into the trace so that a failing content can
  // be made again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>(random() % 256);
  // The "s" suffix on the second text is needed: made from a plain literal, the string would end
  // at its first null byte and the case would be empty.
  const std::string cases[] = {
      garbage,
      "\0\0\0[Options\n=1\nCRC16\n[]\n]]=0\n"s,
      "Adler32=0\nCRC16=0\nUpcase=1\n",  // keys outside any section
      "[Options]\nCRC16=off\nUpcase=on\nBase64=yes\n",
  };
  for (const std::string& content : cases) {
    write(content);
    EXPECT_TRUE(LoadChoices(path) == DefaultChoices());
  }
  // The next save makes a sound file of it, keeping what was there.
  write("[Options]\nCRC16=off\n");
  SaveChoices(path, DefaultChoices());
  EXPECT_EQ(read_all(path), default_file);
}

TEST_F(ProfileTest, SaveIntoAnUnwritableFolderRaisesTheError) {
  // The missing folder is not the user's settings folder, so the save does not create it and
  // reports the failure instead.
  const std::string place = (dir.path() / "missing" / "quorvel.INI").string();
  try {
    SaveChoices(place, DefaultChoices());
    FAIL() << "no error";
  } catch (const IniFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + place);
  }
}

// ---- Lone CR line ends ----

TEST_F(ProfileTest, ACrOnlyFileIsReadAsLinesAndASaveKeepsItsOtherSections) {
  // Two CRs in a row are an empty line here. If a lone CR were not taken as a line end, the file
  // would be one long line and neither section below would be found.
  write("[Other]\rk=1\r\r[Options]\rCRC16=0\rUpcase=1\r\r[Last]\rz=2\r");
  EXPECT_EQ(IniFile(path).ReadString("Other", "k", ""), "1");
  EXPECT_EQ(IniFile(path).ReadString("Last", "z", ""), "2");
  const WindowChoices loaded = LoadChoices(path);
  EXPECT_FALSE(loaded.ticked.has(Algorithm::CRC16));
  EXPECT_TRUE(loaded.upcase);
  SaveChoices(path, DefaultChoices());
  std::string expected = "[Other]\rk=1\r\r[Last]\rz=2\r\r";
  // The new section follows the CR of the file's first line, so the expected text is default_file
  // with each line feed exchanged for a CR.
  for (const char c : std::string(default_file)) expected += c == '\n' ? '\r' : c;
  EXPECT_EQ(read_all(path), expected);
}

// ---- One replacement per save, on its own terms ----

struct Step {
  ReplaceStep step;
  // The path the step works on. For the steps between creating the temporary file and the rename
  // this is the temporary file, not the settings file.
  std::string path;
};

// Records every step; the action, if any, answers it (0 to take it, else the errno value).
class RecordingDisk : public ReplaceSeam {
 public:
  // Grows across saves that use the same disk; a test that counts the steps of a second save has
  // to clear it in between.
  std::vector<Step> steps;
  std::function<int(ReplaceStep, const std::string&)> action;

  int Before(ReplaceStep step, const std::string& path) override {
    // Recorded before the action runs, so within an action steps.size() already includes the
    // present step, and a step that is then refused is counted as well. The kill test and the
    // count of refused writes rest on this order.
    steps.push_back({step, path});
    return action ? action(step, path) : 0;
  }
  std::size_t count(ReplaceStep step) const {
    return static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), [&](const Step& s) { return s.step == step; }));
  }
  // The index of the first such step, or steps.size().
  std::size_t first(ReplaceStep step) const {
    // Since a missing step gives steps.size(), it compares as later than all recorded steps. An
    // order check alone can thus pass with its later step missing, so the tests pair it with a
    // count or a bound.
    return static_cast<std::size_t>(
        std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.step == step; }) - steps.begin());
  }
};

// Tells a replaced file from a rewritten one: a rename puts a new inode behind the name, writing
// in place keeps the old one. 0 stands for a file that cannot be examined.
ino_t inode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Must agree with some_options below, which spells out the same choices as text. They differ from
// the defaults in both directions.
WindowChoices some_choices() {
  WindowChoices choices = DefaultChoices();
  choices.ticked.set(Algorithm::MD5, false);
  choices.ticked.set(Algorithm::SHA384, false);
  choices.upcase = true;
  return choices;
}

// The [Options] section stands in the middle and has a key the program does not write, so a save
// has to cut it out, drop "Extra" and keep the sections on both sides.
const char* const other_sections = "[Before]\nx=1\n\n[Options]\nCRC16=0\nExtra=5\n\n[After]\ny=2\n";

// What a save keeps of other_sections, and the section it writes for some_choices().
const char* const kept_other_sections = "[Before]\nx=1\n\n[After]\ny=2\n\n";
const char* const some_options =
    "[Options]\nAdler32=1\nCRC16=1\nCRC32=1\nCRC64=1\nMD5=0\nSHA1=1\nSHA224=1\nSHA256=1\nSHA384=0\nSHA512=1\n"
    "Whirlpool=1\nUpcase=1\nBase64=0\n";

// What SaveChoices(some_choices()) makes of other_sections.
std::string saved_other_sections() { return std::string(kept_other_sections) + some_options; }

TEST_F(ProfileTest, ASaveReadsOnceWritesATemporaryFileSyncsItAndRenamesItOnce) {
  write(other_sections);
  const ino_t old_inode = inode_of(path);
  RecordingDisk disk;
  // Until the rename, the name holds the old file, whole.
  bool renamed = false;
  // Runs ahead of each step and so sees the disk as the step before left it. At Rename itself the
  // name must still show the old file; the flag is set only after that check.
  disk.action = [&](ReplaceStep step, const std::string& file) {
    if (!renamed) {
      EXPECT_EQ(inode_of(path), old_inode) << "before step " << static_cast<int>(step);
      EXPECT_EQ(read_all(path), other_sections) << "before step " << static_cast<int>(step);
    }
    if (step == ReplaceStep::Rename) {
      renamed = true;
      // The content has reached the disk before the name points at it.
      EXPECT_NE(std::find(fsynced_files.begin(), fsynced_files.end(), file), fsynced_files.end()) << file;
    }
    return 0;
  };
  // The list is not local to this test, so entries from earlier saves are cleared; otherwise an
  // old sync could satisfy the check made at the rename.
  fsynced_files.clear();
  SaveChoices(path, some_choices(), &disk);
  EXPECT_EQ(read_all(path), saved_other_sections());
  EXPECT_NE(inode_of(path), old_inode);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});

  // The exact counts come first because they prove the steps took place, which the comparisons of
  // positions below cannot do alone.
  EXPECT_EQ(disk.count(ReplaceStep::Read), 1u);
  EXPECT_EQ(disk.count(ReplaceStep::CreateTemporary), 1u);
  EXPECT_EQ(disk.count(ReplaceStep::Write), 1u);
  EXPECT_EQ(disk.count(ReplaceStep::Sync), 1u);
  EXPECT_EQ(disk.count(ReplaceStep::Rename), 1u);
  const std::size_t lock = disk.first(ReplaceStep::Lock), read = disk.first(ReplaceStep::Read),
                    create = disk.first(ReplaceStep::CreateTemporary), put = disk.first(ReplaceStep::Write),
                    sync = disk.first(ReplaceStep::Sync), rename = disk.first(ReplaceStep::Rename),
                    folder = disk.first(ReplaceStep::SyncFolder);
  EXPECT_LT(lock, read);
  EXPECT_LT(read, create);
  EXPECT_LT(create, put);
  EXPECT_LT(put, sync);  // the content reaches the disk before the name points at it
  EXPECT_LT(sync, rename);
  EXPECT_LT(rename, folder);
  ASSERT_LT(rename, disk.steps.size());
  const std::string temporary = disk.steps[create].path;
  // A rename works only within one file system, so the temporary file has to lie in the folder of
  // the file it replaces.
  EXPECT_EQ(fs::path(temporary).parent_path(), dir.path());
  // Searching from position 0 and expecting 0 is a test for the prefix; the part behind it varies.
  EXPECT_EQ(fs::path(temporary).filename().string().rfind("q.INI.tmp-", 0), 0u) << temporary;
  for (std::size_t i : {put, sync, rename}) EXPECT_EQ(disk.steps[i].path, temporary);
}

TEST_F(ProfileTest, AFailingStepRaisesTheErrorAndLeavesTheOldFileByteForByte) {
  // EACCES and EPERM are left out for CreateTemporary: those two lead to a rewrite in place, while
  // a full or read-only file system makes the save fail.
  const std::pair<ReplaceStep, int> cases[] = {
      {ReplaceStep::Read, EIO},           {ReplaceStep::CreateTemporary, ENOSPC}, {ReplaceStep::CreateTemporary, EROFS},
      {ReplaceStep::Write, ENOSPC},       {ReplaceStep::Write, EDQUOT},           {ReplaceStep::Sync, EIO},
      {ReplaceStep::Close, EIO},          {ReplaceStep::Rename, EIO},             {ReplaceStep::Rename, EXDEV},
  };
  for (const auto& [failing, error] : cases) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(failing)) + ", " + std::strerror(error));
    write(other_sections);
    RecordingDisk disk;
    // The two names are structured bindings, which a lambda cannot capture directly in C++17; the
    // initialisers copy them into captures of the same name.
    disk.action = [&, failing = failing, error = error](ReplaceStep step, const std::string&) {
      return step == failing ? error : 0;
    };
    // The errno value must reach the caller unchanged, through the removal of the temporary file
    // and whatever errno that leaves.
    EXPECT_EQ(write_error_of([&] { SaveChoices(path, some_choices(), &disk); }, path), error);
    EXPECT_EQ(read_all(path), other_sections);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
    // Reading and creating come before the write, so a failure there means no write was tried. A
    // refused write still counts as 1, because the step is recorded before it is answered.
    EXPECT_EQ(disk.count(ReplaceStep::Write), failing == ReplaceStep::Read || failing == ReplaceStep::CreateTemporary ? 0u : 1u);
  }
}

TEST_F(ProfileTest, WithoutTheLockTheSaveStillHappensWhole) {
  write(other_sections);
  RecordingDisk disk;
  // ENOLCK says that locking is not to be had at all, and the save goes on without it. A lock held
  // by someone else is another matter and makes the save fail with EWOULDBLOCK.
  disk.action = [](ReplaceStep step, const std::string&) { return step == ReplaceStep::Lock ? ENOLCK : 0; };
  SaveChoices(path, some_choices(), &disk);
  EXPECT_EQ(read_all(path), saved_other_sections());
}

TEST_F(ProfileTest, AKillBeforeAnyStepLeavesTheOldOrTheNewFileWholeAndTheNextSaveTidiesUp) {
  write(other_sections);
  // A full save under another name gives the number of steps and the position of the rename for
  // the kills below.
  RecordingDisk dry_run;
  SaveChoices((dir.path() / "dry.INI").string(), some_choices(), &dry_run);
  fs::remove(dir.path() / "dry.INI");
  // Guards the loop: with hardly any steps recorded it would kill almost nowhere and still pass.
  ASSERT_GE(dry_run.steps.size(), 6u);

  // The bound is inclusive on purpose. In the last round no step matches, so the child finishes
  // and must report 0.
  for (std::size_t kill_at = 0; kill_at <= dry_run.steps.size(); ++kill_at) {
    SCOPED_TRACE("killed before step " + std::to_string(kill_at));
    write(other_sections);
    // The save runs in a child process, because SIGKILL cannot be caught and would end the test
    // program itself.
    const int status = in_child([&] {
      RecordingDisk disk;
      disk.action = [&](ReplaceStep, const std::string&) {
        // The present step is already in the list, so size 1 is the step with index 0: with
        // kill_at 0 the child dies before the first step does anything.
        if (disk.steps.size() == kill_at + 1) ::raise(SIGKILL);
        return 0;
      };
      SaveChoices(path, some_choices(), &disk);
      return 0;
    });
    // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL is 9, so
    // 137 is expected.
    EXPECT_EQ(status, kill_at < dry_run.steps.size() ? 128 + SIGKILL : 0);
    const std::string left = read_all(path);
    EXPECT_TRUE(left == other_sections || left == saved_other_sections()) << left;
    // A kill at the rename's own index comes before the rename and leaves the old file. From the
    // next index on the rename is done, and only the new content is acceptable.
    if (kill_at > dry_run.first(ReplaceStep::Rename)) {
      EXPECT_EQ(left, saved_other_sections());
    }

    // Whatever the kill left, the next save ends with the file alone in its folder.
    SaveChoices(path, DefaultChoices());
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
    // Searched for and not compared whole, since the sections kept from other_sections stand in
    // front of it.
    EXPECT_NE(read_all(path).find(default_file), std::string::npos);
  }
}

TEST_F(ProfileTest, TemporariesOfAKilledSaveAreRemovedAndNothingElse) {
  // A process id that no process holds any more, against the test's own id, which is certainly in
  // use while the test runs.
  const std::string gone = std::to_string(gone_pid());
  const std::string alive = std::to_string(::getpid());
  // A name is removed only if it is the settings file's name, ".tmp-", a process id, "-" and a
  // serial number with nothing behind it, and if that process is gone. Names that come close are
  // there to show that a user's own files survive.
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"q.INI.tmp-" + gone + "-0", true},
      {"q.INI.tmp-" + gone + "-12", true},
      {"q.INI.tmp-" + alive + "-999", false},  // its process may still be saving
      {"q.INI.tmp-1-7", false},                // pid 1 is always there
      {"q.INI.tmp-" + gone, false},             // not the pattern: no serial
      {"q.INI.tmp-" + gone + "-", false},
      {"q.INI.tmp-" + gone + "-0.bak", false},
      {"q.INI.tmp-" + gone + "-0-1", false},
      {"q.INI.tmp-x-0", false},
      {"q.INI.tmp-backup", false},
      {"q.INI.tmp--1-0", false},
      {"q.INI.tmp-0-0", false},
      {"q.INI.tmp-", false},
      {"q.INI.bak", false},
      {"Q.INI.tmp-" + gone + "-0", false},     // another file's name
      {"other.INI.tmp-" + gone + "-0", false},
  };
  write(other_sections);
  std::vector<std::string> kept{"q.INI"};
  for (const Case& c : cases) {
    dir.write(c.name, "[Options]\nCRC16=");
    if (!c.removed) kept.push_back(c.name);
  }
  // The expected list was built in the order of the table; it is sorted because the two lists are
  // compared element by element.
  std::sort(kept.begin(), kept.end());
  SaveChoices(path, some_choices());
  // One comparison covers both directions: a temporary file left behind and a foreign file removed
  // would each change the list.
  EXPECT_EQ(folder_names(dir.path()), kept);
  EXPECT_EQ(read_all(path), saved_other_sections());
}

TEST_F(ProfileTest, ALargeFileIsReadOnceToLoadAndOnceToSave) {
  std::string before = "[Other]\nk=1\n";
  // 10 << 20 is 10485760, so the file gets about ten million empty lines ahead of its settings.
  before.append(10 << 20, '\n');
  const std::string content = before + "[Options]\nCRC16=0\nBase64=1\n";
  write(content);
  RecordingDisk disk;
  const WindowChoices loaded = LoadChoices(path, &disk);
  EXPECT_EQ(disk.count(ReplaceStep::Read), 1u);
  // Loading consists of the read alone: no lock is taken and no file is made.
  EXPECT_EQ(disk.steps.size(), 1u);
  EXPECT_FALSE(loaded.ticked.has(Algorithm::CRC16));
  EXPECT_TRUE(loaded.base64);

  // Emptied so that the counts below are those of the save and do not include the load's read.
  disk.steps.clear();
  SaveChoices(path, loaded, &disk);
  EXPECT_EQ(disk.count(ReplaceStep::Read), 1u);
  EXPECT_EQ(disk.count(ReplaceStep::Rename), 1u);
  const std::string saved = read_all(path);
  // The empty lines count as foreign content too and come back in full, not folded into one.
  EXPECT_EQ(saved.substr(0, before.size()), before);
  EXPECT_TRUE(LoadChoices(path) == loaded);
}

// ---- The fallback: rewriting in place ----

TEST_F(ProfileTest, WhereTheFolderTakesNoTemporaryFileTheFileIsRewrittenInPlace) {
  // These two errors say that the folder refuses a new file, though the file itself may still be
  // writable. Other errors at this same step, such as ENOSPC and EROFS, make the save fail.
  for (const int refusal : {EACCES, EPERM}) {
    SCOPED_TRACE(std::strerror(refusal));
    write(other_sections);
    const ino_t old_inode = inode_of(path);
    RecordingDisk disk;
    disk.action = [&](ReplaceStep step, const std::string&) { return step == ReplaceStep::CreateTemporary ? refusal : 0; };
    fsynced_files.clear();
    SaveChoices(path, some_choices(), &disk);
    EXPECT_EQ(read_all(path), saved_other_sections());
    // The same inode shows that the existing file was written to and not exchanged.
    EXPECT_EQ(inode_of(path), old_inode);
    EXPECT_EQ(disk.count(ReplaceStep::Sync), 1u);
    // The settings file itself is synced, once. In the usual way of saving it would be the
    // temporary file.
    EXPECT_EQ(fsynced_files, std::vector<std::string>{path});
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
    // A shorter content is cut to its length.
    write(std::string(other_sections) + "[Padding]\n" + std::string(5000, ';') + "\n");
    SaveChoices(path, some_choices(), &disk);
    EXPECT_EQ(read_all(path),
              "[Before]\nx=1\n\n[After]\ny=2\n[Padding]\n" + std::string(5000, ';') + "\n\n" + some_options);
  }
}

TEST_F(ProfileTest, AFailedRewriteInPlacePutsTheOldContentBack) {
  write(other_sections);
  RecordingDisk disk;
  // Only the first write is refused. The one that puts the old content back must go through, or
  // the test could not tell a missing recovery from a failed one.
  bool first_write = true;
  disk.action = [&](ReplaceStep step, const std::string& place) {
    if (step == ReplaceStep::CreateTemporary) return EACCES;
    if (step == ReplaceStep::Write && first_write) {
      // As a write that stopped half-way: part of the new content is on the disk.
      first_write = false;
      // Adding the "in" mode opens the file without emptying it, so the seven characters overwrite
      // the first seven bytes and the rest of the old content stays behind them.
      std::ofstream(place, std::ios::binary | std::ios::in) << "[Broken";
      return ENOSPC;
    }
    return 0;
  };
  EXPECT_THROW(SaveChoices(path, some_choices(), &disk), IniFileError);
  EXPECT_EQ(read_all(path), other_sections);
}

TEST_F(ProfileTest, ALongerContentInPlaceGetsItsRoomFirst) {
  write("[Options]\n");
  RecordingDisk disk;
  // The temporary file is refused to force the rewrite in place, and then the room for the longer
  // content is refused: the file has 10 bytes and the new section needs 123.
  disk.action = [](ReplaceStep step, const std::string&) {
    return step == ReplaceStep::CreateTemporary ? EACCES : step == ReplaceStep::Allocate ? ENOSPC : 0;
  };
  EXPECT_THROW(SaveChoices(path, some_choices(), &disk), IniFileError);
  EXPECT_EQ(read_all(path), "[Options]\n");
  // Since the room is asked for before the first byte is written, this failure leaves nothing that
  // would have to be put back.
  EXPECT_EQ(disk.count(ReplaceStep::Write), 0u);
}

// ---- Links ----

TEST_F(ProfileTest, ASaveThroughALinkReplacesItsTargetBesideTheTarget) {
  // The target lies in a folder of its own, so it shows whether the temporary file was made beside
  // the link or beside the target.
  fs::create_directory(dir.path() / "real");
  const std::string target = (dir.path() / "real" / "settings.INI").string();
  struct Case {
    const char* name;
    // The links are made in the order given. In the chain the first one points at a link that does
    // not exist yet, which is allowed.
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points at
    bool target_exists;
  };
  const Case cases[] = {
      {"absolute", {{path, target}}, true},
      {"relative", {{path, "real/settings.INI"}}, true},
      {"chain", {{path, "hop.INI"}, {(dir.path() / "hop.INI").string(), target}}, true},
      {"to a file still to be made", {{path, "real/settings.INI"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is no error, so this also serves the first round.
    fs::remove(target);
    if (c.target_exists) dir.write("real/settings.INI", other_sections);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
    RecordingDisk disk;
    SaveChoices(path, some_choices(), &disk);
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(link));
      // Reads the text stored in the link, not the place it leads to, so a relative link must
      // still be relative.
      EXPECT_EQ(fs::read_symlink(link), to);
    }
    // With the target missing there are no other sections to keep, and the new file holds the
    // settings alone.
    EXPECT_EQ(read_all(target), c.target_exists ? saved_other_sections() : std::string(some_options));
    ASSERT_LT(disk.first(ReplaceStep::CreateTemporary), disk.steps.size());
    // Beside the link would not do: the target may lie on another file system, where a rename
    // fails with EXDEV.
    EXPECT_EQ(fs::path(disk.steps[disk.first(ReplaceStep::CreateTemporary)].path).parent_path(), dir.path() / "real");
    EXPECT_EQ(folder_names(dir.path() / "real"), std::vector<std::string>{"settings.INI"});
    // The next case makes a link under the same name, and create_symlink throws where something
    // already exists.
    for (const auto& [link, to] : c.links) fs::remove(link);
  }
}

TEST_F(ProfileTest, ALoopOfLinksRaisesTheError) {
  // The link points at its own name in the same folder, so following it comes to no end.
  fs::create_symlink("q.INI", path);
  EXPECT_THROW(SaveChoices(path, DefaultChoices()), IniFileError);
}

// ---- Two processes at once ----

TEST_F(ProfileTest, ASaveWaitsForTheOneInProgressAndTheLastWinsWhole) {
  write(other_sections);
  // The first pipe tells the parent that the child has come to its write; the second holds the
  // child there until the parent lets it go on.
  int in_write[2], go_on[2];
  ASSERT_EQ(::pipe(in_write), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const pid_t first = ::fork();
  if (first == 0) {
    RecordingDisk disk;
    disk.action = [&](ReplaceStep step, const std::string&) {
      if (step == ReplaceStep::Write) {
        char byte = 0;
        // The child blocks inside the write step and so keeps the lock for as long as the parent
        // wishes. Exit code 2 tells a broken pipe from a failed save, which gives 1.
        if (::write(in_write[1], "w", 1) != 1 || ::read(go_on[0], &byte, 1) != 1) ::_exit(2);
      }
      return 0;
    };
    // An exception must not leave the child's branch: the child would go on as a second copy of
    // the test program. _exit also skips the destructors, so the temporary folder is not removed
    // under the parent.
    try {
      SaveChoices(path, some_choices(), &disk);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the first save has come to its write, so the checks that follow do not depend on
  // timing.
  ASSERT_EQ(::read(in_write[0], &byte, 1), 1);
  // The first save is half-way and holds the lock on the folder.
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  // This open of the folder is separate from the child's, so the two flock locks conflict. LOCK_NB
  // makes the call return at once where it would otherwise wait.
  EXPECT_NE(::flock(folder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(folder);

  const pid_t second = ::fork();
  if (second == 0) {
    try {
      SaveChoices(path, DefaultChoices());
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::usleep(100 * 1000);
  int status = 0;
  // With WNOHANG, 0 means that the child is still running. After a tenth of a second an unhindered
  // save would have ended, and its process id would come back instead.
  EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the second save did not wait";
  ASSERT_EQ(::write(go_on[1], "g", 1), 1);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {in_write[0], in_write[1], go_on[0], go_on[1]}) ::close(fd);
  // The second save reads the file only after the first has replaced it, so it writes its own
  // choices over the first one's and still keeps the other sections.
  EXPECT_EQ(read_all(path), std::string(kept_other_sections) + default_file);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
}

TEST_F(ProfileTest, TwoProcessesSavingOverAndOverNeverFailNorMix) {
  write(other_sections);
  const WindowChoices choices[] = {some_choices(), DefaultChoices()};
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    if (children[i] == 0) {
      try {
        // 150 saves in each process without a pause, so that they meet often. One exception ends
        // the child with code 1, which the parent reports.
        for (int round = 0; round < 150; ++round) SaveChoices(path, choices[i]);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
  }
  const std::string left = read_all(path);
  // Which process saves last is open, so either result is right, but it must be one of them whole.
  // Two [Options] sections or a mix of values would match neither.
  EXPECT_TRUE(left == saved_other_sections() || left == std::string(kept_other_sections) + default_file)
      << left;
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
}

// A disk that waits for the lock no longer than it is told.
class ShortWaitDisk : public RecordingDisk {
 public:
  // Public and changeable, so that a test can set its own limit before it saves.
  std::chrono::milliseconds wait{200};
  std::chrono::milliseconds LockWait() const override { return wait; }
};

TEST_F(ProfileTest, ALockHeldByAnotherProcessFailsTheSaveAsAnUnwritableFileDoes) {
  write(other_sections);
  const LockHolder holder(dir.path());
  // Without this check a holder that failed to get the lock would make the save succeed, and the
  // failures below would point at the wrong place.
  ASSERT_TRUE(holder.held());
  for (const bool default_wait : {false, true}) {
    SCOPED_TRACE(default_wait ? "the window's own time limit" : "a short time limit");
    ShortWaitDisk disk;
    if (default_wait) disk.wait = DefaultLockWait;
    // Running out of time gives EWOULDBLOCK, the errno of a flock that would have to wait, with
    // the same message as an unwritable file.
    EXPECT_EQ(write_error_of([&] { SaveChoices(path, some_choices(), &disk); }, path), EWOULDBLOCK);
    // The step is announced once for the whole wait, however often the lock is tried within it.
    EXPECT_EQ(disk.count(ReplaceStep::Lock), 1u);
    EXPECT_EQ(disk.count(ReplaceStep::Read), 0u);  // nothing is read, let alone written, without the lock
    EXPECT_EQ(read_all(path), other_sections);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
  }
  // The window passes no disk: the same limit holds for it.
  EXPECT_EQ(write_error_of([&] { SaveChoices(path, some_choices()); }, path), EWOULDBLOCK);
}

TEST_F(ProfileTest, ALockFreedWithinTheTimeLimitIsTaken) {
  write(other_sections);
  const LockHolder holder(dir.path(), 300);
  ASSERT_TRUE(holder.held());
  ShortWaitDisk disk;
  // An upper bound of twenty seconds, wide enough for a slow machine; the test fails only if the
  // lock cannot be had by then.
  disk.wait = std::chrono::milliseconds(20000);
  SaveChoices(path, some_choices(), &disk);
  EXPECT_EQ(read_all(path), saved_other_sections());
}

// ---- Where the settings live ----

// Sets or unsets an environment variable for the length of a scope.
class ScopedVariable {
 public:
  // The old value is copied before the change, because the pointer from getenv may become invalid
  // with the next setenv. A null value removes the variable, while "" sets it to empty; the tests
  // treat these as two cases.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // A variable that was not set before is removed again and not left empty, which a reader could
  // tell apart.
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would restore the variable a second time, at the end of its own scope.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserSettingsFolder, FromTheConfigurationHomeOrTheHomeFolder) {
  struct Case {
    const char* config_home;
    const char* home;
    const char* folder;
  };
  // An empty or relative configuration home counts as unset, and the home folder takes its place.
  // A trailing "/" in the home folder, or the root itself as home, does not give a doubled "/".
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/quorvel"},
      {nullptr, "/home/u", "/home/u/.config/quorvel"},
      {"", "/home/u/", "/home/u/.config/quorvel"},
      {"relative/cfg", "/home/u", "/home/u/.config/quorvel"},  // only an absolute value counts
      {nullptr, "/", "/.config/quorvel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config_home ? c.config_home : "(unset)") + ", " + c.home);
    // Both variables are put back at the end of each round, so no case sees the values of the one
    // before.
    ScopedVariable config("XDG_CONFIG_HOME", c.config_home);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(UserSettingsFolder(), c.folder);
  }
}

TEST(InstalledExecutable, UnderUsrOrInTheInstallFolder) {
  // "/usr" counts as a whole leading component: "/usr//bin/./quorvel" is under it, "/usrlocal" and
  // "/srv/usr" are not. The install folder counts only as the direct parent, so "bin/sub/quorvel"
  // is not installed, while a trailing "/" makes no difference.
  const struct {
    const char* executable;
    const char* install_bin;
    bool installed;
  } cases[] = {
      {"/usr/bin/quorvel", "/usr/local/bin", true},
      {"/usr/local/bin/quorvel", "/usr/local/bin", true},
      {"/usr/games/quorvel", "", true},
      {"/usr/lib/quorvel/quorvel", "", true},
      {"/usr//bin/./quorvel", "", true},
      {"/opt/quorvel/bin/quorvel", "/opt/quorvel/bin", true},   // the build's own prefix
      {"/opt/quorvel/bin/quorvel", "/opt/quorvel/bin/", true},
      {"/opt/quorvel/bin/quorvel", "/opt/other/bin", false},
      {"/opt/quorvel/bin/sub/quorvel", "/opt/quorvel/bin", false},
      {"/home/u/quorvel/quorvel", "/usr/local/bin", false},      // a portable copy
      {"/home/u/src/build/quorvel", "/usr/local/bin", false},    // a build folder
      {"/usrlocal/quorvel", "", false},
      {"/srv/usr/bin/quorvel", "", false},
      {"/quorvel", "/", true},
      {"quorvel", "", false},                                     // not a full path
      {"", "/usr/local/bin", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstalledExecutable(c.executable, c.install_bin), c.installed) << c.executable << " with " << c.install_bin;
  EXPECT_FALSE(InstallBinFolder().empty());
  // Only a full path can be compared with the folder of an executable, as the table shows that a
  // relative executable counts as not installed.
  EXPECT_EQ(InstallBinFolder().front(), '/');
}

TEST(ChooseSettingsPath, AnInstalledProgramUsesTheUserFolderWhoeverRunsIt) {
  TempDir dir;
  const fs::path bin = dir.path() / "prefix" / "bin";
  // The folder is really made and can be written to, so a choice made by writability alone would
  // pick the place beside the executable.
  fs::create_directories(bin);
  const std::string installed = (bin / "quorvel").string();
  const std::string portable = (dir.path() / "quorvel").string();
  struct Case {
    const char* name;
    std::string executable;
    const char* config_home;
    const char* home;
    std::string chosen;
  };
  // Must outlive the table, whose entries hold pointers into this string.
  const std::string config = (dir.path() / "cfg").string();
  const Case cases[] = {
      {"installed, configuration home", installed, config.c_str(), "/home/u", config + "/quorvel/quorvel.INI"},
      {"installed, home only", installed, nullptr, "/home/u", "/home/u/.config/quorvel/quorvel.INI"},
      {"installed under /usr", "/usr/bin/quorvel", config.c_str(), "/home/u", config + "/quorvel/quorvel.INI"},
      {"installed, extension replaced", "/usr/bin/quorvel.bin", config.c_str(), "/", config + "/quorvel/quorvel.INI"},
      // The folder is writable (as root every folder is): a copy elsewhere keeps its file beside it.
      {"portable copy", portable, config.c_str(), "/home/u", (dir.path() / "quorvel.INI").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable config_home("XDG_CONFIG_HOME", c.config_home);
    ScopedVariable home("HOME", c.home);
    // The temporary prefix is passed as the install folder; that is what makes the first
    // executable count as installed though it is not under /usr.
    EXPECT_EQ(ChooseSettingsPath(c.executable, bin.string()), c.chosen);
  }
  // The folder beside an installed executable is writable here, and still not chosen; nothing is
  // written there by the choice.
  EXPECT_EQ(folder_names(bin), std::vector<std::string>{});
}

TEST_F(ProfileTest, AWritablePlaceBesideTheExecutableKeepsTheSettings) {
  // Points the user folder into the temporary folder, so that a wrong choice would show there and
  // not touch the real settings. The pointer is good for long enough, as setenv copies the text.
  ScopedVariable config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
  const std::string executable = (dir.path() / "quorvel").string();
  // With no file there yet, it is the folder that has to be writable for this place to be chosen.
  EXPECT_EQ(ChooseSettingsPath(executable), (dir.path() / "quorvel.INI").string());  // no file yet
  dir.write("quorvel.INI", "[Options]\nCRC16=0\n");
  EXPECT_EQ(ChooseSettingsPath(executable), (dir.path() / "quorvel.INI").string());
  EXPECT_FALSE(fs::exists(dir.path() / "config"));
}

TEST_F(ProfileTest, SavingIntoTheUserFolderMakesIt) {
  // Neither "fresh" nor "config" exists, so the save has to make the whole chain of folders and
  // not just the last one.
  const fs::path config = dir.path() / "fresh" / "config";
  ScopedVariable variable("XDG_CONFIG_HOME", config.c_str());
  const std::string place = (config / "quorvel" / "quorvel.INI").string();
  SaveChoices(place, some_choices());
  EXPECT_TRUE(LoadChoices(place) == some_choices());
  // The new folder is open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(config / "quorvel").permissions(), fs::perms::owner_all);
  // Any other missing folder is still an error.
  EXPECT_THROW(SaveChoices((dir.path() / "missing" / "quorvel.INI").string(), some_choices()), IniFileError);
}

// ---- Root: owners carried over, a real full disk ----

class AsRoot : public ProfileTest {
 protected:
  // A skip in SetUp also keeps the test's body from running, so the tests below can take root's
  // rights for granted.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: to give files to another user and to mount a small disk";
  }
};

TEST_F(AsRoot, SavingAUsersFileKeepsItsOwnerGroupAndMode) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "owner cannot be given: in place" : "replaced");
    write(other_sections);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const ino_t old_inode = inode_of(path);
    RecordingDisk disk;
    // Refusing the change of owner forces the other way of saving: a new file would belong to
    // root, so the old one is rewritten and keeps its owner by itself.
    disk.action = [&](ReplaceStep step, const std::string&) { return in_place && step == ReplaceStep::Chown ? EPERM : 0; };
    SaveChoices(path, some_choices(), &disk);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read_all(path), saved_other_sections());
    // Compares two booleans: the inode must stay when saving in place and must change when the
    // file is replaced.
    EXPECT_EQ(inode_of(path) == old_inode, in_place);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
  }
}

TEST_F(AsRoot, AFileWhoseGroupAloneDiffersKeepsItsGroup) {
  write(other_sections);
  // The owner is already root, the user who saves, and only the group differs. A save that looked
  // at the owner alone would lose the group.
  ASSERT_EQ(::chown(path.c_str(), 0, 65534), 0);
  SaveChoices(path, some_choices());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(read_all(path), saved_other_sections());
}

TEST_F(AsRoot, AFullDiskKeepsTheOldFile) {
  const fs::path disk_folder = dir.path() / "disk";
  const FullDisk full(disk_folder);
  if (!full.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << full.error() << "); the fake disk's ENOSPC covers it";

  const std::string place = (disk_folder / "q.INI").string();
  // The old file fills a page to the brim, so that the new content needs one more.
  const std::string old = std::string(other_sections) + "[Pad]\n;" + std::string(4096 - std::strlen(other_sections) - 8, 'x') + "\n";
  // If other_sections changes, this stops the test before it draws conclusions from a file that no
  // longer ends on a page.
  ASSERT_EQ(old.size(), 4096u);
  { std::ofstream(place, std::ios::binary) << old; }
  full.fill();
  // Both ways of saving must survive a full disk: the temporary file finds no room, and in place
  // the file cannot grow.
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "replaced");
    RecordingDisk disk;
    disk.action = [&](ReplaceStep step, const std::string&) {
      return in_place && step == ReplaceStep::CreateTemporary ? EACCES : 0;
    };
    const int error = write_error_of([&] { SaveChoices(place, some_choices(), &disk); }, place);
    EXPECT_TRUE(error == ENOSPC) << std::strerror(error);
    EXPECT_EQ(read_all(place), old);
    // The filler is part of the disk's own set-up; apart from it, no temporary file may remain.
    EXPECT_EQ(folder_names(disk_folder), (std::vector<std::string>{"filler", "q.INI"}));
  }
  // Room again: the choices are saved.
  fs::remove(full.filler());
  SaveChoices(place, some_choices());
  EXPECT_TRUE(LoadChoices(place) == some_choices());
}

// ---- An ordinary user: unwritable files and folders ----

// Permissions do not hold back root, so these run as an ordinary user: ctest runs them through
// tests/support/as_user.sh, which drops to nobody when the suite runs as root.
class AsUser : public ProfileTest {
 protected:
  void SetUp() override {
    if (::geteuid() == 0)
      GTEST_SKIP() << "permissions do not hold back root; ctest runs this suite as nobody (test_settings_as_user)";
  }
  // Some tests take away the right to write to the folder. It has to come back before the fixture
  // is destroyed, or the folder's content could not be removed; TearDown runs even after a failed
  // ASSERT.
  void TearDown() override {
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
};

TEST_F(AsUser, AReadOnlyFileIsNotReplaced) {
  write(other_sections);
  // A rename needs rights on the folder only, so it would succeed over a read-only file. The save
  // must look at the file's own mode to refuse.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(write_error_of([&] { SaveChoices(path, some_choices()); }, path), EACCES);
  EXPECT_EQ(read_all(path), other_sections);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
}

TEST_F(AsUser, AWritableFileInAnUnwritableFolderIsRewrittenInPlace) {
  write(other_sections);
  const ino_t old_inode = inode_of(path);
  // Without the right to write, the folder gives a real EACCES for the temporary file, so the
  // rewrite in place runs here without a recording disk.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // The second round works on a file that was itself rewritten in place, with other choices, and
  // must find the other sections still whole.
  for (int round = 0; round < 2; ++round) {
    SaveChoices(path, round == 0 ? some_choices() : DefaultChoices());
    EXPECT_EQ(read_all(path), round == 0 ? saved_other_sections()
                                         : std::string(kept_other_sections) + default_file);
  }
  EXPECT_EQ(inode_of(path), old_inode);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
}

TEST_F(AsUser, WhereNothingCanBeWrittenTheSaveFails) {
  const std::string cases[] = {"read-only file", "no file"};
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    // The round before left the folder unwritable, and nothing can be removed from it in that
    // state.
    fs::permissions(dir.path(), fs::perms::owner_all);
    fs::remove(path);
    if (c == "read-only file") {
      write(other_sections);
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    // The two cases may fail for different reasons, so only the presence of an errno value is
    // asked for.
    EXPECT_NE(write_error_of([&] { SaveChoices(path, some_choices()); }, path), 0);
    EXPECT_EQ(fs::exists(path) ? read_all(path) : "(none)", c == "no file" ? "(none)" : other_sections);
  }
}

TEST_F(AsUser, AnInstalledProgramKeepsItsSettingsInTheUserFolder) {
  const fs::path installed = dir.path() / "bin";
  const fs::path config = dir.path() / "home" / ".config";
  fs::create_directory(installed);
  // With this variable unset the choice falls back on HOME, which the next line points into the
  // temporary folder.
  ScopedVariable config_home("XDG_CONFIG_HOME", nullptr);
  ScopedVariable home("HOME", (dir.path() / "home").c_str());
  const std::string executable = (installed / "quorvel").string();
  const std::string user_file = (config / "quorvel" / "quorvel.INI").string();

  struct Case {
    const char* name;
    const char* beside;  // the file beside the executable, or nothing
    fs::perms beside_mode;
    bool beside_chosen;
  };
  // The folder is unwritable in all three cases, so the file beside the executable decides: it is
  // chosen only if it exists and can itself be written to.
  const Case cases[] = {
      {"no file, folder not writable", nullptr, fs::perms::none, false},
      {"read-only file", "[Options]\nCRC16=0\n", fs::perms::owner_read, false},
      {"writable file", "[Options]\nCRC16=0\n", fs::perms::owner_read | fs::perms::owner_write, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writable for the moment, so that the file of the case before can be removed and a new one
    // made.
    fs::permissions(installed, fs::perms::owner_all);
    fs::remove(installed / "quorvel.INI");
    if (c.beside != nullptr) {
      dir.write("bin/quorvel.INI", c.beside);
      fs::permissions(installed / "quorvel.INI", c.beside_mode);
    }
    // The right to enter the folder stays, since the file in it must still be reachable by name.
    fs::permissions(installed, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string chosen = ChooseSettingsPath(executable);
    EXPECT_EQ(chosen, c.beside_chosen ? (installed / "quorvel.INI").string() : user_file);
    // Choice and save must agree: a chosen place has to take a save. In the last case that means
    // rewriting in place, as the folder takes no temporary file.
    SaveChoices(chosen, some_choices());
    EXPECT_TRUE(LoadChoices(chosen) == some_choices());
  }
  EXPECT_EQ(fs::status(config / "quorvel").permissions(), fs::perms::owner_all);
  // A folder that can be written keeps the settings beside the executable, as a portable copy's.
  fs::permissions(installed, fs::perms::owner_all);
  // With the file gone, the writable folder alone has to bring the choice back here, although a
  // settings file now exists in the user folder.
  fs::remove(installed / "quorvel.INI");
  EXPECT_EQ(ChooseSettingsPath(executable), (installed / "quorvel.INI").string());
}

}  // namespace
