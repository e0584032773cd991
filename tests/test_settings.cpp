// The settings file and the profile-file layer under it: the boolean reading rule, the path rule,
// the exact bytes written, what is kept of other sections, and the failures of a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/profile.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;
using test_support::TempDir;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- The reading rule ----

struct BoolCase {
  const char* text;
  // nullopt: the text is no integer and so gives the default.
  std::optional<std::int32_t> integer;
};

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

TEST(ReadingRule, EveryCaseAgainstBothDefaults) {
  for (const BoolCase& c : bool_cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(ProfileInteger(c.text), c.integer);
    for (const bool default_value : {false, true}) {
      const bool expected = c.integer ? *c.integer != 0 : default_value;
      EXPECT_EQ(ProfileBool(c.text, default_value), expected) << "default " << default_value;
    }
  }
}

// ---- The path rule ----

TEST(SettingsPath, ExtensionReplacedOrAppended) {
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
  EXPECT_EQ(fs::path(executable).filename(), "test_settings");
  EXPECT_EQ(SettingsPathFor(executable), executable + ".INI");
}

// ---- The profile-file layer ----

class ProfileTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = (dir.path() / "q.INI").string();
  std::string write(std::string_view content) { return dir.write("q.INI", content); }
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheDefault) {
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Options", "CRC16", "dflt"), "dflt");
  write("[Other]\nCRC16=0\n[Options]\nMD5=0\n");
  EXPECT_EQ(ini.ReadString("Options", "CRC16", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Nothing", "MD5", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Options", "MD5", "dflt"), "0");
  EXPECT_EQ(ini.ReadString("Other", "CRC16", "dflt"), "0");
  EXPECT_FALSE(ini.ReadBool("Options", "CRC16", false));
  EXPECT_TRUE(ini.ReadBool("Options", "CRC16", true));
}

TEST_F(ProfileTest, NamesMatchWithoutCaseAndBlanksAroundAreIgnored) {
  write("[ options ]\n  crc32 =  0x10  \n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Options", "CRC32", ""), "0x10");
  EXPECT_EQ(ini.ReadString("OPTIONS", "Crc32", ""), "0x10");
  ini.WriteString("OPTIONS", "CRC32", "0");
  EXPECT_EQ(read_all(path), "[ options ]\nCRC32=0\n");
}

TEST_F(ProfileTest, LineEndsAndByteOrderMarkAreReadAndKept) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once key "y" is written to section "A"
  };
  const Case cases[] = {
      {"LF", "[A]\nx=1\n", "[A]\nx=1\ny=2\n"},
      {"CR LF", "[A]\r\nx=1\r\n", "[A]\r\nx=1\r\ny=2\r\n"},
      {"BOM and CR LF", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "\xEF\xBB\xBF[A]\r\nx=1\r\ny=2\r\n"},
      {"BOM and LF", "\xEF\xBB\xBF[A]\nx=1\n", "\xEF\xBB\xBF[A]\nx=1\ny=2\n"},
      {"no last line end", "[A]\r\nx=1", "[A]\r\nx=1\r\ny=2\r\n"},
      {"mixed, first one wins", "[A]\r\nx=1\n", "[A]\r\nx=1\ny=2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    IniFile ini(path);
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
  ini.WriteString("Second", "k", "v");
  EXPECT_EQ(read_all(path), "[Options]\nCRC16=1\n\n[Second]\nk=v\n");
  // A new key goes behind the section's last filled line, before the blank line.
  ini.WriteString("Options", "MD5", "0");
  EXPECT_EQ(read_all(path), "[Options]\nCRC16=1\nMD5=0\n\n[Second]\nk=v\n");
  ini.WriteString("options", "crc16", "0");
  EXPECT_EQ(read_all(path), "[Options]\ncrc16=0\nMD5=0\n\n[Second]\nk=v\n");
}

TEST_F(ProfileTest, OtherLinesAreKeptByteForByte) {
  const std::string other = "; written by hand\r\nloose line\r\n[Other]\r\n a = 1 \r\n;x=2\r\n\r\n";
  const std::string last = "[Last]\r\nb=2";
  write(other + "[Options]\r\nCRC16=0\r\nExtra=5\r\n\r\n" + last);
  IniFile ini(path);
  ini.EraseSection("OPTIONS");
  EXPECT_EQ(read_all(path), other + last);
  EXPECT_EQ(ini.ReadString("Other", "a", ""), "1");
  EXPECT_EQ(ini.ReadString("Other", "x", "none"), "none");  // a comment, not a key
}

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
  EXPECT_EQ(read_all(path), "[Other]\nk=1");
}

TEST_F(ProfileTest, ReplacementLeavesNoTemporaryFileAndKeepsTheMode) {
  write("[A]\nx=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  IniFile ini(path);
  for (int i = 0; i < 5; ++i) ini.WriteString("A", "x", std::to_string(i));
  ini.EraseSection("A");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, ALinkStaysALinkToTheRewrittenFile) {
  const std::string target = dir.write("real.INI", "[A]\nx=1\n");
  fs::create_symlink(target, path);
  IniFile(path).WriteString("A", "x", "2");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_all(target), "[A]\nx=2\n");
}

TEST_F(ProfileTest, TextThatWouldBreakALineIsRefused) {
  IniFile ini(path);
  EXPECT_THROW(ini.WriteString("A", "x", "1\n[B]"), IniFileError);
  EXPECT_THROW(ini.WriteString("A", "x=y", "1"), IniFileError);
  EXPECT_THROW(ini.WriteString("A\r", "x", "1"), IniFileError);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ProfileTest, UnwritablePlacesRaiseTheErrorAndKeepTheOldFile) {
  const std::string blocker = dir.write("plain-file", "not a folder");
  const std::string cases[] = {
      (dir.path() / "no-such-folder" / "q.INI").string(),
      blocker + "/q.INI",
  };
  for (const std::string& place : cases) {
    SCOPED_TRACE(place);
    IniFile ini(place);
    try {
      ini.WriteString("Options", "CRC16", "1");
      ADD_FAILURE() << "no error";
    } catch (const IniFileError& error) {
      EXPECT_STREQ(error.what(), ("Unable to write to " + place).c_str());
      EXPECT_NE(error.error(), 0);
    }
  }
  EXPECT_THROW(IniFile(blocker + "/q.INI").EraseSection("Options"), IniFileError);

  // Permissions do not hold back root, so these two cases need an ordinary user.
  if (::geteuid() == 0) return;
  write("[A]\nx=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_THROW(IniFile(path).WriteString("A", "x", "2"), IniFileError);
  EXPECT_EQ(read_all(path), "[A]\nx=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_THROW(IniFile(path).WriteString("A", "x", "2"), IniFileError);
  EXPECT_EQ(read_all(path), "[A]\nx=1\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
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

bool operator==(const WindowChoices& a, const WindowChoices& b) {
  return a.ticked == b.ticked && a.upcase == b.upcase && a.base64 == b.base64;
}

TEST_F(ProfileTest, NoFileLoadsTheDefaults) {
  const WindowChoices choices = LoadChoices(path);
  EXPECT_TRUE(choices == DefaultChoices());
  for (bool ticked : choices.ticked) EXPECT_TRUE(ticked);
  EXPECT_FALSE(choices.upcase);
  EXPECT_FALSE(choices.base64);
}

TEST_F(ProfileTest, SaveWithNoFileBeforeWritesTheThirteenKeysInOrder) {
  SaveChoices(path, DefaultChoices());
  EXPECT_EQ(read_all(path), default_file);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"q.INI"});
}

TEST_F(ProfileTest, SaveAndLoadGiveTheChoicesBack) {
  WindowChoices choices = DefaultChoices();
  choices.ticked[static_cast<int>(Algorithm::CRC16)] = false;
  choices.ticked[static_cast<int>(Algorithm::Whirlpool)] = false;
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
  std::string expected = "[Before]\r\nx=1\r\n\r\n[After]\r\ny=2\r\n\r\n";
  for (std::string_view rest = default_file; !rest.empty();) {
    const std::size_t feed = rest.find('\n');
    expected += std::string(rest.substr(0, feed)) + "\r\n";
    rest.remove_prefix(feed + 1);
  }
  EXPECT_EQ(read_all(path), expected);
  EXPECT_EQ(IniFile(path).ReadString("Options", "Extra", "gone"), "gone");
}

TEST_F(ProfileTest, LoadReadsEachKeyByTheRule) {
  write("[options]\nadler32=0\nCRC16=yes\nCRC32=0x0\nCRC64=$0\nMD5=-0\nSHA1=\nSHA224=1.5\nSHA256= 0\n"
        "SHA384=0x\nSHA512=$100000000\nWhirlpool=00\nUpcase=0x10\nBase64=-1\n");
  const WindowChoices choices = LoadChoices(path);
  auto ticked = [&](Algorithm a) { return choices.ticked[static_cast<int>(a)]; };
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
  EXPECT_TRUE(choices.upcase);
  EXPECT_TRUE(choices.base64);
}

TEST_F(ProfileTest, GarbageLoadsTheDefaults) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>(random() % 256);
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
  const std::string place = (dir.path() / "missing" / "quorvel.INI").string();
  try {
    SaveChoices(place, DefaultChoices());
    FAIL() << "no error";
  } catch (const IniFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + place);
  }
}

}  // namespace
